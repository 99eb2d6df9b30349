// The Goose session reader on one session of a running agent, as a JSON-lines record file or
// as one JSON document (the first byte chooses).
#include "fuzz_support.hpp"
#include "sessions/goose_reader.hpp"

using namespace korvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint64_t now = fuzz::now_ms();
  const bool lines = data[0] & 1;
  const std::string dir = ".local/share/goose/sessions/";
  std::filesystem::remove(fuzz::scratch() + "/" + dir + (lines ? "s.json" : "s.jsonl"));
  fuzz::put_file(dir + (lines ? "s.jsonl" : "s.json"),
                 std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), now);
  const SessionsBlock b = read_goose_sessions({{"/w", "goose", 30, 4242}}, now);
  fuzz::check(b.sessions.size() <= 1, "one session file, several sessions");
  return 0;
}
