// The Gemini readers on one file of a running agent, in the layout the input's first byte
// picks: a session document under .gemini/sessions, or a Gemini CLI chat under
// .gemini/tmp/<hash of the agent's directory>/chats.
#include <filesystem>

#include "fuzz_support.hpp"
#include "sessions/gemini_reader.hpp"
#include "sessions/reader_util.hpp"

using namespace korvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint64_t now = fuzz::now_ms();
  static const std::string chat_rel = ".gemini/tmp/" + reader::sha256_hex("/w") + "/chats/session-1.json";
  static const std::string doc_rel = ".gemini/sessions/chat.json";
  const bool chat = data[0] & 1;
  std::filesystem::remove(fuzz::scratch() + "/" + (chat ? doc_rel : chat_rel));
  fuzz::put_file(chat ? chat_rel : doc_rel,
                 std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), now);
  const SessionsBlock b = read_gemini_sessions({{"/w", "gemini", 30, 4242}}, now);
  fuzz::check(b.sessions.size() <= 1, "one file, several sessions");
  return 0;
}
