// Session reading at real scale. The first pass reads 1 GiB of Claude transcripts (200
// files, with sub-agent transcripts in both layouts) to their end, against the floor of
// reading the same bytes and parsing every line with simdjson without interpreting it.
// Later passes on unchanged data must open no transcript; the Goose database and Gemini
// CLI chats readers are weighed against a whole reader pass on the same unchanged home.
#include <fcntl.h>
#include <time.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "collect/collector.hpp"
#include "pricing/price_table.hpp"
#include "sampling/matchers.hpp"
#include "sessions/claude_reader.hpp"
#include "sessions/codex_reader.hpp"
#include "sessions/gemini_reader.hpp"
#include "sessions/goose_reader.hpp"
#include "sessions/reader_util.hpp"
#include "sessions/transcript.hpp"
#include "floor_reporter.hpp"
#include "synthetic_transcript.hpp"

namespace {

namespace fs = std::filesystem;

// The 1 GiB is split evenly, so each of the 200 sessions gets a budget of 1073741824 / 200 =
// 5368709 bytes, sub-agent files included.
constexpr uint64_t kTotalBytes = 1ull << 30;
constexpr int kFiles = 200;
constexpr int kProjects = 20;
constexpr int kGeminiProjects = 10, kChatsPerProject = 5;
constexpr int kGooseSessions = 100, kGooseMessages = 30;

// Filled by generate; every benchmark reads these files and totals without changing them.
struct Fixture {
  fs::path root;
  std::string home;
  std::vector<std::string> transcripts;  // every file the first pass reads, sub-agents too
  // The exact size of everything written, so the bytes-per-second figures and the GiB counter
  // match what was read.
  uint64_t bytes = 0;
  // One view per working directory whose sessions the readers are asked for.
  std::vector<korvo::AgentView> agents;
};
Fixture g;

uint64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Every `"isSidechain":false` becomes true (19 characters, the length of the searched text), and
// every copy of the fixed 36-character id becomes `parent`, so the lines read as a sub-agent of
// that session.
std::string as_sidechain(std::string text, const std::string& parent) {
  for (size_t at = 0; (at = text.find("\"isSidechain\":false", at)) != std::string::npos;)
    text.replace(at, 19, "\"isSidechain\":true");
  for (size_t at = 0; (at = text.find("0f9c2f6e-8d7b-4b7a-a0c5-1e2d3c4b5a69", at)) != std::string::npos;)
    text.replace(at, 36, parent);
  return text;
}

// Creates the directories first, so any depth of layout can be written in one call.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// `n` runs across all files, so every exchange in the fixture gets its own number.
void claude_transcripts(bench::Words& w) {
  const uint64_t per_file = kTotalBytes / kFiles;
  uint64_t n = 1;
  for (int i = 0; i < kFiles; ++i) {
    const std::string cwd = "/home/me/proj" + std::to_string(i % kProjects);
    // `i % kProjects` puts sessions 0, 20, 40 and so on in proj0, giving ten sessions per project
    // directory.
    const fs::path dir = fs::path(g.home) / ".claude/projects" / korvo::encode_claude_code_project(cwd);
    const std::string id = "session-" + std::to_string(i);
    // One in ten sessions ran sub-agents: one beside it, one under <id>/subagents.
    uint64_t budget = per_file;
    // Sessions 0, 10, 20 and so on (20 of the 200) get two 20-exchange sub-agent files, one in
    // each layout, and their size is taken from the budget so the group stays near its share.
    if (i % 10 == 0) {
      std::string older, newer;
      for (int k = 0; k < 20; ++k) older += bench::exchange(w, n++);
      for (int k = 0; k < 20; ++k) newer += bench::exchange(w, n++);
      older = as_sidechain(older, id);
      newer = as_sidechain(newer, id);
      write(dir / ("agent-" + std::to_string(i) + ".jsonl"), older);
      write(dir / id / "subagents" / ("agent-" + std::to_string(i) + "b.jsonl"), newer);
      g.transcripts.push_back((dir / ("agent-" + std::to_string(i) + ".jsonl")).string());
      g.transcripts.push_back((dir / id / "subagents" / ("agent-" + std::to_string(i) + "b.jsonl")).string());
      budget -= older.size() + newer.size();
      g.bytes += older.size() + newer.size();
    }
    std::string text;
    while (text.size() < budget) text += bench::exchange(w, n++);
    write(dir / (id + ".jsonl"), text);
    g.transcripts.push_back((dir / (id + ".jsonl")).string());
    g.bytes += text.size();
  }
  // Twenty agents, one per project directory, rather than one per file.
  for (int p = 0; p < kProjects; ++p)
    g.agents.push_back({"/home/me/proj" + std::to_string(p), "claude", 100u + p, 1000u + p});
}

// Ten projects of five chats, each chat holding 40 user and gemini message pairs; the chat
// directory is named by the SHA-256 hex of the working directory.
void gemini_chats(bench::Words& w) {
  for (int p = 0; p < kGeminiProjects; ++p) {
    const std::string cwd = "/home/me/gem" + std::to_string(p);
    const fs::path dir = fs::path(g.home) / ".gemini/tmp" / korvo::reader::sha256_hex(cwd) / "chats";
    for (int c = 0; c < kChatsPerProject; ++c) {
      std::string messages;
      for (int m = 0; m < 40; ++m) {
        if (!messages.empty()) messages += ",";
        messages += R"({"id":"m","timestamp":"2026-12-13T00:00:00.000Z","type":"user","content":)" +
                    korvo::json_string(w.text(400)) + "},";
        messages += R"({"id":"g","timestamp":"2026-12-13T00:00:01.000Z","type":"gemini","content":)" +
                    korvo::json_string(w.text(2000)) +
                    R"(,"tokens":{"input":9000,"output":300,"cached":6000,"thoughts":50,"tool":0,"total":9350},)"
                    R"("model":"gemini-2.5-pro","toolCalls":[{"id":"t","name":"read_file","args":{"absolute_path":"/x"},"status":"success","resultDisplay":"ok"}]})";
      }
      // `c` runs from 0 to 4, so the name always has two minute digits.
      write(dir / ("session-2026-12-13T00-0" + std::to_string(c) + ".json"),
            R"({"sessionId":"s","projectHash":"h","startTime":"2026-12-13T00:00:00.000Z","lastUpdated":"2026-12-13T00:10:00.000Z","messages":[)" +
                messages + "]}");
    }
    g.agents.push_back({cwd, "gemini", 50u + p, 2000u + p});
  }
}

// A single database holds 100 sessions of 30 messages spread over ten directories, with one agent
// per directory.
void goose_db(bench::Words& w) {
  const fs::path dir = fs::path(g.home) / ".local/share/goose/sessions";
  fs::create_directories(dir);
  std::vector<std::string> dirs;
  for (int p = 0; p < 10; ++p) dirs.push_back("/home/me/goose" + std::to_string(p));
  bench::goose_db(w, (dir / "sessions.db").string(), kGooseSessions, kGooseMessages, dirs);
  for (int p = 0; p < 10; ++p) g.agents.push_back({dirs[static_cast<size_t>(p)], "goose", 70u + p, 3000u + p});
}

// mkdtemp fills in the X's of `tmpl`, so each run works in its own directory.
void generate() {
  char tmpl[] = "/tmp/korvo-bench-sessions-XXXXXX";
  g.root = mkdtemp(tmpl);
  g.home = (g.root / "home").string();
  bench::Words w(7);
  claude_transcripts(w);
  gemini_chats(w);
  goose_db(w);
  // HOME points at the fixture and the override variables are cleared, so the readers look only at
  // the generated files.
  setenv("HOME", g.home.c_str(), 1);
  unsetenv("KORVO_EXTRA_HOMES");
  unsetenv("CLAUDE_CONFIG_DIR");
  unsetenv("CODEX_HOME");
}

// ------------------------------------------------------------------ benchmarks

// The floor: every byte of the same files read in 8 MiB windows, every line parsed, nothing
// interpreted.
void BM_FirstPassFloor(benchmark::State& state) {
  const size_t window = korvo::kTranscriptWindow;
  // The padding is room simdjson needs after the last byte of any input it parses.
  std::unique_ptr<char[]> buf(new char[window + simdjson::SIMDJSON_PADDING]);
  simdjson::dom::parser parser;
  uint64_t lines = 0;
  for (auto _ : state) {
    for (const std::string& path : g.transcripts) lines += bench::parse_lines_only(path, buf.get(), window, parser);
  }
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g.bytes));
}

// A first pass: nothing cached, every transcript read to its end.
void BM_FirstPass(benchmark::State& state) {
  // One timestamp for every iteration, so each pass judges the sessions against the same moment.
  const uint64_t now = now_ms();
  uint64_t tokens = 0;
  size_t sessions = 0;
  for (auto _ : state) {
    {
      // Its own scope drops the lock before reading, and pruning against an empty list leaves
      // nothing cached for the pass.
      korvo::TranscriptCacheLock cache;
      cache.prune({});
    }
    // kUnlimitedReads lets every transcript be read to its end.
    korvo::SessionsBlock b = korvo::read_claude_sessions(g.agents, now, korvo::kUnlimitedReads);
    sessions = b.sessions.size();
    tokens = 0;
    for (const auto& s : b.sessions) tokens += s.tokens_output;
  }
  benchmark::DoNotOptimize(tokens);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g.bytes));
  state.counters["sessions"] = static_cast<double>(sessions);
  state.counters["GiB"] = static_cast<double>(g.bytes) / (1ull << 30);
}

void transcript_readers(uint64_t now) {
  benchmark::DoNotOptimize(korvo::read_claude_sessions(g.agents, now));
  benchmark::DoNotOptimize(korvo::read_codex_sessions(g.agents, now));
}
void goose_and_gemini(uint64_t now) {
  benchmark::DoNotOptimize(korvo::read_goose_sessions(g.agents, now));
  benchmark::DoNotOptimize(korvo::read_gemini_sessions(g.agents, now));
}

// Seconds and nanoseconds as microseconds: 2 s and 500000 ns give 2000000 + 500 = 2000500.
double cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Passes on unchanged data, timed in CPU time so other work on a shared machine weighs on
// neither side: the four transcript readers, and a whole collection pass (this machine's
// processes sampled too); each against the Goose and Gemini readers alone on the same data.
void BM_UnchangedPass(benchmark::State& state) {
  const uint64_t now = now_ms();
  korvo::CollectorState collector(korvo::builtin_matchers(), {}, korvo::build_builtin_table());
  // The readers also run once before the loop, so every timed pass sees fully cached, unchanged
  // data.
  korvo::collect(collector);  // the first pass reads everything once
  transcript_readers(now);
  goose_and_gemini(now);
  // Taken after the warm-up, so the counter covers only the timed passes.
  const uint64_t opened_before = korvo::transcript_io_stats().files_opened;
  double readers = 0, collect = 0, gg = 0;
  for (auto _ : state) {
    const double t0 = cpu_us();
    transcript_readers(now);
    goose_and_gemini(now);
    const double t1 = cpu_us();
    benchmark::DoNotOptimize(korvo::collect(collector));
    const double t2 = cpu_us();
    // Run a third time, alone, to give the Goose and Gemini part that the two totals above each
    // contain.
    goose_and_gemini(now);
    const double t3 = cpu_us();
    readers += t1 - t0;
    collect += t2 - t1;
    gg += t3 - t2;
  }
  const double n = static_cast<double>(state.iterations());
  // Each iteration makes two passes, the readers and the collection, hence 2 × n.
  state.counters["transcripts_opened_per_pass"] =
      static_cast<double>(korvo::transcript_io_stats().files_opened - opened_before) / (2 * n);
  state.counters["readers_cpu_us"] = readers / n;
  state.counters["collect_cpu_us"] = collect / n;
  state.counters["goose_gemini_cpu_us"] = gg / n;
  // `readers - gg` leaves the transcript readers' own time: readers 1000 µs with gg 200 µs gives
  // 200 / 800 = 0.25.
  state.counters["share_of_readers"] = gg / (readers - gg);
  state.counters["share_of_collect"] = gg / (collect - gg);
}

BENCHMARK(BM_FirstPassFloor)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(BM_FirstPass)->Unit(benchmark::kMillisecond)->MinTime(5.0);
// Unchanged passes are short, so they are shown in microseconds and need less minimum time.
BENCHMARK(BM_UnchangedPass)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  // Pairs the two first-pass results; a 3000 ms pass over a 1500 ms floor prints 2.00x.
  bench::FloorReporter reporter("BM_FirstPass", "BM_FirstPassFloor", [](const bench::Measured& pass,
                                                                        const bench::Measured& floor) {
    std::printf("first pass over %.2f GiB in %zu files: %.0f ms, %.2fx the simdjson floor (%.0f ms)\n",
                static_cast<double>(g.bytes) / (1ull << 30), g.transcripts.size(), pass.real_time,
                pass.real_time / floor.real_time, floor.real_time);
  });
  // generate builds the data, and the last lambda deletes it; the error_code form keeps a failed
  // removal from throwing.
  return bench::run_main(argc, argv, generate, reporter, [] {
    std::error_code ec;
    fs::remove_all(g.root, ec);
  });
}
