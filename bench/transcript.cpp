// Transcript parser throughput on a 256 MiB synthetic session, against the floor of
// reading the same file and parsing each line with simdjson without interpreting it; the
// cost of a reader pass over 200 transcripts that did not change (none may be opened); and
// the memory a long session keeps per message id.
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sessions/claude_reader.hpp"
#include "sessions/transcript.hpp"
#include "util/format.hpp"
#include "floor_reporter.hpp"
#include "synthetic_transcript.hpp"

namespace {

namespace fs = std::filesystem;
using bench::assistant;
using bench::exchange;
using bench::Words;

constexpr uint64_t kTranscriptBytes = 256ull << 20;
constexpr int kUnchangedFiles = 200;

struct Fixture {
  fs::path root;
  std::string big;  // the 256 MiB transcript
  uint64_t big_size = 0;
  std::string home;  // holds the 200 small transcripts
};
Fixture g;

void generate() {
  char tmpl[] = "/tmp/korvo-bench-transcript-XXXXXX";
  g.root = mkdtemp(tmpl);
  g.big = (g.root / "big.jsonl").string();
  std::ofstream f(g.big, std::ios::binary);
  Words w(42);
  uint64_t written = 0;
  for (uint64_t n = 1; written < kTranscriptBytes; ++n) {
    std::string chunk = exchange(w, n);
    f << chunk;
    written += chunk.size();
  }
  f.close();
  g.big_size = written;

  g.home = (g.root / "home").string();
  auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < kUnchangedFiles; ++i) {
    fs::path dir = fs::path(g.home) / ".claude" / "projects" / ("-home-me-proj" + std::to_string(i % 20));
    fs::create_directories(dir);
    fs::path file = dir / ("session-" + std::to_string(i) + ".jsonl");
    std::ofstream t(file, std::ios::binary);
    for (uint64_t n = 1; n <= 3; ++n) t << exchange(w, n);
    t.close();
    fs::last_write_time(file, now - std::chrono::minutes(i + 1));
  }
}

// ------------------------------------------------------------------ benchmarks

void BM_ParseTranscript(benchmark::State& state) {
  struct stat st {};
  ::stat(g.big.c_str(), &st);
  const uint64_t mtime = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000;
  uint64_t passes = 0, tokens = 0;
  for (auto _ : state) {
    korvo::TranscriptCacheLock cache;
    cache.prune({});
    // Repeated passes, each with a fresh budget, until the whole file has been read.
    for (uint64_t read = 0, last = ~0ull; read != last;) {
      last = read;
      uint64_t budget = korvo::kTranscriptPassBudget;
      korvo::TranscriptDigest d = cache.parse(g.big, mtime, g.big_size, st.st_ino, budget);
      read = korvo::transcript_io_stats().bytes_read;
      tokens = d.tokens_output;
      ++passes;
    }
  }
  benchmark::DoNotOptimize(tokens);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g.big_size));
  state.counters["passes"] = benchmark::Counter(static_cast<double>(passes), benchmark::Counter::kAvgIterations);
}

// The floor: the same bytes read in the same windows, every line parsed, nothing interpreted.
void BM_SimdjsonFloor(benchmark::State& state) {
  const size_t window = korvo::kTranscriptWindow;
  std::unique_ptr<char[]> buf(new char[window + simdjson::SIMDJSON_PADDING]);
  simdjson::dom::parser parser;
  uint64_t lines = 0;
  for (auto _ : state) lines += bench::parse_lines_only(g.big, buf.get(), window, parser);
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g.big_size));
}

void BM_UnchangedPass(benchmark::State& state) {
  setenv("HOME", g.home.c_str(), 1);
  unsetenv("KORVO_EXTRA_HOMES");
  uint64_t now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  auto first = korvo::read_claude_sessions({}, now);  // reads every file once
  if (first.sessions.size() != kUnchangedFiles) state.SkipWithError("fixture transcripts not listed");
  const uint64_t opened_before = korvo::transcript_io_stats().files_opened;
  size_t sessions = 0;
  for (auto _ : state) sessions += korvo::read_claude_sessions({}, now).sessions.size();
  benchmark::DoNotOptimize(sessions);
  state.counters["files_opened_per_pass"] = benchmark::Counter(
      static_cast<double>(korvo::transcript_io_stats().files_opened - opened_before),
      benchmark::Counter::kAvgIterations);
}

// Heap kept by the state of a 100,000-message transcript, against the same number of lines
// that all belong to one message (the baseline: everything but the per-id memory).
constexpr int kMessages = 100'000;

size_t heap_kept_by(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  korvo::TranscriptCacheLock cache;
  cache.prune({});
  malloc_trim(0);
  // Small blocks come from the heap, large ones (the id table) are mapped on their own.
  auto in_use = [] {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  const size_t before = in_use();
  for (uint64_t read = 0, last = ~0ull; read != last;) {
    last = read;
    uint64_t budget = korvo::kTranscriptPassBudget;
    cache.parse(path, static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000, static_cast<uint64_t>(st.st_size),
                st.st_ino, budget);
    read = korvo::transcript_io_stats().bytes_read;
  }
  const size_t after = in_use();
  cache.prune({});
  return after > before ? after - before : 0;
}

void BM_MessageIdMemory(benchmark::State& state) {
  const std::string distinct = (g.root / "ids.jsonl").string();
  const std::string same = (g.root / "one-id.jsonl").string();
  {
    std::ofstream a(distinct, std::ios::binary), b(same, std::ios::binary);
    for (uint64_t n = 1; n <= kMessages; ++n) {
      a << assistant(1'000'000'000 + n, "", 10, "null", n);
      b << assistant(1'000'000'000, "", 10, "null", n);
    }
  }
  double per_id = 0, baseline = 0;
  for (auto _ : state) {
    const size_t with_ids = heap_kept_by(distinct);
    const size_t one_id = heap_kept_by(same);
    baseline = static_cast<double>(one_id);
    per_id = (static_cast<double>(with_ids) - baseline) / kMessages;
  }
  state.counters["bytes_per_id"] = per_id;
  state.counters["baseline_state_bytes"] = baseline;
  std::remove(distinct.c_str());
  std::remove(same.c_str());
}

BENCHMARK(BM_SimdjsonFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseTranscript)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_UnchangedPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MessageIdMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  bench::FloorReporter reporter("BM_ParseTranscript", "BM_SimdjsonFloor", [](const bench::Measured& parser,
                                                                             const bench::Measured& floor) {
    std::printf("transcript parser throughput: %.2fx the simdjson floor (target >= 0.60x)\n",
                parser.bytes_per_second / floor.bytes_per_second);
  });
  return bench::run_main(argc, argv, generate, reporter, [] {
    std::error_code ec;
    fs::remove_all(g.root, ec);
  });
}
