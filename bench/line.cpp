// `korvo --line` as a status bar runs it: a whole process that reads one pass (transcripts
// to their end) and prints one line. The machine has 20 agents (10 Claude, 4 Codex, 5 Aider,
// 1 Goose) and a day of session files: 200 Claude transcripts of 128 KiB, 50 Codex rollouts
// of 1 MiB, 5 Aider histories of 256 KiB, a Goose database. The target is under 150 ms of
// wall time per run; `korvo --version` in the same run is the baseline of starting the
// process at all, and `ratio` is the one over the other.
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sessions/aider_reader.hpp"
#include "sessions/claude_reader.hpp"
#include "synthetic_transcript.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kClaudeAgents = 10, kCodexAgents = 4, kAiderAgents = 5;
constexpr int kTranscripts = 200;
constexpr uint64_t kTranscriptBytes = 128 << 10;
constexpr int kRollouts = 50;
constexpr uint64_t kRolloutBytes = 1 << 20;
constexpr uint64_t kHistoryBytes = 256 << 10;
constexpr const char* kSleepEnv = "KORVO_BENCH_SLEEP";

std::vector<pid_t> g_children;
std::string g_home;

pid_t fork_sleeper(const std::string& exec_as, const std::string& cwd) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (chdir(cwd.c_str()) != 0) _exit(1);
  setenv(kSleepEnv, "1", 1);
  char* argv[] = {const_cast<char*>(exec_as.c_str()), nullptr};
  execv("/proc/self/exe", argv);
  _exit(127);
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

fs::path start_agent(const std::string& label, const std::string& dir) {
  fs::path cwd = fs::path(g_home) / dir;
  fs::create_directories(cwd);
  g_children.push_back(fork_sleeper(label, cwd.string()));
  return cwd;
}

void set_up() {
  char tmpl[] = "/tmp/korvo-bench-line-XXXXXX";
  g_home = mkdtemp(tmpl);
  setenv("HOME", g_home.c_str(), 1);
  for (const char* name : {"KORVO_EXTRA_HOMES", "CLAUDE_CONFIG_DIR", "CODEX_HOME"}) unsetenv(name);
  const fs::path home(g_home);
  bench::Words w(11);
  std::vector<fs::path> claude_dirs;
  for (int a = 0; a < kClaudeAgents; ++a) claude_dirs.push_back(start_agent("claude", "proj" + std::to_string(a)));
  uint64_t n = 1;
  for (int t = 0; t < kTranscripts; ++t) {
    const fs::path& cwd = claude_dirs[static_cast<size_t>(t % kClaudeAgents)];
    std::string text;
    while (text.size() < kTranscriptBytes) text += bench::exchange(w, n++);
    write(home / ".claude/projects" / korvo::encode_claude_code_project(cwd.string()) /
              ("session-" + std::to_string(t) + ".jsonl"),
          text);
  }
  std::vector<std::string> codex_dirs;
  for (int a = 0; a < kCodexAgents; ++a) codex_dirs.push_back(start_agent("codex", "codex" + std::to_string(a)).string());
  for (int r = 0; r < kRollouts; ++r) {
    const std::string cwd = r < 2 * kCodexAgents ? codex_dirs[static_cast<size_t>(r % kCodexAgents)]
                                                 : g_home + "/old" + std::to_string(r);
    write(home / ".codex/sessions/2026/12/13" / ("rollout-2026-12-13T00-00-" + std::to_string(10 + r) + ".jsonl"),
          bench::codex_rollout(w, cwd, kRolloutBytes));
  }
  for (int a = 0; a < kAiderAgents; ++a) {
    const fs::path cwd = start_agent("aider", "aider" + std::to_string(a));
    write(cwd / korvo::kAiderHistoryName, bench::aider_history(w, kHistoryBytes));
  }
  const std::string goose_cwd = start_agent("goose", "goose0").string();
  const fs::path goose_dir = home / ".local/share/goose/sessions";
  fs::create_directories(goose_dir);
  bench::goose_db(w, (goose_dir / "sessions.db").string(), 20, 30, {goose_cwd, g_home + "/goose-old"});
  usleep(500'000);  // let the agents exec
}

void tear_down() {
  for (pid_t p : g_children) kill(p, SIGKILL);
  for (pid_t p : g_children) waitpid(p, nullptr, 0);
  std::error_code ec;
  fs::remove_all(g_home, ec);
}

// Wall milliseconds of one run of korvo with `arg`, its output thrown away.
double run_ms(const char* arg) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(KORVO_BIN), const_cast<char*>(arg), const_cast<char*>("--no-config"),
                  nullptr};
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, KORVO_BIN, &actions, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const auto t1 = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// Both runs back to back in every iteration, so the machine's other load weighs on both.
void BM_LineRun(benchmark::State& st) {
  double line = 0, base = 0, worst = 0;
  for (auto _ : st) {
    const double l = run_ms("--line");
    line += l;
    worst = std::max(worst, l);
    base += run_ms("--version");
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["line_ms"] = line / n;
  st.counters["line_worst_ms"] = worst;
  st.counters["version_ms"] = base / n;
  st.counters["ratio"] = base > 0 ? line / base : 0;
  st.counters["target_ms"] = 150;
}
BENCHMARK(BM_LineRun)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(kSleepEnv)) {
    for (;;) pause();
  }
  benchmark::Initialize(&argc, argv);
  set_up();
  benchmark::RunSpecifiedBenchmarks();
  tear_down();
  benchmark::Shutdown();
  return 0;
}
