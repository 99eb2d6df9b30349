// Cost of one sampling pass on a busy machine: 1,000 extra idle processes that are not
// agents plus 20 agents, all spawned here. Measured against a floor loop that only opens,
// reads and closes every process's stat and cmdline, and against `ps -e -o pid=,args=`.
// The agents are recognised through a user matcher, so the same processes can be sampled
// once as agents and once as plain processes: the difference is the agents' own reads.
// The headline figure pairs them on a shared, drifting machine: rounds of floor passes and
// korvo passes (20 agents included) in turn, A B A B, the CPU-time ratio of each round, and
// the median of the rounds. Target: at most 0.8 of the floor.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "util/subprocess.hpp"
#include "sampling/matchers.hpp"
#include "sampling/proc_sampler.hpp"

namespace {

constexpr int kIdle = 1000;
constexpr int kAgents = 20;
constexpr const char* kAgentName = "korvo-bench-agent";

// The spawned processes; all killed and reaped when the program ends.
class Crowd {
 public:
  Crowd() {
    for (int i = 0; i < kIdle; ++i) spawn({"sleep", "3600"});
    for (int i = 0; i < kAgents; ++i) spawn({kAgentName, "3600", std::to_string(i)});
    // Let every child reach exec before anything is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ~Crowd() {
    for (pid_t p : pids_) kill(p, SIGKILL);
    for (pid_t p : pids_) waitpid(p, nullptr, 0);
  }

 private:
  void spawn(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t p = fork();
    if (p == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execv("/bin/sleep", args.data());
      _exit(127);
    }
    if (p > 0) pids_.push_back(p);
  }
  std::vector<pid_t> pids_;
};

Crowd* g_crowd = nullptr;

// One pass of the floor: every process's stat and cmdline opened, read and closed.
size_t floor_pass(std::vector<char>& buf) {
  int procfd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fdopendir(dup(procfd));
  size_t bytes = 0;
  char path[300];
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    for (const char* f : {"stat", "cmdline"}) {
      std::snprintf(path, sizeof path, "%s/%s", e->d_name, f);
      int fd = openat(procfd, path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      // Read the way the sampler does: a short read is the end of a /proc file.
      ssize_t n;
      while ((n = read(fd, buf.data(), buf.size())) > 0) {
        bytes += static_cast<size_t>(n);
        if (n < 2048) break;
      }
      close(fd);
    }
  }
  closedir(d);
  close(procfd);
  return bytes;
}

void BM_Floor(benchmark::State& state) {
  // The sampler's read size: a much larger read count makes the kernel's side of every
  // read dearer (64 KiB costs about 2.5 times as much per file here).
  std::vector<char> buf(16384);
  for (auto _ : state) benchmark::DoNotOptimize(floor_pass(buf));
}

uint64_t now_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

void run_passes(benchmark::State& state, korvo::SamplerState& st) {
  korvo::sample(st, now_ms());  // warm: CPU state and buffers in place
  size_t agents = 0;
  for (auto _ : state) {
    auto r = korvo::sample(st, now_ms());
    agents = r.agents.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["agents"] = static_cast<double>(agents);
}

// The 1,020 processes with no agents among them: what every process costs.
void BM_PassNoAgents(benchmark::State& state) {
  korvo::SamplerState st = korvo::make_sampler_state({});
  run_passes(state, st);
}

// The same processes with the 20 agents recognised.
void BM_PassWithAgents(benchmark::State& state) {
  korvo::SamplerState st = korvo::make_sampler_state(
      korvo::parse_user_matchers({std::string("bench=^") + kAgentName + " "}, nullptr));
  run_passes(state, st);
}

void BM_Ps(benchmark::State& state) {
  for (auto _ : state) {
    auto out = korvo::run_with_deadline({"ps", "-e", "-o", "pid=,args="},
                                        std::chrono::milliseconds(20000));
    benchmark::DoNotOptimize(out);
  }
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Paired {
  double median = 0, low = 0, high = 0;
  size_t agents = 0;
};

// Rounds of `per_round` floor passes, then as many korvo passes with the agents; the ratio
// of their CPU times per round.
Paired paired_ratio(int rounds, int per_round) {
  korvo::SamplerState st = korvo::make_sampler_state(
      korvo::parse_user_matchers({std::string("bench=^") + kAgentName + " "}, nullptr));
  std::vector<char> buf(16384);
  size_t agents = korvo::sample(st, now_ms()).agents.size();  // warm, as a running korvo is
  floor_pass(buf);
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    double t0 = thread_cpu_ms();
    for (int i = 0; i < per_round; ++i) benchmark::DoNotOptimize(floor_pass(buf));
    double t1 = thread_cpu_ms();
    for (int i = 0; i < per_round; ++i) agents = korvo::sample(st, now_ms()).agents.size();
    double t2 = thread_cpu_ms();
    if (t1 > t0) ratios.push_back((t2 - t1) / (t1 - t0));
  }
  Paired p;
  p.agents = agents;
  if (ratios.empty()) return p;
  std::sort(ratios.begin(), ratios.end());
  p.median = ratios[ratios.size() / 2];
  p.low = ratios.front();
  p.high = ratios.back();
  return p;
}

// The machine is shared: other processes (and other agents) come and go while this runs.
// The best of several repetitions is the figure least disturbed by them.
double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

#define KORVO_BENCH(fn)                                                               \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5)->ComputeStatistics( \
      "min", min_of)->ReportAggregatesOnly(true)

KORVO_BENCH(BM_Floor);
KORVO_BENCH(BM_PassNoAgents);
KORVO_BENCH(BM_PassWithAgents);
KORVO_BENCH(BM_Ps);

// Keeps each benchmark's best wall and CPU time per iteration for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Times {
    double wall = 0.0;
    double cpu = 0.0;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "min")
        times_[r.run_name.function_name] = Times{r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
  }
  // The best repetition of the benchmark function `name`.
  Times get(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? Times{} : it->second;
  }

 private:
  std::map<std::string, Times> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Crowd crowd;
  g_crowd = &crowd;
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto floor = rep.get("BM_Floor");
  auto none = rep.get("BM_PassNoAgents");
  auto with = rep.get("BM_PassWithAgents");
  auto ps = rep.get("BM_Ps");
  Paired paired = paired_ratio(15, 20);
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  if (floor.cpu > 0 && none.cpu > 0 && with.cpu > 0) {
    // CPU time is the figure that holds on a loaded machine (it counts the kernel's work in
    // our system calls, not the time spent waiting for a core); wall time is shown beside it.
    double agents_cpu = with.cpu - none.cpu;
    std::printf("\nratios, best of 5 (CPU time; wall time in brackets)\n");
    std::printf("  pass without agents / floor           = %.2f [%.2f]\n",
                none.cpu / floor.cpu, none.wall / floor.wall);
    std::printf("  agents' own reads                     = %.3f ms CPU for %d agents\n",
                agents_cpu, kAgents);
    std::printf("  pass with agents / (floor + agents)   = %.2f\n",
                with.cpu / (floor.cpu + std::max(agents_cpu, 0.0)));
    if (ps.wall > 0)
      std::printf("  pass with agents / ps -e -o pid=,args= = %.2f (wall time; ps runs as a child)\n",
                  with.wall / ps.wall);
  }
  std::printf("\npass with %zu agents / floor, paired A B A B (CPU time, 15 rounds of 20 passes each)\n"
              "  median %.2f, rounds %.2f to %.2f  (target <= 0.80: %s; load average %.2f)\n",
              paired.agents, paired.median, paired.low, paired.high,
              paired.median > 0 && paired.median <= 0.80 ? "met" : "NOT met", load[0]);
  benchmark::Shutdown();
  return 0;
}
