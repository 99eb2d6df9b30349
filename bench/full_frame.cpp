// The whole screen at its busiest: a 200x60 frame with 200 agents (tree lines on), 30
// projects, 300 activity events and 30 recent tasks, every panel drawn.
//
//   BM_FullFrame_OneAgentCpu     one agent's CPU (and the totals that include it) changes
//                                between frames; the frame is built and its difference
//                                written, as the screen does on every snapshot.
//   BM_FullFrame_WholeRedraw     the toolkit's full-redraw baseline: the same frames built
//                                and written whole after a clear.
//   BM_FullFrame_WriteOnly       the toolkit writing the ready frame whole, nothing built:
//                                the floor a frame cannot go below.
//
// Counters: bytes per frame, and for one CPU change the changed cells by screen region
// (header, agents table, projects, CPU panel, anything else). Anything else should be 0.
#include <benchmark/benchmark.h>

#include <string>

#include "ui/frame.hpp"
#include "ui/state.hpp"
#include "tk/render.hpp"

using namespace korvo;
using namespace korvo::ui;

namespace {

constexpr uint16_t kW = 200, kH = 60;
constexpr size_t kAgents = 200, kProjects = 30, kEvents = 300, kTasks = 30;
constexpr size_t kChanging = 30;  // the agent whose CPU moves: second row of the first group
constexpr uint64_t kNow = 1'800'000'000'000;

std::vector<double> wave(size_t n, double scale, size_t phase) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = scale * static_cast<double>((i * 7 + phase * 13) % 23) / 22.0;
  return v;
}

UiState busy_screen() {
  UiOptions o;
  o.prices.insert("claude-sonnet-4-5", ModelPrice{3.0, 15.0, 200'000});
  UiState st = initial_state(std::move(o));
  st.tree = true;
  Snapshot& s = st.snapshot;
  s.now = kNow;
  s.sys_cpus = 16;
  s.mem_total = 64ull << 30;
  s.mem_available = 40ull << 30;
  const char* labels[] = {"claude", "codex", "aider", "gemini", "goose", "cursor-agent"};
  for (size_t i = 0; i < kAgents; ++i) {
    AgentRecord a;
    a.pid = static_cast<uint32_t>(10'000 + i * 37);
    a.label = labels[i % 6];
    a.project = "project-" + std::to_string(i % kProjects);
    a.cwd = "/home/dev/work/" + a.project;
    a.cmdline = a.label + " --model sonnet --resume session-" + std::to_string(i);
    a.status = kAllStatuses[i % 7];
    a.cpu = static_cast<double>((i * 17) % 90) / 3.0;
    a.rss = (80ull + i * 3) << 20;
    a.uptime_sec = 60 * (i + 1);
    a.tokens_total = 1000 * (i + 1) * 37;
    a.tokens_input = a.tokens_total * 3 / 4;
    a.tokens_output = a.tokens_total / 4;
    a.cost_usd = 0.01 * static_cast<double>(i);
    a.model = "claude-sonnet-4-5";
    a.subagents = i % 5 == 0 ? 2 : 0;
    if (i % 3 == 0) a.current_tool = "Bash";
    if (i % 2 == 0) a.current_task = "refactor module " + std::to_string(i) + " and run the tests";
    for (size_t c = 0; c < i % 8; ++c)
      a.children.push_back(ChildProcess{static_cast<uint32_t>(a.pid + c + 1), "node"});
    a.cpu_history = wave(60, 40, i);
    a.tokens_history = wave(30, 500, i);
    s.agents.push_back(std::move(a));
  }
  for (size_t p = 0; p < kProjects; ++p) {
    ProjectSummary ps;
    ps.project = "project-" + std::to_string(p);
    ps.cwd = "/home/dev/work/" + ps.project;
    for (const AgentRecord& a : s.agents) {
      if (a.project != ps.project) continue;
      ++ps.agents;
      ps.cpu += a.cpu;
      ps.rss += a.rss;
      ps.tokens_total += a.tokens_total;
      ps.cost_usd += a.cost_usd;
      ++ps.statuses[std::string(status_text(a.status))];
    }
    s.projects.push_back(std::move(ps));
  }
  for (const AgentRecord& a : s.agents) {
    s.aggregates.cpu += a.cpu;
    s.aggregates.mem_bytes += a.rss;
    s.aggregates.tokens_total += a.tokens_total;
    s.aggregates.cost_usd += a.cost_usd;
    s.aggregates.busy += a.status == AgentStatus::busy;
    s.aggregates.active += status_index(a.status) <= status_index(AgentStatus::idle);
    s.aggregates.subagents += a.subagents;
  }
  s.aggregates.project_count = kProjects;
  for (size_t e = 0; e < kEvents; ++e) {
    const AgentRecord& a = s.agents[e % kAgents];
    s.activity.push_back(ActivityEvent{kNow - (kEvents - e) * 1000,
                                       e % 3 ? ActivityKind::spawn : ActivityKind::exit, a.label,
                                       a.pid, a.cwd});
  }
  for (size_t t = 0; t < kTasks; ++t) {
    RecentTask r;
    r.project = "/home/dev/work/project-" + std::to_string(t);
    r.project_short = "project-" + std::to_string(t);
    r.task = "look into the flaky test number " + std::to_string(t);
    r.mtime_ms = kNow - t * 60'000;
    r.status = kAllStatuses[t % 7];
    s.sessions.recent_tasks.push_back(std::move(r));
  }
  s.history.total = wave(60, 200, 1);
  s.history.active = wave(60, 150, 2);
  s.history.busy = wave(60, 50, 3);
  s.history.cpu = wave(60, 800, 4);
  s.history.mem = wave(60, 30e9, 5);
  s.history.tokens_rate = wave(60, 5000, 6);
  st.selected_pid = s.agents[0].pid;
  return st;
}

// Moves one agent's CPU between two values, with the project and machine totals that
// include it, as a new snapshot would.
void flip_cpu(UiState& st, bool up) {
  Snapshot& s = st.snapshot;
  AgentRecord& a = s.agents[kChanging];
  const double next = up ? 37.5 : 12.0;
  const double delta = next - a.cpu;
  a.cpu = next;
  s.aggregates.cpu += delta;
  for (ProjectSummary& p : s.projects)
    if (p.project == a.project) p.cpu += delta;
}

struct Sink {
  size_t bytes = 0;
  tk::Terminal terminal() {
    return tk::Terminal([] { return tk::Size{kW, kH}; },
                        [this](std::string_view d) {
                          bytes += d.size();
                          return std::error_code{};
                        });
  }
};

void draw(UiState& st, tk::Terminal& term) {
  FrameFeedback fb;
  (void)term.draw([&](tk::Buffer& buf) { fb = draw_frame(buf, st); });
  store_feedback(st, std::move(fb));
}

tk::Buffer frame_of(UiState& st) {
  tk::Buffer buf(tk::Rect{0, 0, kW, kH});
  store_feedback(st, draw_frame(buf, st));
  return buf;
}

// Changed cells of one CPU change, counted by the region of the screen they lie in.
void count_changed_cells(benchmark::State& state) {
  UiState st = busy_screen();
  flip_cpu(st, false);
  frame_of(st);  // settle the selection and scroll
  const tk::Buffer before = frame_of(st);
  flip_cpu(st, true);
  const tk::Buffer after = frame_of(st);
  const uint16_t split = static_cast<uint16_t>((kW * 58 + 50) / 100);  // left column width
  double header = 0, table = 0, projects = 0, cpu_panel = 0, other = 0;
  for (uint16_t y = 0; y < kH; ++y)
    for (uint16_t x = 0; x < kW; ++x) {
      if (*before.cell(x, y) == *after.cell(x, y)) continue;
      if (y < 3) ++header;
      else if (x < split && y < kH - 11) ++table;
      else if (x < split && y < kH - 1) ++projects;
      else if (x >= split && y < 13) ++cpu_panel;
      else ++other;
    }
  state.counters["cells_header"] = header;
  state.counters["cells_table"] = table;
  state.counters["cells_projects"] = projects;
  state.counters["cells_cpu_panel"] = cpu_panel;
  state.counters["cells_elsewhere"] = other;
}

void BM_FullFrame_OneAgentCpu(benchmark::State& state) {
  UiState st = busy_screen();
  Sink sink;
  tk::Terminal term = sink.terminal();
  draw(st, term);
  sink.bytes = 0;
  bool up = false;
  for (auto _ : state) {
    up = !up;
    flip_cpu(st, up);
    draw(st, term);
  }
  state.counters["bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(sink.bytes), benchmark::Counter::kAvgIterations);
  count_changed_cells(state);
}
BENCHMARK(BM_FullFrame_OneAgentCpu);

void BM_FullFrame_WholeRedraw(benchmark::State& state) {
  UiState st = busy_screen();
  Sink sink;
  tk::Terminal term = sink.terminal();
  bool up = false;
  for (auto _ : state) {
    up = !up;
    flip_cpu(st, up);
    term.clear();
    draw(st, term);
  }
  state.counters["bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(sink.bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FullFrame_WholeRedraw);

void BM_FullFrame_WriteOnly(benchmark::State& state) {
  UiState st = busy_screen();
  frame_of(st);
  const tk::Buffer frame = frame_of(st);
  Sink sink;
  tk::Terminal term = sink.terminal();
  for (auto _ : state) {
    term.clear();
    (void)term.draw([&](tk::Buffer& buf) { buf = frame; });
  }
  state.counters["bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(sink.bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FullFrame_WriteOnly);

}  // namespace

BENCHMARK_MAIN();
