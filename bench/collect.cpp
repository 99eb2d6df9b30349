// Cost of a full collection pass against the process sampler alone, on the busy day of
// day_of_agents.hpp with 1,000 other processes, skills and plugins, and session data that
// does not change between passes.
#include <time.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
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
#include "day_of_agents.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kOthers = 1000;

// Set up in main before the benchmarks run.
std::string g_home;

uint64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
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
  bench::sleep_if_agent();
  benchmark::Initialize(&argc, argv);
  {
    bench::DayOfAgents day({.others = kOthers, .skills_and_plugins = true});
    g_home = day.home();
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
