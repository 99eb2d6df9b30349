// `korvo --line` as a status bar runs it: a whole process that reads one pass (transcripts
// to their end) and prints one line, on the busy day of day_of_agents.hpp. The target is
// under 150 ms of wall time per run; `korvo --version` in the same run is the baseline of
// starting the process at all, and `ratio` is the one over the other.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "day_of_agents.hpp"

extern char** environ;

namespace {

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
  bench::sleep_if_agent();
  benchmark::Initialize(&argc, argv);
  {
    bench::DayOfAgents day({});
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
