// Drawing cost of the terminal toolkit: a 200x60 frame holding a bordered 200-row table
// with styled spans, rendered through the diffing terminal into a byte counter.
// Baseline: the same frame redrawn whole every time (what a renderer without a diff
// writes). The other cases are the everyday ones: nothing changed, one row changed.
#include <benchmark/benchmark.h>

#include <string>

#include "tk/layout.hpp"
#include "tk/render.hpp"
#include "tk/widgets.hpp"

using namespace korvo::tk;

namespace {

constexpr uint16_t kW = 200, kH = 60;
constexpr size_t kRows = 200;

struct Sink {
  size_t bytes = 0;
  Terminal terminal() {
    return Terminal([] { return Size{kW, kH}; },
                    [this](std::string_view d) {
                      bytes += d.size();
                      return std::error_code{};
                    });
  }
};

// The parity of `tick` switches row 3 between two different agent lines; every other
// row stays the same.
void frame(Buffer& buf, TableState& state, unsigned tick) {
  const Color accent = Color::rgb(125, 150, 165), muted = Color::rgb(165, 170, 178);
  const Color busy = Color::rgb(120, 215, 150), odd = Color::rgb(20, 22, 26), sel = Color::rgb(50, 85, 120);
  auto parts = hsplit(buf.area(), {Percentage(58), Percentage(42)});
  Block table_block;
  table_block.with_title(Line({Span(" Agents ", Style{}.bold())})).with_border_style(fg(accent));
  table_block.render(parts[0], buf);
  Table t;
  t.rows.reserve(kRows);
  for (size_t i = 0; i < kRows; ++i) {
    const bool alt = i == 3 && tick % 2 == 1;
    unsigned cpu = static_cast<unsigned>(i * 7 % 100) + (alt ? 37 : 0);
    Line l({Span(alt ? "○ IDLE " : "● BUSY ", Style{}.foreground(busy).bold()), Span("claude   ", fg(accent)),
            Span(std::to_string(10000 + i) + " ", fg(muted)), Span(std::to_string(cpu) + ".0% ", fg(busy)),
            Span(std::string(cpu / 25, '#') + std::string(4 - cpu / 25 % 5, '.'), fg(muted)),
            Span("  /home/user/projects/korvo-" + std::to_string(i) +
                 (alt ? "  Bash: ctest --output-on-failure -R tk" : "  Edit: src/tk/render.cpp"))});
    Style rs = i == 0 ? Style{}.background(sel).bold() : bg(i % 2 ? odd : kReset);
    t.rows.push_back({std::move(l), rs});
  }
  t.render(Block::inner(parts[0]), buf, state);
  Block side;
  side.with_title(Line(" CPU ")).with_border_style(fg(accent)).render(parts[1], buf);
  std::vector<uint64_t> data(parts[1].width, 0);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (i * 37) % 100;
  Sparkline{data, 100, fg(busy)}.render(Block::inner(parts[1]), buf);
}

void BM_Baseline_FullRedraw(benchmark::State& st) {
  Sink sink;
  Terminal term = sink.terminal();
  TableState ts{0, 0};
  size_t frames = 0;
  for (auto _ : st) {
    term.clear();
    (void)term.draw([&](Buffer& b) { frame(b, ts, 0); });
    ++frames;
  }
  st.counters["bytes_per_frame"] = static_cast<double>(sink.bytes) / static_cast<double>(frames);
}
BENCHMARK(BM_Baseline_FullRedraw);

// Frames drawn after a first one: with `changing`, row 3 flips between its two texts on
// every frame; without, every frame equals the one on screen.
void steady_frames(benchmark::State& st, bool changing) {
  Sink sink;
  Terminal term = sink.terminal();
  TableState ts{0, 0};
  unsigned tick = 0;
  (void)term.draw([&](Buffer& b) { frame(b, ts, tick); });
  sink.bytes = 0;
  size_t frames = 0;
  for (auto _ : st) {
    if (changing) ++tick;
    (void)term.draw([&](Buffer& b) { frame(b, ts, tick); });
    ++frames;
  }
  st.counters["bytes_per_frame"] = static_cast<double>(sink.bytes) / static_cast<double>(frames);
}

void BM_UnchangedFrame(benchmark::State& st) { steady_frames(st, false); }
BENCHMARK(BM_UnchangedFrame);

void BM_OneRowChanged(benchmark::State& st) { steady_frames(st, true); }
BENCHMARK(BM_OneRowChanged);

// The diff alone, on two ready buffers that differ in one row.
void BM_DiffOnly_OneRow(benchmark::State& st) {
  Buffer a(Rect{0, 0, kW, kH}), b(Rect{0, 0, kW, kH});
  TableState ts{0, 0};
  frame(a, ts, 25);
  frame(b, ts, 26);
  std::string out;
  for (auto _ : st) {
    out.clear();
    render_diff(a, b, out);
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["bytes_per_frame"] = static_cast<double>(out.size());
}
BENCHMARK(BM_DiffOnly_OneRow);

}  // namespace

BENCHMARK_MAIN();
