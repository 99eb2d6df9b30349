// The side panels drawn into a buffer from hand-built snapshots: the ranked agent lists with
// their bars, scales and "more" rows, the sparklines, the memory split, the status
// distribution, projects, activity and the sessions panel's wrapping, scroll and scrollbar.
#include "ui/panels/panels.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <vector>

#include "ui/actions.hpp"
#include "ui/frame.hpp"
#include "ui/palette.hpp"
#include "tk/tk_check.hpp"

namespace korvo::ui {
namespace {

using Draw = void (*)(tk::Buffer&, tk::Rect, const UiState&, FrameFeedback&);

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

UiState state_with(Snapshot s) {
  UiState st = initial_state(UiOptions{});
  st.snapshot = std::move(s);
  return st;
}

// The panel drawn alone into a buffer of its own size; rows with trailing blanks cut.
struct Drawn {
  tk::Buffer buf;
  FrameFeedback fb;
  std::vector<std::string> rows;
};
Drawn draw(Draw fn, const UiState& st, uint16_t w, uint16_t h) {
  Drawn d{tk::Buffer(tk::Rect{0, 0, w, h}), FrameFeedback::from(st), {}};
  fn(d.buf, d.buf.area(), st, d.fb);
  for (const std::string& r : tk::test::rows_of(d.buf)) d.rows.push_back(rtrim(r));
  return d;
}

// The cell where `text` starts on row y (counted in cells), or -1.
int col_of(const tk::Buffer& buf, uint16_t y, std::string_view text) {
  for (uint16_t x = 0; x < buf.area().width; ++x) {
    std::string s;
    for (uint16_t k = x; k < buf.area().width && s.size() < text.size(); ++k)
      s += buf.cell(k, y)->symbol;
    if (s.rfind(text, 0) == 0) return x;
  }
  return -1;
}

// A cell's colour and modifiers, and its background.
std::pair<tk::Color, uint8_t> ink(const tk::Cell* c) { return {c->fg, c->mods}; }
std::pair<tk::Color, uint8_t> ink(tk::Color fg, uint8_t mods = tk::kNone) { return {fg, mods}; }

AgentRecord agent(uint32_t pid, std::string label, std::string project, double cpu,
                  uint64_t rss = 0, uint64_t tokens = 0, AgentStatus status = AgentStatus::idle) {
  AgentRecord a;
  a.pid = pid;
  a.label = std::move(label);
  a.project = std::move(project);
  a.cpu = cpu;
  a.rss = rss;
  a.tokens_total = tokens;
  a.status = status;
  return a;
}

// Agent list rows: status icon, project in 10, label in 8, the bar, the value.
TEST(Panels, CpuListRanksAndTellsHowManyAreHidden) {
  Snapshot s;
  s.sys_cpus = 8;
  // Eight agents for a list of six rows: five shown, then the more-line for three. Equal
  // values keep the snapshot's order.
  for (uint32_t i = 0; i < 8; ++i)
    s.agents.push_back(agent(100 + i, "codex", "p" + std::to_string(i), i == 7 ? 80.0 : i * 5.0));
  s.agents[1].label = "a-very-long-label";
  s.agents[1].project = "project-with-long-name";
  s.agents[3].cpu = 30.0;
  s.agents[4].cpu = 30.0;
  const Drawn d = draw(draw_cpu_panel, state_with(s), 50, 10);
  // Inner 48 wide: bars of 48 - 34 = 14 cells, 80 % being the full bar; the three agents
  // at 30 % keep their snapshot order.
  EXPECT_EQ(d.rows[3], "│○ p7         codex    ██████████████  80.0%     │");
  EXPECT_EQ(d.rows[4], "│○ p3         codex    █████·········  30.0%     │");
  EXPECT_EQ(d.rows[5], "│○ p4         codex    █████·········  30.0%     │");
  EXPECT_EQ(d.rows[6], "│○ p6         codex    █████·········  30.0%     │");
  EXPECT_EQ(d.rows[7], "│○ p5         codex    ████··········  25.0%     │");
  EXPECT_EQ(d.rows[8], "│  … +3 more (sorted by cpu)                     │");
  // Colours: the bar and value by CPU level, bold; empty cells in track; label by agent.
  const Palette& p = palette();
  auto at = [&](uint16_t y, std::string_view text) {
    return d.buf.cell(static_cast<uint16_t>(col_of(d.buf, y, text)), y);
  };
  EXPECT_EQ(ink(at(3, "█")), ink(p.hot, tk::kBold));
  EXPECT_EQ(ink(at(4, "█")), ink(p.warm, tk::kBold));
  EXPECT_EQ(ink(at(4, "·")), ink(p.track));
  EXPECT_EQ(ink(at(4, "30.0%")), ink(p.warm, tk::kBold));
  EXPECT_EQ(ink(at(4, "codex")), ink(p.agent5));
  EXPECT_EQ(ink(at(4, "p3")), ink(p.heading));
  EXPECT_EQ(ink(at(4, "○")), ink(p.idle));
  EXPECT_EQ(ink(at(8, "…")), ink(p.muted));

  // Fitted cells: a long project and label end in "…" and keep the columns in line.
  s.agents[1].cpu = 90.0;
  const Drawn d2 = draw(draw_cpu_panel, state_with(s), 50, 10);
  EXPECT_EQ(d2.rows[3], "│○ project-w… a-very-… ██████████████  90.0%     │");
}

TEST(Panels, ChartColumnWidthsGiveBarsOrWholeFigures) {
  Snapshot s;
  s.sys_cpus = 4;
  s.agents = {agent(1, "claude", "korvo", 100.0), agent(2, "aider", "web", 50.0)};
  // 160 columns: the chart column is 42 % (67 cells), bars of eight cells or more.
  tk::Buffer wide(tk::Rect{0, 0, 160, 40});
  draw_frame(wide, state_with(s));
  std::vector<std::string> rows = tk::test::rows_of(wide);
  EXPECT_NE(rows[6].find("○ korvo      claude   ████████"), std::string::npos) << rows[6];
  EXPECT_NE(rows[7].find("○ web        aider    ████"), std::string::npos) << rows[7];
  // 100 columns: the table takes what its activity text needs, the chart column keeps 20
  // cells, and a line too narrow for a bar shows its project and figure whole.
  tk::Buffer narrow(tk::Rect{0, 0, 100, 40});
  draw_frame(narrow, state_with(s));
  rows = tk::test::rows_of(narrow);
  EXPECT_NE(rows[6].find("│○ korvo     100.0%│"), std::string::npos) << rows[6];
  EXPECT_NE(rows[7].find("│○ web        50.0%│"), std::string::npos) << rows[7];
}

TEST(Panels, AllIdleGivesEmptyBarsAndATenPercentSparklineScale) {
  Snapshot s;
  s.sys_cpus = 2;
  s.agents = {agent(1, "claude", "a", 0.0), agent(2, "claude", "b", 0.0)};
  // Peak 5 % counts as 10 %: 5 % fills half of the two rows, 10 % all of them.
  s.history.cpu = {0.0, 5.0, 10.0, 0.0};
  const Drawn d = draw(draw_cpu_panel, state_with(s), 50, 10);
  EXPECT_EQ(d.rows[0], "╭ CPU 2 cores · now 0.0% · peak 10.0% · avg 3.8% ╮");
  EXPECT_EQ(d.rows[1], "│  █                                             │");
  EXPECT_EQ(d.rows[2], "│ ██                                             │");
  EXPECT_EQ(d.rows[3], "│○ a          claude   ··············   0.0%     │");
  EXPECT_EQ(d.rows[4], "│○ b          claude   ··············   0.0%     │");
  EXPECT_EQ(d.buf.cell(2, 2)->fg, palette().cpu);

  s.history.cpu = {4.0, 2.0};  // still drawn against 10 %: 4 % is 6 of 16 eighths
  const Drawn low = draw(draw_cpu_panel, state_with(s), 50, 10);
  EXPECT_EQ(low.rows[1], "│                                                │");
  EXPECT_EQ(low.rows[2], "│▆▃                                              │");
  // Above 10 % the scale is the peak rounded up to a multiple of 10 %: 35 % of 40 %.
  s.history.cpu = {35.0};
  const Drawn high = draw(draw_cpu_panel, state_with(s), 50, 10);
  EXPECT_EQ(high.rows[1].substr(0, 6), "│▆");
  EXPECT_EQ(high.rows[2].substr(0, 6), "│█");
}

TEST(Panels, TokensListOnlyAgentsWithTokensElseTheHint) {
  Snapshot s;
  s.agents = {agent(1, "claude", "korvo", 1.0, 0, 250000), agent(2, "aider", "web", 9.0, 0, 0),
              agent(3, "codex", "api", 2.0, 0, 1000)};
  s.aggregates.tokens_total = 251000;
  // The newest 20 rates (the first value is older) average 3000 per pass; passes every 1.5 s
  // make 120k a minute.
  s.history.tokens_rate.assign(21, 3000.0);
  s.history.tokens_rate[0] = 9000.0;
  s.history.tokens_rate[18] = -5.0;  // counts as 0 in the sparkline
  s.history.tokens_rate[19] = 6005.0;
  UiState st = state_with(s);
  st.refresh_secs = 1;
  st.refresh_nanos = 500'000'000;
  const Drawn d = draw(draw_tokens_panel, st, 50, 8);
  EXPECT_EQ(d.rows[0], "╭ Tokens total 251.0k  rate 120.0k/min ──────────╮");
  // The sparkline against the largest rate shown, 9000: 3000 is a third of two rows.
  auto cells = [](std::string_view g, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += g;
    return out;
  };
  EXPECT_EQ(d.rows[1], "│█" + cells(" ", 18) + "▂" + cells(" ", 28) + "│");
  EXPECT_EQ(d.rows[2], "│█" + cells("▅", 17) + " █▅" + cells(" ", 27) + "│");
  EXPECT_EQ(d.rows[3], "│○ korvo      claude   ██████████████ 250.0k     │");
  EXPECT_EQ(d.rows[4], "│○ api        codex    ··············   1.0k     │");
  EXPECT_EQ(d.rows[5], "│                                                │");

  for (AgentRecord& a : s.agents) a.tokens_total = 0;
  s.aggregates.tokens_total = 0;
  s.history.tokens_rate.clear();
  const Drawn hint = draw(draw_tokens_panel, state_with(s), 70, 8);
  EXPECT_EQ(hint.rows[0].rfind("╭ Tokens total 0  rate 0/min ──", 0), 0u) << hint.rows[0];
  EXPECT_EQ(hint.rows[3], "│  (no token usage detected — open a Claude/Codex session)           │");
  EXPECT_EQ(hint.buf.cell(3, 3)->fg, palette().muted);
}

TEST(Panels, MemoryListAndSplitBar) {
  Snapshot s;
  s.mem_total = 16ull << 30;
  s.mem_available = 6ull << 30;
  s.agents = {agent(1, "claude", "korvo", 0, 3ull << 30), agent(2, "aider", "web", 0, 1ull << 30)};
  const Drawn d = draw(draw_memory_panel, state_with(s), 50, 10);
  EXPECT_EQ(d.rows[0], "╭ Memory by agent 4.0G across 2 agents───────────╮");
  EXPECT_EQ(d.rows[1], "│○ korvo      claude   ██████████████    3.0G    │");
  EXPECT_EQ(d.rows[2], "│○ web        aider    █████·········    1.0G    │");
  // Used 10G of 16G: agents 4G, other 6G, free 6G on a bar of 46 cells: 12, 17 and 17.
  EXPECT_EQ(d.rows[7], "│ █████████████████████████████░░░░░░░░░░░░░░░░░ │");
  const Palette& p = palette();
  EXPECT_EQ(d.buf.cell(2, 7)->fg, p.mem_agents);
  EXPECT_EQ(d.buf.cell(13, 7)->fg, p.mem_agents);
  EXPECT_EQ(d.buf.cell(14, 7)->fg, p.mem_other);
  EXPECT_EQ(d.buf.cell(30, 7)->fg, p.mem_other);
  EXPECT_EQ(d.buf.cell(31, 7)->fg, p.mem_free);
  EXPECT_EQ(d.rows[8], "│ agents 4.0G  other 6.0G  free 6.0G / 16.0G     │");

  // One agent, and agents' memory beyond what the machine reports used is cut to it.
  s.agents = {agent(1, "claude", "korvo", 0, 20ull << 30)};
  const Drawn one = draw(draw_memory_panel, state_with(s), 50, 10);
  EXPECT_EQ(one.rows[0], "╭ Memory by agent 20.0G across 1 agent───────────╮");
  EXPECT_EQ(one.rows[7], "│ █████████████████████████████░░░░░░░░░░░░░░░░░ │");
  EXPECT_EQ(one.rows[8], "│ agents 10.0G  other 0B  free 6.0G / 16.0G      │");
}

TEST(Panels, StatusDistribution) {
  // No agents and no sessions: every line 0, an empty bar and 0 % (the denominator is 1).
  const Drawn empty = draw(draw_status_panel, state_with(Snapshot{}), 50, 8);
  EXPECT_EQ(empty.rows[0], "╭ Status distribution 0 agents · 0 sessions──────╮");
  const char* codes[] = {"● BUSY", "● SPWN", "● ACTV", "○ IDLE", "◌ WAIT", "✓ DONE"};
  const char* labels[] = {" agents  ", "         ", "         ", "         ", " sessions", "         "};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(empty.rows[1 + i], std::string("│") + labels[i] + " " + codes[i] +
                                     "   0 ······················   0%│");

  Snapshot s;
  s.agents = {agent(1, "claude", "a", 0, 0, 0, AgentStatus::busy),
              agent(2, "claude", "a", 0, 0, 0, AgentStatus::idle),
              agent(3, "claude", "a", 0, 0, 0, AgentStatus::stale)};
  s.sessions.active = 1;
  s.sessions.waiting = 1;
  s.sessions.completed = 3;
  // Two groups, each adding up to 100 %: live agents by status (the stale one has no bar),
  // and the sessions of agents that may be gone.
  const Drawn d = draw(draw_status_panel, state_with(s), 50, 8);
  EXPECT_EQ(d.rows[0], "╭ Status distribution 3 agents · 4 sessions──────╮");
  EXPECT_EQ(d.rows[1], "│ agents   ● BUSY   1 ███████████···········  50%│");
  EXPECT_EQ(d.rows[4], "│          ○ IDLE   1 ███████████···········  50%│");
  EXPECT_EQ(d.rows[5], "│ sessions ◌ WAIT   1 ██████················  25%│");
  EXPECT_EQ(d.rows[6], "│          ✓ DONE   3 █████████████████·····  75%│");
  const Palette& p = palette();
  EXPECT_EQ(ink(d.buf.cell(1, 1)), ink(p.muted));            // the group's name
  EXPECT_EQ(ink(d.buf.cell(11, 1)), ink(p.busy, tk::kBold));  // "●"
  EXPECT_EQ(ink(d.buf.cell(13, 1)), ink(p.busy, tk::kBold));  // "BUSY"
  EXPECT_EQ(ink(d.buf.cell(11, 4)), ink(p.idle));
  EXPECT_EQ(ink(d.buf.cell(20, 1)), ink(p.heading, tk::kBold));  // the count
  EXPECT_EQ(ink(d.buf.cell(22, 5)), ink(p.waiting, tk::kBold));  // the bar
  EXPECT_EQ(ink(d.buf.cell(30, 5)), ink(p.track));
  EXPECT_EQ(ink(d.buf.cell(46, 5)), ink(p.muted));

  // Narrow: no names, no bars, the figures whole.
  const Drawn narrow = draw(draw_status_panel, state_with(s), 20, 8);
  EXPECT_EQ(narrow.rows[1], "│ ● BUSY   1   50% │");
  EXPECT_EQ(narrow.rows[6], "│ ✓ DONE   3   75% │");
}

TEST(Panels, ProjectsDotsBarsAndZebra) {
  Snapshot s;
  ProjectSummary busy;
  busy.project = "korvo";
  busy.agents = 3;
  busy.cpu = 55.0;
  busy.subagents = 2;
  busy.statuses = {{"busy", 1}, {"idle", 2}};
  ProjectSummary parked;  // only waiting and done agents, barely any CPU
  parked.project = "a-project-name-too-long";
  parked.agents = 2;
  parked.cpu = 0.4;
  parked.statuses = {{"waiting", 1}, {"completed", 1}};
  ProjectSummary idle;
  idle.project = "web";
  idle.agents = 1;
  idle.cpu = 4.0;
  idle.statuses = {{"idle", 1}};
  s.projects = {busy, parked, idle};
  tk::Buffer buf(tk::Rect{0, 0, 100, 10});
  FrameFeedback fb = FrameFeedback::from(state_with(s));
  draw_projects_and_activity(buf, buf.area(), state_with(s), fb);
  const std::vector<std::string> rows = tk::test::rows_of(buf);
  EXPECT_EQ(rows[1].substr(0, rows[1].find("││")),
            "│● korvo          3  55.0% ███████      +2       ");
  EXPECT_EQ(rows[2].substr(0, rows[2].find("││")),
            "│· a-project-nam… 2   0.4%                       ");
  EXPECT_EQ(rows[3].substr(0, rows[3].find("││")),
            "│○ web            1   4.0%                       ");
  const Palette& p = palette();
  struct Case {
    uint16_t x, y;
    std::pair<tk::Color, uint8_t> ink;
    tk::Color bg;
  };
  const Case cases[] = {
      {1, 1, ink(p.busy, tk::kBold), p.row_even},
      {1, 2, ink(p.stale, tk::kDim), p.row_odd},  // only waiting and done agents
      {1, 3, ink(p.idle), p.row_even},
      {3, 1, ink(p.heading), p.row_even},
      {18, 1, ink(p.muted), p.row_even},  // agent count
      {21, 1, ink(p.hot), p.row_even},    // 55.0 %
      {27, 1, ink(p.hot), p.row_even},    // 7 of 12 bar cells
      {33, 1, ink(p.hot), p.row_even},
      {34, 1, ink(p.track), p.row_even},
      {27, 2, ink(p.track), p.row_odd},  // 0.4 % rounds to no cell
      {22, 3, ink(p.cool), p.row_even},
      {40, 1, ink(p.spawning, tk::kBold), p.row_even},
      {45, 2, ink(tk::kReset), p.row_odd},  // the zebra spans the row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(ink(buf.cell(c.x, c.y)), c.ink);
    EXPECT_EQ(buf.cell(c.x, c.y)->bg, c.bg);
  }

  const Drawn none = draw(draw_projects_and_activity, state_with(Snapshot{}), 80, 6);
  EXPECT_EQ(none.rows[1],
            "│  (no projects)                       ││  (no recent events)                  │");
}

TEST(Panels, ActivityEvents) {
  Snapshot s;
  s.activity.push_back({1700000000000, ActivityKind::spawn, "claude", 4242, "/w/app\x1b[31m"});
  s.activity.push_back({1700000065000, ActivityKind::exit, "claude", 4242, std::nullopt});
  tk::Buffer buf(tk::Rect{0, 0, 120, 6});
  FrameFeedback fb = FrameFeedback::from(state_with(s));
  draw_projects_and_activity(buf, buf.area(), state_with(s), fb);
  auto hms = [](uint64_t ms) {
    time_t t = static_cast<time_t>(ms / 1000);
    struct tm tm {};
    localtime_r(&t, &tm);
    char out[16];
    strftime(out, sizeof out, "%H:%M:%S", &tm);
    return std::string(out);
  };
  const std::vector<std::string> rows = tk::test::rows_of(buf);
  const std::string right1 = rows[1].substr(rows[1].find("││") + 6);
  const std::string right2 = rows[2].substr(rows[2].find("││") + 6);
  // The working directory is made safe for the terminal: no escape sequence survives.
  EXPECT_EQ(right1, hms(1700000000000) + "  ● spawn  claude       pid 4242     /w/app       │");
  EXPECT_EQ(right2, hms(1700000065000) + "  ◌ exit   claude       pid 4242                  │");
  const Palette& p = palette();
  auto at = [&](uint16_t y, std::string_view text) {
    return buf.cell(static_cast<uint16_t>(col_of(buf, y, text)), y);
  };
  EXPECT_EQ(ink(at(1, "●")), ink(p.busy, tk::kBold));
  EXPECT_EQ(ink(at(2, "◌")), ink(p.muted));
  EXPECT_EQ(ink(at(2, "exit ")), ink(p.muted));
  EXPECT_EQ(ink(at(1, "claude")), ink(p.agent6));
  EXPECT_EQ(ink(at(1, "/w/app")), ink(p.heading));
  EXPECT_EQ(at(1, "claude")->bg, p.row_even);
  EXPECT_EQ(at(2, "claude")->bg, p.row_odd);
}

TEST(Panels, ActivityShowsTheNewestEventsThatFit) {
  // A full log holds far more events than the panel has rows: the latest ones are what matters.
  Snapshot s;
  for (uint32_t pid = 1; pid <= 300; ++pid)
    s.activity.push_back({1700000000000 + pid * 1000ull, ActivityKind::spawn, "codex", pid, "/w"});
  const Drawn d = draw(draw_projects_and_activity, state_with(s), 120, 5);  // three inner rows
  for (int row = 1; row <= 3; ++row) {
    SCOPED_TRACE(row);
    EXPECT_NE(d.rows[row].find("pid " + std::to_string(297 + row) + " "), std::string::npos);
  }
}

Snapshot with_tasks(int n, uint32_t subagents) {
  Snapshot s;
  s.aggregates.subagents = subagents;
  for (int i = 0; i < n; ++i)
    s.sessions.recent_tasks.push_back({"/w/korvo", "korvo",
                                       "task " + std::to_string(i) + " with words that wrap", 0,
                                       i == 0 ? AgentStatus::busy : AgentStatus::completed});
  return s;
}

TEST(Panels, SessionsWrapClampAndScrollbar) {
  // 30 wide: each task line (" ✓ " + 14 + "  " + task) wraps onto a second row.
  UiState st = state_with(with_tasks(3, 1));
  const Drawn d = draw(draw_sessions_panel, st, 30, 6);
  EXPECT_EQ(d.rows[0], "╭ Claude sessions — recent ta╮");
  EXPECT_EQ(d.rows[1], "│ 1 Task subagent in flight  █");
  EXPECT_EQ(d.rows[2], "│ ● korvo           task 0   █");
  EXPECT_EQ(d.rows[3], "│with words that wrap        │");
  EXPECT_EQ(d.rows[4], "│ ✓ korvo           task 1   │");
  // Seven rows in a view of four: a thumb of round(4 × 4 / 7) = 2 cells on the right border.
  const Palette& p = palette();
  EXPECT_EQ(ink(d.buf.cell(29, 1)), ink(p.accent));
  EXPECT_EQ(ink(d.buf.cell(29, 3)), ink(p.track));
  EXPECT_EQ(ink(d.buf.cell(2, 1)), ink(p.spawning, tk::kBold));
  EXPECT_EQ(ink(d.buf.cell(5, 1)), ink(p.muted));
  EXPECT_EQ(ink(d.buf.cell(2, 2)), ink(p.busy, tk::kBold));
  EXPECT_EQ(ink(d.buf.cell(5, 2)), ink(p.heading, tk::kBold));
  EXPECT_EQ(ink(d.buf.cell(20, 2)), ink(p.muted));
  EXPECT_EQ(d.fb.sessions_scroll, 0);

  // Scrolled past the end: the draw brings the view back to the last full page.
  st.sessions_scroll = 500;
  const Drawn end = draw(draw_sessions_panel, st, 30, 6);
  EXPECT_EQ(end.fb.sessions_scroll, 3);
  EXPECT_EQ(end.rows[1], "│ ✓ korvo           task 1   │");
  EXPECT_EQ(end.rows[4], "│with words that wrap        █");

  // Short text: no scrollbar and no scroll; no tasks at all shows the 24-hour line.
  st.snapshot = Snapshot{};
  st.sessions_scroll = 4;
  const Drawn none = draw(draw_sessions_panel, st, 30, 6);
  EXPECT_EQ(none.rows[1], "│  (no tasks in last 24h)    │");
  EXPECT_EQ(none.rows[2], "│                            │");
  EXPECT_EQ(none.fb.sessions_scroll, 0);
}

TEST(Panels, WheelOverTheSessionsPanelScrollsItWithinRange) {
  UiState st = state_with(with_tasks(30, 2));
  // Wide enough that no task wraps: one line each.
  tk::Buffer buf(tk::Rect{0, 0, 200, 50});
  store_feedback(st, draw_frame(buf, st));
  const tk::Rect area = st.sessions_area;
  ASSERT_FALSE(area.empty());
  const std::string first = rtrim(buf.row_text(static_cast<uint16_t>(area.y + 1)));
  EXPECT_NE(first.find(" 2 Task subagents in flight"), std::string::npos) << first;

  auto wheel = [&](bool down) {
    on_event(st, tk::MouseEvent{down ? tk::MouseKind::ScrollDown : tk::MouseKind::ScrollUp,
                                tk::MouseButton::None, static_cast<uint16_t>(area.x + 3),
                                static_cast<uint16_t>(area.y + 2), tk::kModNone});
    buf.reset();
    store_feedback(st, draw_frame(buf, st));
  };
  wheel(true);
  EXPECT_EQ(st.sessions_scroll, 2);
  EXPECT_NE(buf.row_text(static_cast<uint16_t>(area.y + 1)).find("task 1 "), std::string::npos);
  // Far past the end: each draw pulls the scroll back, so one wheel up moves at once.
  for (int i = 0; i < 40; ++i) wheel(true);
  const uint16_t last = st.sessions_scroll;
  EXPECT_EQ(last, 31 - (area.height - 2));
  EXPECT_NE(buf.row_text(static_cast<uint16_t>(area.bottom() - 2)).find("task 29 "),
            std::string::npos);
  wheel(false);
  EXPECT_EQ(st.sessions_scroll, last - 2);
}

}  // namespace
}  // namespace korvo::ui
