// Cost of a full collection pass against the process sampler alone, on a machine with 20
// agents (10 Claude, 4 Codex, 5 Aider, 1 Goose), 1,000 other processes, and session data
// that does not change between passes: 200 Claude transcripts, 50 Codex rollouts of 1 MB,
// 5 Aider histories, a Goose database, skills and plugins, all written in the last day.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include "pricing/price_table.hpp"
#include "collect/collector.hpp"
#include "sampling/matchers.hpp"
#include "sampling/proc_sampler.hpp"
#include "sessions/aider_reader.hpp"
#include "sessions/claude_reader.hpp"
#include "sessions/codex_reader.hpp"
#include "sessions/gemini_reader.hpp"
#include "sessions/goose_db.hpp"
#include "sessions/goose_reader.hpp"
#include "sessions/skills_plugins.hpp"
#include "sessions/transcript.hpp"
#include "util/fs.hpp"
#include "synthetic_transcript.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kClaudeAgents = 10, kCodexAgents = 4, kAiderAgents = 5;
constexpr int kOthers = 1000;
constexpr int kTranscripts = 200;
constexpr uint64_t kTranscriptBytes = 128 << 10;
constexpr int kRollouts = 50;
constexpr uint64_t kRolloutBytes = 1 << 20;
constexpr uint64_t kHistoryBytes = 256 << 10;
constexpr const char* kSleepEnv = "KORVO_BENCH_SLEEP";

std::vector<pid_t> g_children;
std::string g_home;

uint64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A child that sleeps until killed, dying with the benchmark if it is killed first.
pid_t fork_sleeper(const std::string* exec_as, const std::string& cwd) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(1);
  if (exec_as) {
    // Re-exec ourselves so the command line is exactly the agent name.
    setenv(kSleepEnv, "1", 1);
    char* argv[] = {const_cast<char*>(exec_as->c_str()), nullptr};
    execv("/proc/self/exe", argv);
    _exit(127);
  }
  for (;;) pause();
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A working directory under the home, created, and an agent started in it.
fs::path start_agent(const std::string& label, const std::string& dir) {
  fs::path cwd = fs::path(g_home) / dir;
  fs::create_directories(cwd);
  g_children.push_back(fork_sleeper(&label, cwd.string()));
  return cwd;
}

void set_up() {
  char tmpl[] = "/tmp/korvo-bench-XXXXXX";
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
  for (const char* skill : {"review", "release"}) write(home / ".claude/skills" / skill / "SKILL.md", "# skill\n");
  write(claude_dirs[0] / ".claude/skills/local/SKILL.md", "# skill\n");
  write(home / ".claude/settings.json", R"({"enabledPlugins":{"fmt@market":true,"lint@market":true}})");
  write(home / ".claude/plugins/installed_plugins.json", R"({"plugins":{"fmt@market":[],"lint@market":[]}})");

  std::vector<std::string> codex_dirs;
  for (int a = 0; a < kCodexAgents; ++a)
    codex_dirs.push_back(start_agent("codex", "codex" + std::to_string(a)).string());
  for (int r = 0; r < kRollouts; ++r) {
    // Most rollouts belong to directories no Codex agent runs in now, as a day's work does.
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

  for (int i = 0; i < kOthers; ++i) g_children.push_back(fork_sleeper(nullptr, ""));
  usleep(500'000);  // let the agents exec
}

void tear_down() {
  for (pid_t p : g_children) kill(p, SIGKILL);
  for (pid_t p : g_children) waitpid(p, nullptr, 0);
  std::error_code ec;
  fs::remove_all(g_home, ec);
}

void BM_SamplerOnly(benchmark::State& st) {
  korvo::SamplerState state = korvo::make_sampler_state({});
  size_t agents = 0;
  for (auto _ : st) {
    auto r = korvo::sample(state, now_ms());
    agents = r.agents.size();
    benchmark::DoNotOptimize(r);
  }
  st.counters["agents"] = static_cast<double>(agents);
}
BENCHMARK(BM_SamplerOnly)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_FullCollect(benchmark::State& st) {
  korvo::CollectorState state(korvo::builtin_matchers(), {}, korvo::build_builtin_table());
  korvo::collect(state);  // the first pass parses the transcripts; later ones find them unchanged
  size_t agents = 0, sessions = 0;
  for (auto _ : st) {
    korvo::Snapshot s = korvo::collect(state);
    agents = s.agents.size();
    sessions = s.sessions.sessions.size();
    benchmark::DoNotOptimize(s);
  }
  st.counters["agents"] = static_cast<double>(agents);
  st.counters["sessions"] = static_cast<double>(sessions);
}
BENCHMARK(BM_FullCollect)->Unit(benchmark::kMillisecond)->MinTime(3.0);

double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Session files opened so far: transcripts, every other file the readers read, and Goose's
// database.
uint64_t session_files_opened() {
  return korvo::files_opened_for_reading() + korvo::transcript_io_stats().files_opened +
         korvo::goose::databases_opened();
}

// Both passes back to back in every iteration, so processes that come and go on a shared
// machine weigh on both sides alike; `ratio` is the collect cost over the sampler cost.
// Argument 0 runs it with an empty home, which shows what the collector adds apart from
// reading sessions.
void BM_CollectOverSampler(benchmark::State& st) {
  const fs::path empty = fs::path(g_home) / "empty-home";
  fs::create_directories(empty);
  setenv("HOME", (st.range(0) ? g_home : empty.string()).c_str(), 1);
  korvo::SamplerState sampler = korvo::make_sampler_state({});
  korvo::CollectorState state(korvo::builtin_matchers(), {}, korvo::build_builtin_table());
  korvo::collect(state);
  korvo::sample(sampler, now_ms());
  double sample_total = 0, collect_total = 0;
  size_t agents = 0, sessions = 0;
  const uint64_t opened = session_files_opened();
  for (auto _ : st) {
    double t0 = cpu_ms();
    auto r = korvo::sample(sampler, now_ms());
    double t1 = cpu_ms();
    korvo::Snapshot s = korvo::collect(state);
    double t2 = cpu_ms();
    agents = s.agents.size();
    sessions = s.sessions.sessions.size();
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(s);
    sample_total += t1 - t0;
    collect_total += t2 - t1;
  }
  double n = static_cast<double>(st.iterations());
  st.counters["sampler_cpu_ms"] = sample_total / n;
  st.counters["collect_cpu_ms"] = collect_total / n;
  st.counters["ratio"] = sample_total > 0 ? collect_total / sample_total : 0;
  st.counters["session_files_opened"] = static_cast<double>(session_files_opened() - opened) / n;
  st.counters["agents"] = static_cast<double>(agents);
  st.counters["sessions"] = static_cast<double>(sessions);
  setenv("HOME", g_home.c_str(), 1);
}
BENCHMARK(BM_CollectOverSampler)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(5.0);

// Where the time of the session side of a pass goes: each reader on its own, over the same
// unchanged data, in CPU microseconds per pass, and the session files opened per pass.
void BM_ReadersApart(benchmark::State& st) {
  korvo::SamplerState sampler = korvo::make_sampler_state({});
  std::vector<korvo::AgentView> views;
  for (const korvo::AgentRecord& a : korvo::sample(sampler, now_ms()).agents)
    views.push_back({a.cwd, a.label, a.uptime_sec, a.pid});
  const std::optional<std::string> home = g_home;
  auto skills_and_plugins = [&] {
    for (const korvo::AgentView& v : views)
      if (korvo::is_claude_label(v.label)) benchmark::DoNotOptimize(korvo::read_skills(v.cwd, home));
    benchmark::DoNotOptimize(korvo::read_plugins(home));
  };
  const uint64_t now = now_ms();
  using Reader = std::function<void()>;
  const std::vector<std::pair<const char*, Reader>> readers = {
      {"claude_us", [&] { benchmark::DoNotOptimize(korvo::read_claude_sessions(views, now)); }},
      {"codex_us", [&] { benchmark::DoNotOptimize(korvo::read_codex_sessions(views, now)); }},
      {"goose_us", [&] { benchmark::DoNotOptimize(korvo::read_goose_sessions(views, now)); }},
      {"gemini_us", [&] { benchmark::DoNotOptimize(korvo::read_gemini_sessions(views, now)); }},
      {"aider_us", [&] { benchmark::DoNotOptimize(korvo::read_aider_sessions(views, now)); }},
      {"skills_plugins_us", skills_and_plugins}};
  for (const auto& [name, read] : readers) read();  // the first pass reads everything once
  std::vector<double> spent(readers.size(), 0.0);
  const uint64_t opened = session_files_opened();
  for (auto _ : st) {
    for (size_t i = 0; i < readers.size(); ++i) {
      const double t0 = cpu_ms();
      readers[i].second();
      spent[i] += cpu_ms() - t0;
    }
  }
  const double n = static_cast<double>(st.iterations());
  for (size_t i = 0; i < readers.size(); ++i) st.counters[readers[i].first] = spent[i] * 1000 / n;
  st.counters["files_opened"] = static_cast<double>(session_files_opened() - opened) / n;
}
BENCHMARK(BM_ReadersApart)->Unit(benchmark::kMillisecond)->MinTime(3.0);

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
