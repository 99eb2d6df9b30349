// The agents table drawn into a buffer: the columns of an agent line cell by cell, the
// order that filter, sort, direction and grouping give, tree lines, narrow mode, the empty
// texts, and what the draw hands back (visible pids, row map, selection upkeep).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/frame.hpp"
#include "ui/palette.hpp"
#include "ui/panels/panels.hpp"
#include "tk/tk_check.hpp"

namespace korvo::ui {
namespace {

AgentRecord agent(uint32_t pid, std::string label, std::string project, double cpu = 0) {
  AgentRecord a;
  a.pid = pid;
  a.label = std::move(label);
  a.project = std::move(project);
  a.cwd = "/home/u/" + a.project;
  a.cmdline = a.label + " --run";
  a.cpu = cpu;
  a.status = AgentStatus::idle;
  return a;
}

UiState state_of(std::vector<AgentRecord> agents) {
  UiState st = initial_state(UiOptions{});
  st.snapshot.now = 1'800'000'000'000;
  st.snapshot.agents = std::move(agents);
  return st;
}

struct Drawn {
  tk::Buffer buf;
  FrameFeedback fb;
};

// The table alone, in a w×h area at the top left of a screen `screen` columns wide.
Drawn draw_table(const UiState& st, uint16_t w = 120, uint16_t h = 20, uint16_t screen = 200) {
  Drawn d{tk::Buffer(tk::Rect{0, 0, screen, h}), FrameFeedback::from(st)};
  draw_agents_table(d.buf, tk::Rect{0, 0, w, h}, st, d.fb);
  return d;
}

// Cells x0 … x1 - 1 of row y as text, trailing blanks dropped.
std::string cells(const tk::Buffer& b, uint16_t y, uint16_t x0, uint16_t x1) {
  std::string out = tk::test::cells_text(b, y, x0, x1);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The inner cells of row y of a table w wide.
std::string row(const Drawn& d, uint16_t y, uint16_t w = 120) {
  return cells(d.buf, y, 1, static_cast<uint16_t>(w - 1));
}

TEST(AgentsTable, AgentLineColumns) {
  AgentRecord a = agent(4242, "claude", "korvo", 62.34);
  a.status = AgentStatus::busy;
  a.dangerous = true;
  a.rss = 300ull << 20;
  a.uptime_sec = 3725;
  a.subagents = 120;
  a.tokens_total = 268'900;  // "268.9k": five cells keep the unit and drop a digit
  a.cost_usd = 12.34;
  a.current_tool = "Bash";
  a.current_task = "run the tests";
  AgentRecord w = agent(0x1012345, "very-long-label", "korvo", 0.4);
  w.host = "wsl:Ubuntu";
  w.status = AgentStatus::waiting;
  UiState st = state_of({a, w});
  st.grouped = false;
  Drawn d = draw_table(st);
  // The title row names each column over its cells: left-aligned titles start where their
  // cells do, right-aligned ones end where theirs do.
  EXPECT_EQ(row(d, 1),
            "STATUS  AGENT         PID  CPU%        MEM     UP SUB   TOK    COST DOING");
  EXPECT_EQ(row(d, 2),
            "● BUSY ▍claude       4242  62.3 ██··  300M  1h02m +99  269k  $12.34 Bash: run the tests");
  // WSL pids: the low 24 bits after a "w"; labels past 9 cells end in "…"; no cost, no cell.
  EXPECT_EQ(row(d, 3),
            "◌ WAIT  very-lon…  w74565   0.4 ····    0B     0s                   (awaiting input)");

  const Palette& p = palette();
  auto at = [&](uint16_t x, uint16_t y) { return d.buf.cell(static_cast<uint16_t>(x + 1), y); };
  EXPECT_EQ(at(8, 1)->fg, p.muted);  // titles: muted, bold; the sorted one in accent
  EXPECT_TRUE(at(8, 1)->mods & tk::kBold);
  EXPECT_EQ(at(0, 1)->fg, p.accent);
  EXPECT_EQ(at(0, 2)->fg, p.busy);
  EXPECT_TRUE(at(0, 2)->mods & tk::kBold);
  EXPECT_EQ(at(7, 2)->fg, p.alert);   // the dangerous marker
  EXPECT_EQ(at(8, 2)->fg, p.agent6);  // claude
  EXPECT_EQ(at(28, 2)->fg, p.hot);    // 62.3
  EXPECT_EQ(at(33, 2)->fg, p.hot);    // the bar's filled cells
  EXPECT_EQ(at(34, 2)->fg, p.track);  // and its empty ones
  EXPECT_EQ(at(38, 2)->fg, p.mem);
  EXPECT_EQ(at(50, 2)->fg, p.spawning);  // +99
  EXPECT_EQ(at(55, 2)->fg, p.tokens);
  EXPECT_EQ(at(61, 2)->fg, p.waiting);   // the cost
  EXPECT_EQ(at(68, 2)->fg, p.spawning);  // the tool
  EXPECT_EQ(at(19, 3)->fg, p.tokens);    // the "w" marker
  EXPECT_EQ(at(28, 3)->fg, p.muted);     // below 1 %
  // The selected agent (the first) is highlighted across the row, the next is zebra.
  EXPECT_EQ(at(0, 2)->bg, p.selection);
  EXPECT_EQ(at(100, 2)->bg, p.selection);
  EXPECT_TRUE(at(100, 2)->mods & tk::kBold);
  EXPECT_EQ(at(100, 3)->bg, p.row_odd);
}

TEST(AgentsTable, ActivityTextByWhatIsKnown) {
  struct Case {
    const char* name;
    AgentRecord a;
    std::string shown;
  };
  AgentRecord tool = agent(1, "claude", "p");
  tool.current_tool = "Edit";
  AgentRecord task = agent(2, "claude", "p");
  task.current_task = std::string(100, 'x');
  AgentRecord idle = agent(3, "claude", "p");
  idle.session_age_ms = 125'000;
  AgentRecord waiting = agent(4, "claude", "p");
  waiting.status = AgentStatus::waiting;
  AgentRecord done = agent(5, "claude", "p");
  done.status = AgentStatus::completed;
  AgentRecord other = agent(6, "claude", "p");
  other.status = AgentStatus::active;
  other.cmdline = "claude \x1b[31m--red";
  const Case cases[] = {
      {"tool without task", tool, "Edit"},
      {"task fitted to 70 cells", task, std::string(69, 'x') + "…"},
      {"idle with a session age", idle, "(idle 2m05s)"},
      {"waiting", waiting, "(awaiting input)"},
      {"completed", done, "(session ended)"},
      {"the command line, cleaned for the terminal", other, "claude --red"},
  };
  for (const Case& c : cases) {
    UiState st = state_of({c.a});
    Drawn d = draw_table(st, 200, 6);
    // The activity text starts at inner column 68 with every column shown.
    EXPECT_EQ(cells(d.buf, 3, 69, 199), c.shown) << c.name << ": " << row(d, 3, 200);
  }
}

// Pids in table order for a state changed by `tweak`.
std::vector<uint32_t> order(std::vector<AgentRecord> agents, void (*tweak)(UiState&)) {
  UiState st = state_of(std::move(agents));
  tweak(st);
  return draw_table(st, 120, 30).fb.visible_pids;
}

TEST(AgentsTable, FilterSortDirectionAndGroups) {
  AgentRecord aider = agent(1234, "aider", "beta", 5);
  AgentRecord claude = agent(12345, "claude", "alpha", 80);
  AgentRecord codex = agent(77, "codex", "alpha", 5);
  codex.cwd = "/home/u/ÉTÉ";
  const std::vector<AgentRecord> all = {aider, claude, codex};
  struct Case {
    const char* name;
    void (*tweak)(UiState&);
    std::vector<uint32_t> pids;
  };
  const Case cases[] = {
      {"capitals match lower case", [](UiState& s) { s.filter = "CLAUDE"; }, {12345}},
      {"full Unicode lowercasing", [](UiState& s) { s.filter = "été"; }, {77}},
      {"a pid matches exactly, not by prefix", [](UiState& s) { s.filter = "1234"; }, {1234}},
      {"cpu, largest first; equal cpu keeps the snapshot order",
       [](UiState& s) {
         s.grouped = false;
         s.sort_key = SortKey::Cpu;
       },
       {12345, 1234, 77}},
      {"cpu turned around, ties included",
       [](UiState& s) {
         s.grouped = false;
         s.sort_key = SortKey::Cpu;
         s.descending = false;
       },
       {77, 1234, 12345}},
      {"agent ascending",
       [](UiState& s) {
         s.grouped = false;
         s.sort_key = SortKey::Agent;
       },
       {1234, 12345, 77}},
      {"agent turned around",
       [](UiState& s) {
         s.grouped = false;
         s.sort_key = SortKey::Agent;
         s.descending = false;
       },
       {77, 12345, 1234}},
      {"grouped, equal first status: project names in order", [](UiState&) {}, {12345, 77, 1234}},
      {"grouped by summed cpu", [](UiState& s) { s.sort_key = SortKey::Cpu; }, {12345, 77, 1234}},
      {"groups turned around", [](UiState& s) { s.descending = false; }, {1234, 77, 12345}},
  };
  for (const Case& c : cases) EXPECT_EQ(order(all, c.tweak), c.pids) << c.name;

  // Smart grouping: a project whose first agent is busy comes before an idle one.
  AgentRecord busy = agent(9, "claude", "zeta");
  busy.status = AgentStatus::busy;
  EXPECT_EQ(order({aider, busy}, [](UiState&) {}), (std::vector<uint32_t>{9, 1234}));
}

TEST(AgentsTable, GroupLinesAndTreeLines) {
  AgentRecord a = agent(10, "claude", "korvo", 12.5);
  a.rss = 1ull << 30;
  a.subagents = 3;
  a.tokens_total = 1500;
  for (uint32_t i = 0; i < 7; ++i) a.children.push_back(ChildProcess{100 + i, "node"});
  AgentRecord b = agent(11, "codex", "korvo", 1.0);
  b.children = {ChildProcess{200, "bash"}};
  AgentRecord c = agent(12, "aider", "other");
  UiState st = state_of({a, b, c});
  st.tree = true;
  st.selected_pid = 12;
  Drawn d = draw_table(st, 120, 16);
  std::vector<std::string> rows;
  for (uint16_t y = 2; y < 14; ++y) rows.push_back(row(d, y));
  EXPECT_EQ(rows[0], "● korvo  2 agents · 13.5% cpu · 1.0G mem  +3 sub  1.5k tok");
  EXPECT_EQ(rows[2], "    ├─ node (100)");
  EXPECT_EQ(rows[5], "    ├─ node (103)");
  EXPECT_EQ(rows[6], "    └─ node (104)");
  EXPECT_EQ(rows[8], "    └─ bash (200)");
  EXPECT_EQ(rows[9], "● other  1 agent · 0.0% cpu · 0B mem");
  EXPECT_EQ(d.fb.visible_pids, (std::vector<uint32_t>{10, 11, 12}));
  // Agent lines are rows 3, 9 and 12 on screen (under the title row); tree lines are not in
  // the row map.
  EXPECT_EQ(d.fb.row_map, (std::vector<RowMapEntry>{{3, 10}, {9, 11}, {12, 12}}));
  EXPECT_EQ(d.fb.table.selected, 10u);
  // Every line of a group shares its background; the next group has the other one.
  const Palette& p = palette();
  EXPECT_EQ(d.buf.cell(5, 2)->bg, p.row_even);
  EXPECT_EQ(d.buf.cell(5, 8)->bg, p.row_even);
  EXPECT_EQ(d.buf.cell(5, 11)->bg, p.row_odd);
  EXPECT_EQ(d.buf.cell(5, 12)->bg, p.selection);
  EXPECT_EQ(d.buf.cell(8, 4)->fg, p.muted);
}

TEST(AgentsTable, NarrowModeShowsPidCpuMemoryAndMarkerOnly) {
  AgentRecord a = agent(4242, "claude", "korvo", 20);
  a.rss = 5ull << 20;
  a.uptime_sec = 60;
  a.tokens_total = 100;
  a.dangerous = true;
  // The pid stays: two agents of one kind in one project would otherwise look the same.
  const std::string narrow = "○ IDLE ▍claude       4242  20.0 █···  5.0M claude --run";
  struct Case {
    const char* name;
    uint16_t screen;
    bool compact;
    uint8_t mask;
    std::string shown;
  };
  const Case cases[] = {
      {"79 columns", 79, false, kAllColumns, narrow},
      {"79 columns, mask ignored", 79, false, 0, narrow},
      {"compact", 200, true, kAllColumns, narrow},
      {"80 columns, pid, tokens and cost hidden", 80, false, 0xFF & ~1 & ~32 & ~128,
       "○ IDLE ▍claude     20.0 █···  5.0M  1m00s     claude --run"},
  };
  for (const Case& c : cases) {
    UiState st = state_of({a});
    st.compact = c.compact;
    st.column_mask = c.mask;
    Drawn d = draw_table(st, c.screen, 8, c.screen);
    EXPECT_EQ(row(d, 3, c.screen), c.shown) << c.name;
    // The title row follows the shown columns.
    EXPECT_EQ(row(d, 1, c.screen).find("PID") != std::string::npos, c.mask != 0xFF - 1 - 32 - 128)
        << c.name;
  }
}

TEST(AgentsTable, EmptyTextsAndTitle) {
  UiState none = state_of({});
  Drawn d = draw_table(none, 99, 6, 99);
  EXPECT_EQ(row(d, 1, 99),
            "  (no agents detected — try `korvo --list-builtins` or set $KORVO_MATCH)");
  EXPECT_EQ(d.buf.row_text(0).find("╭ Agents ▸ charts hidden — need ≥100 cols ─"), 0u);
  EXPECT_FALSE(d.fb.selected_pid);
  EXPECT_TRUE(d.fb.row_map.empty());

  UiState filtered = state_of({agent(1, "claude", "p")});
  filtered.filter = "zzz";
  Drawn f = draw_table(filtered, 100, 6, 100);
  EXPECT_EQ(row(f, 1, 100), "  (no agents match \"zzz\" — Esc to clear)");
  EXPECT_EQ(f.buf.row_text(0).find("╭ Agents ──"), 0u);
  EXPECT_EQ(f.buf.cell(3, 1)->fg, palette().muted);
}

TEST(AgentsTable, SelectionUpkeep) {
  struct Case {
    const char* name;
    std::optional<uint32_t> selected;
    bool detail_open;
    std::optional<uint32_t> want;
    bool want_open;
  };
  const Case cases[] = {
      {"nothing selected: the first row", std::nullopt, false, 1, false},
      {"a shown agent stays selected with its popup", 2, true, 2, true},
      {"a vanished agent closes its popup", 99, true, 1, false},
  };
  for (const Case& c : cases) {
    UiState st = state_of({agent(1, "claude", "p"), agent(2, "codex", "p")});
    st.grouped = false;
    st.selected_pid = c.selected;
    st.detail_open = c.detail_open;
    Drawn d = draw_table(st);
    EXPECT_EQ(d.fb.selected_pid, c.want) << c.name;
    EXPECT_EQ(d.fb.detail_open, c.want_open) << c.name;
  }
  // Before the first snapshot arrives, a pid from the command line keeps its popup.
  UiOptions o;
  o.pid = 77;
  UiState waiting = initial_state(o);
  Drawn w = draw_table(waiting);
  EXPECT_EQ(w.fb.selected_pid, 77u);
  EXPECT_TRUE(w.fb.detail_open);
}

TEST(AgentsTable, RowMapFollowsTheScrollThatKeepsTheSelectionInView) {
  std::vector<AgentRecord> many;
  for (uint32_t i = 0; i < 40; ++i) many.push_back(agent(100 + i, "claude", "p"));
  UiState st = state_of(many);
  st.grouped = false;
  st.selected_pid = 130;  // line 30, below a 10-row view
  // Ten inner rows: the title, eight agents, and the line that counts the agents below.
  Drawn d = draw_table(st, 120, 12);
  EXPECT_EQ(d.fb.table.offset, 23u);
  ASSERT_EQ(d.fb.row_map.size(), 8u);
  EXPECT_EQ(d.fb.row_map.front(), (RowMapEntry{2, 123}));
  EXPECT_EQ(d.fb.row_map.back(), (RowMapEntry{9, 130}));
  EXPECT_EQ(d.buf.cell(5, 9)->bg, palette().selection);
  EXPECT_EQ(row(d, 10), " … 9 more — PgDn");
  EXPECT_EQ(d.buf.cell(3, 10)->fg, palette().muted);

  // At the end of the list nothing is below: the last row is an agent again.
  st.selected_pid = 139;
  Drawn end = draw_table(st, 120, 12);
  ASSERT_EQ(end.fb.row_map.size(), 9u);
  EXPECT_EQ(end.fb.row_map.back(), (RowMapEntry{10, 139}));
  EXPECT_EQ(row(end, 10).find("more"), std::string::npos);
}

}  // namespace
}  // namespace korvo::ui
