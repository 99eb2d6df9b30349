// A machine as a busy day leaves it, in a temporary home: 20 agents (10 Claude, 4 Codex,
// 5 Aider, 1 Goose) sleeping in their working directories, and their session files: 200
// Claude transcripts of 128 KiB, 50 Codex rollouts of 1 MiB (most of them for directories
// no agent runs in now), 5 Aider histories of 256 KiB and a Goose database. The agents are
// this program re-executed under the agent's name, so a benchmark's main calls
// `sleep_if_agent()` first.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sessions/aider_reader.hpp"
#include "sessions/claude_reader.hpp"
#include "synthetic_transcript.hpp"

namespace bench {

inline constexpr const char* kSleepEnv = "KORVO_BENCH_SLEEP";

inline void sleep_if_agent() {
  if (std::getenv(kSleepEnv)) {
    for (;;) pause();
  }
}

class DayOfAgents {
 public:
  static constexpr int kClaudeAgents = 10, kCodexAgents = 4, kAiderAgents = 5;
  static constexpr int kTranscripts = 200, kRollouts = 50;
  static constexpr uint64_t kTranscriptBytes = 128 << 10, kRolloutBytes = 1 << 20;
  static constexpr uint64_t kHistoryBytes = 256 << 10;

  struct Options {
    int others = 0;                   // plain processes beside the agents
    bool skills_and_plugins = false;  // Claude skills, a project skill and two plugins
  };

  // Sets $HOME to the new home and clears the variables that add homes of their own.
  explicit DayOfAgents(Options o) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/korvo-bench-XXXXXX";
    home_ = mkdtemp(tmpl);
    setenv("HOME", home_.c_str(), 1);
    for (const char* name : {"KORVO_EXTRA_HOMES", "CLAUDE_CONFIG_DIR", "CODEX_HOME"}) unsetenv(name);
    const fs::path home(home_);
    Words w(11);

    std::vector<fs::path> claude_dirs;
    for (int a = 0; a < kClaudeAgents; ++a) claude_dirs.push_back(start_agent("claude", "proj" + std::to_string(a)));
    uint64_t n = 1;
    for (int t = 0; t < kTranscripts; ++t) {
      const fs::path& cwd = claude_dirs[static_cast<size_t>(t % kClaudeAgents)];
      std::string text;
      while (text.size() < kTranscriptBytes) text += exchange(w, n++);
      write(home / ".claude/projects" / korvo::encode_claude_code_project(cwd.string()) /
                ("session-" + std::to_string(t) + ".jsonl"),
            text);
    }
    if (o.skills_and_plugins) {
      for (const char* skill : {"review", "release"}) write(home / ".claude/skills" / skill / "SKILL.md", "# skill\n");
      write(claude_dirs[0] / ".claude/skills/local/SKILL.md", "# skill\n");
      write(home / ".claude/settings.json", R"({"enabledPlugins":{"fmt@market":true,"lint@market":true}})");
      write(home / ".claude/plugins/installed_plugins.json", R"({"plugins":{"fmt@market":[],"lint@market":[]}})");
    }

    std::vector<std::string> codex_dirs;
    for (int a = 0; a < kCodexAgents; ++a) codex_dirs.push_back(start_agent("codex", "codex" + std::to_string(a)).string());
    for (int r = 0; r < kRollouts; ++r) {
      const std::string cwd = r < 2 * kCodexAgents ? codex_dirs[static_cast<size_t>(r % kCodexAgents)]
                                                   : home_ + "/old" + std::to_string(r);
      write(home / ".codex/sessions/2026/12/13" / ("rollout-2026-12-13T00-00-" + std::to_string(10 + r) + ".jsonl"),
            codex_rollout(w, cwd, kRolloutBytes));
    }

    for (int a = 0; a < kAiderAgents; ++a) {
      const fs::path cwd = start_agent("aider", "aider" + std::to_string(a));
      write(cwd / korvo::kAiderHistoryName, aider_history(w, kHistoryBytes));
    }

    const std::string goose_cwd = start_agent("goose", "goose0").string();
    const fs::path goose_dir = home / ".local/share/goose/sessions";
    fs::create_directories(goose_dir);
    goose_db(w, (goose_dir / "sessions.db").string(), 20, 30, {goose_cwd, home_ + "/goose-old"});

    for (int i = 0; i < o.others; ++i) children_.push_back(fork_sleeper(nullptr, ""));
    usleep(500'000);  // let the agents exec
  }

  ~DayOfAgents() {
    for (pid_t p : children_) kill(p, SIGKILL);
    for (pid_t p : children_) waitpid(p, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  DayOfAgents(const DayOfAgents&) = delete;
  DayOfAgents& operator=(const DayOfAgents&) = delete;

  const std::string& home() const { return home_; }

 private:
  static void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // A child that sleeps until killed, dying with the benchmark if it is killed first; with a
  // name, this program re-executed so that its command line is exactly that name.
  static pid_t fork_sleeper(const char* exec_as, const std::string& cwd) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(1);
    if (exec_as) {
      setenv(kSleepEnv, "1", 1);
      char* argv[] = {const_cast<char*>(exec_as), nullptr};
      execv("/proc/self/exe", argv);
      _exit(127);
    }
    for (;;) pause();
  }

  // A working directory under the home, created, and an agent started in it.
  std::filesystem::path start_agent(const char* label, const std::string& dir) {
    std::filesystem::path cwd = std::filesystem::path(home_) / dir;
    std::filesystem::create_directories(cwd);
    children_.push_back(fork_sleeper(label, cwd.string()));
    return cwd;
  }

  std::string home_;
  std::vector<pid_t> children_;
};

}  // namespace bench
