// The demo's synthetic world: a home directory with the transcripts four fake agents would
// write (two Claude Code sessions, a Codex rollout, an Aider chat history), grown second by
// second in the shapes the real agents use, so korvo's readers see tool calls, a sub-agent and
// turns that end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::demo {

struct DemoAgent {
  std::string argv0;  // the command name korvo's matchers recognise
  std::string cwd;
};

class DemoWorld {
 public:
  // Lays out `home` (which must exist): working directories, finished and abandoned
  // sessions from earlier, and the first lines of every live session.
  DemoWorld(std::string home, uint64_t now_ms);

  // The agents to start, each in its working directory.
  const std::vector<DemoAgent>& agents() const { return agents_; }

  // Appends what happens in second `t` (0, 1, 2, ... since the start) of the demo.
  void tick(uint64_t t, uint64_t now_ms);

 private:
  void claude_webshop(uint64_t t);
  void claude_pipeline(uint64_t t);
  void codex_api(uint64_t t);
  void aider_docs(uint64_t t);

  std::string home_;
  std::vector<DemoAgent> agents_;
  std::string webshop_file_, pipeline_file_, codex_file_, aider_file_;
  uint64_t now_ms_ = 0;
  uint64_t message_seq_ = 0;
  uint64_t codex_input_ = 0, codex_output_ = 0, codex_cached_ = 0;
};

}  // namespace korvo::demo
