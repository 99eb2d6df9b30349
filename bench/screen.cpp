// The screen's own cost per key: a key press applied to the state and its frame drawn
// through the diffing terminal, for a 120x40 screen holding 20 agents. Baseline: the same
// frame drawn whole after a clear, what a screen without the diff would pay every frame.
// Target for a key: at most 1 ms of CPU.
#include <benchmark/benchmark.h>

#include <string>

#include "ui/actions.hpp"
#include "ui/frame.hpp"
#include "ui/state.hpp"
#include "tk/render.hpp"

using namespace korvo;
using namespace korvo::ui;

namespace {

UiState twenty_agents() {
  UiState st = initial_state(UiOptions{});
  Snapshot& s = st.snapshot;
  s.mem_total = 32ull << 30;
  s.mem_available = 20ull << 30;
  for (uint32_t i = 0; i < 20; ++i) {
    AgentRecord a;
    a.pid = 1000 + i;
    a.label = i % 2 ? "claude" : "codex";
    a.project = "project-" + std::to_string(i % 5);
    a.cwd = "/home/u/work/" + a.project;
    a.cmdline = a.label + " --resume";
    a.cpu = i * 1.5;
    a.rss = (100ull + i) << 20;
    a.tokens_total = 10000ull * i;
    a.cost_usd = 0.1 * i;
    s.agents.push_back(a);
    st.visible_pids.push_back(a.pid);
  }
  s.aggregates.active = 20;
  s.aggregates.busy = 4;
  s.aggregates.cost_usd = 19.0;
  return st;
}

struct Sink {
  size_t bytes = 0;
  tk::Terminal terminal() {
    return tk::Terminal(
        [] {
          return tk::Size{120, 40};
        },
        [this](std::string_view d) {
          bytes += d.size();
          return std::error_code{};
        });
  }
};

void draw(UiState& st, tk::Terminal& term) {
  FrameFeedback fb;
  term.draw([&](tk::Buffer& buf) { fb = draw_frame(buf, st); });
  store_feedback(st, std::move(fb));
}

// 's' cycles the sort key: header and footer change on every press.
void BM_KeyToFrame(benchmark::State& state) {
  UiState st = twenty_agents();
  Sink sink;
  tk::Terminal term = sink.terminal();
  draw(st, term);
  for (auto _ : state) {
    Effects fx = on_key(st, tk::chr('s'));
    benchmark::DoNotOptimize(fx);
    draw(st, term);
  }
  state.counters["bytes/frame"] =
      benchmark::Counter(static_cast<double>(sink.bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_KeyToFrame);

void BM_KeyToFrameWholeRedrawBaseline(benchmark::State& state) {
  UiState st = twenty_agents();
  Sink sink;
  tk::Terminal term = sink.terminal();
  for (auto _ : state) {
    Effects fx = on_key(st, tk::chr('s'));
    benchmark::DoNotOptimize(fx);
    term.clear();
    draw(st, term);
  }
  state.counters["bytes/frame"] =
      benchmark::Counter(static_cast<double>(sink.bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_KeyToFrameWholeRedrawBaseline);

}  // namespace

BENCHMARK_MAIN();
