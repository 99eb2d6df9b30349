// The Aider chat history: the exchange parser on the text, and the reader on the same text
// as the history file in a running agent's working directory.
#include "fuzz_support.hpp"
#include "sessions/aider_reader.hpp"

using namespace korvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  parse_aider_exchanges(text);
  const uint64_t now = fuzz::now_ms();
  fuzz::put_file("proj/.aider.chat.history.md", text, now);
  const SessionsBlock b = read_aider_sessions({{fuzz::scratch() + "/proj", "aider", 30, 4242}}, now);
  fuzz::check(b.sessions.size() <= 1, "one history, several sessions");
  return 0;
}
