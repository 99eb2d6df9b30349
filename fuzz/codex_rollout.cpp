// The Codex rollout reader on one rollout of a running agent: the input up to its first NUL
// byte is written and read, then the whole input (the rollout grown) is read again: the
// head's working directory, the tail, and the model and totals looked for backwards.
#include "fuzz_support.hpp"
#include "sessions/codex_reader.hpp"

using namespace korvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t cut = std::min(text.find('\0'), text.size());
  const uint64_t now = fuzz::now_ms();
  const std::string rel = ".codex/sessions/2026/12/13/rollout-2026-12-13T00-00-00-f.jsonl";
  const std::vector<AgentView> agents = {{"/w", "codex", 30, 4242}};
  fuzz::put_file(rel, text.substr(0, cut), now);
  read_codex_sessions(agents, now);
  fuzz::put_file(rel, text, now);
  const SessionsBlock b = read_codex_sessions(agents, now);
  fuzz::check(b.sessions.size() <= 1, "one rollout, several sessions");
  return 0;
}
