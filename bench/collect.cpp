// Cost of a full collection pass against the process sampler alone, on a machine with 20
// agents, 1,000 other processes and 200 transcripts that do not change between passes.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pricing/price_table.hpp"
#include "collect/collector.hpp"
#include "sampling/matchers.hpp"
#include "sampling/proc_sampler.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kAgents = 20;
constexpr int kOthers = 1000;
constexpr int kTranscriptsPerAgent = 10;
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

void write_transcript(const fs::path& file, int n) {
  std::ofstream out(file);
  for (int i = 0; i < 40; ++i) {
    out << R"({"type":"user","message":{"role":"user","content":"step )" << i << R"("}})" << "\n";
    out << R"({"type":"assistant","message":{"id":"m)" << n << "-" << i
        << R"(","model":"claude-sonnet-4-5","usage":{"input_tokens":1200,"output_tokens":80},)"
        << R"("content":[{"type":"tool_use","id":"t)" << i
        << R"(","name":"Read","input":{"file_path":"/x.cpp"}},{"type":"text","text":"Reading the file"}]}})"
        << "\n";
  }
}

void set_up() {
  char tmpl[] = "/tmp/korvo-bench-XXXXXX";
  g_home = mkdtemp(tmpl);
  setenv("HOME", g_home.c_str(), 1);
  unsetenv("KORVO_EXTRA_HOMES");
  static const std::string claude = "claude";
  for (int a = 0; a < kAgents; ++a) {
    fs::path cwd = fs::path(g_home) / ("proj" + std::to_string(a));
    fs::create_directories(cwd);
    std::string enc = cwd.string();
    for (char& c : enc)
      if (c == '/') c = '-';
    fs::path dir = fs::path(g_home) / ".claude" / "projects" / enc;
    fs::create_directories(dir);
    for (int t = 0; t < kTranscriptsPerAgent; ++t) {
      std::string name = "s";
      name += std::to_string(t);
      name += ".jsonl";
      write_transcript(dir / name, a * 100 + t);
    }
    g_children.push_back(fork_sleeper(&claude, cwd.string()));
  }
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

// Both passes back to back in every iteration, so processes that come and go on a shared
// machine weigh on both sides alike; `ratio` is the collect cost over the sampler cost.
void BM_CollectOverSampler(benchmark::State& st) {
  korvo::SamplerState sampler = korvo::make_sampler_state({});
  korvo::CollectorState state(korvo::builtin_matchers(), {}, korvo::build_builtin_table());
  korvo::collect(state);
  korvo::sample(sampler, now_ms());
  double sample_total = 0, collect_total = 0;
  for (auto _ : st) {
    double t0 = cpu_ms();
    auto r = korvo::sample(sampler, now_ms());
    double t1 = cpu_ms();
    korvo::Snapshot s = korvo::collect(state);
    double t2 = cpu_ms();
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(s);
    sample_total += t1 - t0;
    collect_total += t2 - t1;
  }
  double n = static_cast<double>(st.iterations());
  st.counters["sampler_cpu_ms"] = sample_total / n;
  st.counters["collect_cpu_ms"] = collect_total / n;
  st.counters["ratio"] = sample_total > 0 ? collect_total / sample_total : 0;
}
BENCHMARK(BM_CollectOverSampler)->Unit(benchmark::kMillisecond)->MinTime(5.0);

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
