// The cost of the five-hour blocks: a first reader pass over a day of Claude transcripts
// (24 sessions of about 2 MiB, messages spread over the day) with the usage events kept and
// the blocks computed, against the same pass without them, measured in the same run.
#include <stdlib.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "sessions/claude_reader.hpp"
#include "sessions/transcript.hpp"
#include "floor_reporter.hpp"
#include "synthetic_transcript.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kSessions = 24;
// Each session file is written until it holds at least 2 << 20 = 2,097,152 bytes, so the last
// exchange can carry it slightly past that.
constexpr uint64_t kSessionBytes = 2ull << 20;

struct Fixture {
  fs::path root;
  std::string home;
  uint64_t now = 0;
};
// Shared state: generate() fills it before any benchmark runs, first_pass reads home and now, and
// the tear-down in main removes root.
Fixture g;

// Formats milliseconds since the epoch as a UTC timestamp with milliseconds, e.g. 1500 gives
// 1970-01-01T00:00:01.500Z, the same 24-character shape as `fixed`.
std::string utc(int64_t ms) {
  const time_t secs = static_cast<time_t>(ms / 1000);
  struct tm tm {};
  gmtime_r(&secs, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

void generate() {
  char tmpl[] = "/tmp/korvo-bench-blocks-XXXXXX";
  g.root = mkdtemp(tmpl);
  g.home = (g.root / "home").string();
  g.now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  // Every occurrence of this stamp in a generated exchange is replaced with a real time, so
  // messages get spread over the day.
  const std::string fixed = "2026-12-13T00:10:00.123Z";
  bench::Words w(7);
  auto file_now = fs::file_time_type::clock::now();
  for (int i = 0; i < kSessions; ++i) {
    fs::path dir = fs::path(g.home) / ".claude" / "projects" / ("-home-me-proj" + std::to_string(i % 6));
    fs::create_directories(dir);
    fs::path file = dir / ("session-" + std::to_string(i) + ".jsonl");
    std::ofstream t(file, std::ios::binary);
    // Session i runs through the hour before its end, i hours ago; a message every few seconds.
    int64_t at = static_cast<int64_t>(g.now) - (i + 1) * 3'600'000;
    uint64_t written = 0;
    for (uint64_t n = 1; written < kSessionBytes; ++n) {
      std::string chunk = bench::exchange(w, n);
      for (size_t p = chunk.find(fixed); p != std::string::npos; p = chunk.find(fixed, p)) {
        at += 1'700;
        chunk.replace(p, fixed.size(), utc(at));
      }
      t << chunk;
      written += chunk.size();
    }
    t.close();
    // The file's mtime is set 60·i + 1 minutes back, so session 2 looks last written 121 minutes
    // ago.
    fs::last_write_time(file, file_now - std::chrono::minutes(60 * i + 1));
  }
  // HOME points at the fixture, and the variables that add homes of their own are cleared.
  setenv("HOME", g.home.c_str(), 1);
  unsetenv("KORVO_EXTRA_HOMES");
  unsetenv("CLAUDE_CONFIG_DIR");
}

// Every iteration starts from nothing read.
void first_pass(benchmark::State& state, bool blocks) {
  // This switch is process-wide, so it is put back to true once the loop ends.
  korvo::keep_usage_events(blocks);
  size_t sessions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    { korvo::TranscriptCacheLock().prune({}); }
    state.ResumeTiming();
    const korvo::SessionsBlock b = korvo::read_claude_sessions({}, g.now, korvo::kUnlimitedReads);
    sessions += b.sessions.size();
    // A pass that keeps the events but finds no block fails the benchmark instead of reporting a
    // time.
    if (blocks && !b.plan.claude_max_block_tokens) state.SkipWithError("no block was found");
  }
  benchmark::DoNotOptimize(sessions);
  korvo::keep_usage_events(true);
}

void BM_PassWithBlocks(benchmark::State& state) { first_pass(state, true); }
void BM_PassNoBlocks(benchmark::State& state) { first_pass(state, false); }

BENCHMARK(BM_PassNoBlocks)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PassWithBlocks)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // Prints the with-blocks time over the without-blocks time, e.g. 120 ms against 100 ms prints
  // 1.200x.
  bench::FloorReporter reporter("BM_PassWithBlocks", "BM_PassNoBlocks",
                                [](const bench::Measured& with, const bench::Measured& without) {
                                  std::printf("first pass over a day of transcripts with the five-hour blocks: "
                                              "%.3fx the pass without them\n",
                                              with.real_time / without.real_time);
                                });
  return bench::run_main(argc, argv, generate, reporter, [] {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing at exit.
    fs::remove_all(g.root, ec);
  });
}
