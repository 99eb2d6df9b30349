// Frames drawn into a buffer from a hand-built snapshot and state: the header items and
// their conditions, the sort arrow, PAUSED and the note, the footer, the size message, and
// the body layouts by width and game state.
#include "ui/frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "ui/palette.hpp"
#include "tk/tk_check.hpp"

namespace korvo::ui {
namespace {

using tk::test::rows_of;

Snapshot busy_snapshot() {
  Snapshot s;
  s.mem_total = 16ull << 30;
  s.mem_available = 4ull << 30;
  s.aggregates.busy = 2;
  s.aggregates.cost_usd = 1.5;
  s.aggregates.cpu = 12.34;
  s.aggregates.active = 3;
  s.aggregates.waiting = 1;
  s.aggregates.completed = 4;
  s.aggregates.subagents = 5;
  s.aggregates.project_count = 2;
  AgentRecord a;
  a.pid = 10;
  a.label = "claude";
  a.model = "m-priced";
  a.tokens_total = 21500;
  a.tokens_input = 21000;
  a.tokens_cache_read = 20000;
  a.tokens_output = 500;
  AgentRecord b;
  b.pid = 11;
  b.label = "codex";
  b.model = "m-unpriced";
  b.tokens_total = 1000;
  b.tokens_input = 800;
  b.tokens_output = 200;
  b.tokens_cache_read = 100000;
  s.agents = {a, b};
  return s;
}

UiState state_with(Snapshot s) {
  UiOptions o;
  o.prices.insert("m-priced", ModelPrice{3.0, 15.0, std::nullopt});
  UiState st = initial_state(std::move(o));
  st.snapshot = std::move(s);
  return st;
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The header's text without its borders.
std::string header_text(const UiState& st, uint16_t width = 240) {
  tk::Buffer buf(tk::Rect{0, 0, width, 40});
  draw_frame(buf, st);
  std::string row = buf.row_text(1);
  // Drop "│" at both ends.
  row = row.substr(std::string("│").size());
  row = row.substr(0, row.size() - std::string("│").size());
  return rtrim(row);
}

std::string footer_text(const UiState& st) {
  tk::Buffer buf(tk::Rect{0, 0, 240, 40});
  draw_frame(buf, st);
  return rtrim(buf.row_text(39));
}

// Agents that need their user: the header counts the rows that say so, first after the
// version and kept on the narrowest screen; smart sort puts those rows first, by kind and
// longest waiting first; the status panel gives each kind its bar.
TEST(Frame, NeedYouHeaderRowsAndBarsAgree) {
  Snapshot s = busy_snapshot();
  s.now = 1'000'000;
  s.aggregates.waiting = 3;  // untied sessions: no row, so no count of waiting agents
  AgentRecord turn = s.agents[0];
  turn.pid = 12;
  turn.attention = Attention::your_turn;
  turn.attention_since_ms = 1'000'000 - 130'000;
  AgentRecord perm = s.agents[1];
  perm.pid = 13;
  perm.attention = Attention::approval;
  perm.attention_detail = "Bash: rm -rf build";
  perm.attention_since_ms = 990'000;
  s.agents.insert(s.agents.begin(), turn);
  s.agents.push_back(perm);
  UiState st = state_with(s);
  EXPECT_TRUE(header_text(st).starts_with(" korvo v2.5.0   2 need you   2 busy")) << header_text(st);
  // A busy agent whose row asks for approval counts as needing you, not as busy.
  st.snapshot.agents.back().status = AgentStatus::busy;
  EXPECT_TRUE(header_text(st).starts_with(" korvo v2.5.0   2 need you   1 busy")) << header_text(st);
  st.snapshot.agents.back().status = AgentStatus::active;
  EXPECT_NE(header_text(st).find(" 0 waiting "), std::string::npos);
  EXPECT_TRUE(header_text(st, 60).starts_with(" korvo v2.5.0   2 need you")) << header_text(st, 60);

  tk::Buffer buf(tk::Rect{0, 0, 160, 45});
  draw_frame(buf, st);
  std::vector<std::string> badges;
  for (const std::string& row : rows_of(buf)) {
    for (const char* b : {"! PERM", "◌ YOU", "● ACTV"})
      if (row.find(b) != std::string::npos && row.find("claude") + row.find("codex") != 2 * std::string::npos)
        badges.push_back(b);
  }
  ASSERT_GE(badges.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(badges.begin(), badges.begin() + 4),
            (std::vector<std::string>{"! PERM", "◌ YOU", "● ACTV", "● ACTV"}));
  bool words = false, bars = false;
  for (const std::string& row : rows_of(buf)) {
    words = words || row.find("needs approval: Bash: rm -rf") != std::string::npos;
    bars = bars || (row.find("! PERM") != std::string::npos && row.find("█") != std::string::npos);
  }
  EXPECT_TRUE(words);
  EXPECT_TRUE(bars) << "the status panel's approval bar";

}

TEST(Frame, HeaderItemsInOrder) {
  UiState st = state_with(busy_snapshot());
  // Cache saving: 20 000 cached tokens of the priced model at 90 % of $3 per million.
  EXPECT_EQ(
      header_text(st),
      " korvo v2.5.0   2 busy  $1.50 cost  22.5k tokens  12.3% cpu  12.0G/16.0G mem  3 agents "
      " 0 waiting  4 done  5 subagents  2 projects  sort:smart▼  group:on   $0.05 cache-saved");

  st.fresh_tokens = true;
  st.filter = "cla";
  st.grouped = false;
  // Fresh: (21 000 − 20 000) + 500 and (800 − 100 000 → 0) + 200. The filter comes first.
  EXPECT_EQ(header_text(st),
            " korvo v2.5.0  filter:cla   2 busy  $1.50 cost  1.7k tokens·fresh  12.3% cpu "
            " 12.0G/16.0G mem  3 agents  0 waiting  4 done  5 subagents  2 projects  sort:smart▼ "
            " group:off   $0.05 cache-saved");
}

// The text between runs of two or more spaces.
std::vector<std::string> pieces(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t j = line.find("  ", i);
    if (j == std::string::npos) j = line.size();
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

TEST(Frame, NarrowHeaderKeepsStateAndLeavesItemsOutWhole) {
  Snapshot s = busy_snapshot();
  s.note = "2 session files unreadable";
  UiState st = state_with(s);
  st.paused = true;
  st.filter = "cla";
  const std::string wide = header_text(st);
  for (uint16_t width : {200, 120, 80, 60}) {
    SCOPED_TRACE(width);
    const std::string h = header_text(st, width);
    EXPECT_EQ(h.rfind(" korvo v2.5.0   PAUSED  filter:cla  ", 0), 0u) << h;
    if (width >= 80) {
      EXPECT_NE(h.find("ⓘ 2 session files unreadable"), std::string::npos) << h;
    }
    // Whatever else is shown is whole: every piece between double spaces is one of the wide
    // line's pieces.
    const std::vector<std::string> all = pieces(wide);
    for (const std::string& piece : pieces(h))
      EXPECT_NE(std::find(all.begin(), all.end(), piece), all.end()) << piece << "\n" << h;
  }
  // At 80 columns the busy count still fits after the state.
  EXPECT_NE(header_text(st, 80).find(" 2 busy"), std::string::npos) << header_text(st, 80);
}

TEST(Frame, HeaderLeavesOutZeroCostTokensAndSaving) {
  Snapshot s;
  s.mem_total = 1ull << 30;
  s.mem_available = 2ull << 30;  // more available than total: used is 0, not a wrap
  AgentRecord idle;
  idle.model = "m-priced";
  idle.tokens_cache_read = 3000;  // saves $0.0081: under a cent, not shown
  s.agents = {idle};
  UiState st = state_with(s);
  EXPECT_EQ(header_text(st),
            " korvo v2.5.0   0 busy  0.0% cpu  0B/1.0G mem  0 agents  0 waiting  0 done "
            " 0 subagents  0 projects  sort:smart▼  group:on");
}

TEST(Frame, SortArrowFollowsDirectionAndAgentKey) {
  struct Case {
    SortKey key;
    bool descending;
    std::string shown;
  };
  const Case cases[] = {
      {SortKey::Cpu, true, "cpu▼"},       {SortKey::Agent, true, "agent▲"},
      {SortKey::Cpu, false, "cpu▲"},      {SortKey::Agent, false, "agent▼"},
      {SortKey::Tokens, true, "tokens▼"}, {SortKey::Uptime, false, "uptime▲"},
  };
  for (const Case& c : cases) {
    UiState st = state_with(Snapshot{});
    st.sort_key = c.key;
    st.descending = c.descending;
    EXPECT_NE(header_text(st).find(" sort:" + c.shown + "  "), std::string::npos) << c.shown;
    EXPECT_NE(footer_text(st).find("s sort(" + c.shown + ")"), std::string::npos) << c.shown;
  }
}

TEST(Frame, PausedBadgeBeforeTheNote) {
  Snapshot s;
  s.note = "collector thread died — data frozen, press q to quit";
  UiState st = state_with(s);
  st.paused = true;
  std::string h = header_text(st);
  const std::string head =
      " korvo v2.5.0   PAUSED  ⓘ collector thread died — data frozen, press q to quit   0 busy";
  EXPECT_EQ(h.rfind(head, 0), 0u) << h;

  tk::Buffer buf(tk::Rect{0, 0, 240, 40});
  draw_frame(buf, st);
  const Palette& p = palette();
  // One cell for the "│" border, then the header up to the badge.
  const uint16_t x = 1 + static_cast<uint16_t>(tk::text_width(h.substr(0, h.find(" PAUSED "))));
  for (uint16_t i = 0; i < 8; ++i) {
    const tk::Cell* c = buf.cell(x + i, 1);
    EXPECT_EQ(c->fg, tk::kBlack) << i;
    EXPECT_EQ(c->bg, p.waiting) << i;
    EXPECT_TRUE(c->mods & tk::kBold) << i;
  }
  EXPECT_EQ(buf.cell(x + 8, 1)->bg, tk::kReset);
  EXPECT_EQ(buf.cell(x + 9, 1)->fg, p.muted);
}

TEST(Frame, FooterShowsEveryToggle) {
  UiState st = state_with(Snapshot{});
  EXPECT_EQ(
      footer_text(st),
      "  q quit · ? help · s sort(smart▼) · S rev · x tok(cumulative) · g group(on) · "
      "t tree(off) · C compact(off) · / filter · K kill · p pause · ↑↓ select · Enter detail");
  st.sort_key = SortKey::Mem;
  st.fresh_tokens = true;
  st.grouped = false;
  st.tree = true;
  st.compact = true;
  st.paused = true;
  EXPECT_EQ(footer_text(st),
            "  q quit · ? help · s sort(mem▼) · S rev · x tok(fresh) · g group(off) · "
            "t tree(on) · C compact(on) · / filter · K kill · p resume · ↑↓ select · Enter detail");
  tk::Buffer buf(tk::Rect{0, 0, 240, 40});
  draw_frame(buf, st);
  EXPECT_EQ(buf.cell(2, 39)->fg, palette().muted);
}

TEST(Frame, TooSmallShowsOnlyTheSizeMessage) {
  struct Case {
    uint16_t w, h;
  };
  for (Case c : {Case{59, 40}, Case{120, 15}, Case{10, 3}}) {
    UiState st = state_with(busy_snapshot());
    st.row_map = {{5, 10}};
    tk::Buffer buf(tk::Rect{0, 0, c.w, c.h});
    FrameFeedback fb = draw_frame(buf, st);
    const std::string size = std::to_string(c.w) + "×" + std::to_string(c.h);
    std::string all;
    for (const std::string& r : rows_of(buf)) all += rtrim(r) + "\n";
    if (c.w >= 45) {
      EXPECT_EQ(all.substr(0, all.find("\n\n") + 1),
                "  korvo needs at least 60×16 (have " + size +
                    ").\n"
                    "  Resize the terminal or use `korvo --once`.\n")
          << all;
      EXPECT_EQ(buf.cell(2, 0)->fg, palette().muted);
    }
    EXPECT_EQ(all.find("korvo v"), std::string::npos) << all;
    EXPECT_TRUE(fb.row_map.empty()) << "no click may pick a row that is not shown";
  }
  tk::Buffer ok(tk::Rect{0, 0, 60, 16});
  draw_frame(ok, state_with(Snapshot{}));
  EXPECT_EQ(ok.row_text(0).substr(0, 3), "╭");
}

bool shows(const tk::Buffer& buf, const std::string& text) {
  for (const std::string& r : rows_of(buf))
    if (r.find(text) != std::string::npos) return true;
  return false;
}

TEST(Frame, ChartsFromOneHundredColumns) {
  for (uint16_t w : {99, 100}) {
    SCOPED_TRACE(w);
    UiState st = state_with(busy_snapshot());
    tk::Buffer buf(tk::Rect{0, 0, w, 60});
    FrameFeedback fb = draw_frame(buf, st);
    const bool charts = w >= 100;
    EXPECT_EQ(shows(buf, "╭ Agents ▸ charts hidden — need ≥100 cols ─"), !charts);
    // At 100 columns the chart column is at its narrowest: titles show their start.
    for (const char* title : {"╭ CPU ", "╭ Memory by agent ", "╭ Tokens ", "╭ Status dist",
                              "╭ Claude sessions"})
      EXPECT_EQ(shows(buf, title), charts) << title;
    EXPECT_TRUE(shows(buf, "╭ Projects ─"));
    EXPECT_TRUE(shows(buf, "╭ Activity ─"));
    if (charts) {
      // Right column: what the table leaves, at least 20 cells; rows 3 + 10 + 10 + 8 + 8 down,
      // to the footer.
      EXPECT_EQ(fb.sessions_area, (tk::Rect{80, 39, 20, 20}));
    } else {
      EXPECT_EQ(fb.sessions_area, tk::Rect{});
    }
  }
}

TEST(Frame, EveryPanelHasRowsAndTheActivityTextItsWidthAt120x40) {
  UiState st = state_with(busy_snapshot());
  tk::Buffer buf(tk::Rect{0, 0, 120, 40});
  FrameFeedback fb = draw_frame(buf, st);
  // The sessions panel keeps its minimum of six rows, taken from the panels above it.
  EXPECT_GE(fb.sessions_area.height, 6);
  EXPECT_EQ(fb.sessions_area.bottom(), 39);
  for (const char* title : {"╭ CPU ", "╭ Memory by agent ", "╭ Tokens ", "╭ Status dist",
                            "╭ Claude sessions"})
    EXPECT_TRUE(shows(buf, title)) << title;
  // The activity column runs from its title to the table's border: at least 30 cells.
  const std::vector<std::string> rows = rows_of(buf);
  const std::string& titles = rows[4];
  const size_t doing = titles.find("DOING");
  ASSERT_NE(doing, std::string::npos) << titles;
  const size_t start = tk::text_width(titles.substr(0, doing));
  const size_t border = tk::text_width(titles.substr(0, titles.find("│", doing)));
  EXPECT_GE(border - start, 30u) << titles;
  // At 200 columns the split is the usual 58 %.
  tk::Buffer wide(tk::Rect{0, 0, 200, 60});
  FrameFeedback wfb = draw_frame(wide, st);
  EXPECT_EQ(wfb.sessions_area.x, 116);
}

TEST(Frame, GameTakesItsPlaceInEveryLayout) {
  struct Case {
    uint16_t w;
    bool zoom;
    std::vector<const char*> shown, hidden;
  };
  const Case cases[] = {
      {120,
       false,
       {"╭ Agents ─", "╭ CPU ", "╭ Tokens ", "╭ korvo:dodge — score 0 ", "╭ Projects ─"},
       {"╭ Status distribution ", "╭ Claude sessions"}},
      {80, false, {"╭ Agents ▸", "╭ korvo:dodge — score 0 "}, {"╭ Projects ─", "╭ CPU "}},
      {120, true, {"╭ korvo:dodge — score 0 "}, {"╭ Agents ", "╭ CPU ", "╭ Projects ─"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + (c.zoom ? " zoomed" : ""));
    UiState st = state_with(busy_snapshot());
    st.game = start_game();
    st.game->zoom = c.zoom;
    st.visible_pids = {10, 11};
    st.row_map = {{4, 10}, {5, 11}};
    st.sessions_area = tk::Rect{1, 2, 3, 4};
    tk::Buffer buf(tk::Rect{0, 0, c.w, 50});
    FrameFeedback fb = draw_frame(buf, st);
    for (const char* t : c.shown) EXPECT_TRUE(shows(buf, t)) << t;
    for (const char* t : c.hidden) EXPECT_FALSE(shows(buf, t)) << t;
    EXPECT_EQ(fb.sessions_area, tk::Rect{});
    EXPECT_TRUE(fb.game_field.has_value());
    // Zoomed, nothing under the game may be selected or clicked.
    EXPECT_EQ(fb.row_map.empty(), c.zoom);
    EXPECT_EQ(fb.visible_pids.empty(), c.zoom);
    store_feedback(st, std::move(fb));
    EXPECT_GT(st.game->width, 0);
  }
}

TEST(Frame, FeedbackIsStoredBack) {
  UiState st = state_with(busy_snapshot());
  st.game = start_game();
  st.detail_open = true;
  st.popup_filter_editing = true;
  FrameFeedback fb = FrameFeedback::from(st);
  fb.visible_pids = {11, 10};
  fb.row_map = {{4, 11}};
  fb.selected_pid = 11;
  fb.detail_open = false;  // the selected agent went away
  fb.section_starts = {3, 9};
  fb.popup_line_count = 40;
  fb.popup_scroll = 12;
  fb.remember_scroll = std::make_pair(11u, uint16_t{12});
  fb.sessions_area = tk::Rect{1, 2, 3, 4};
  fb.sessions_scroll = 5;
  fb.game_field = tk::Size{70, 20};
  store_feedback(st, std::move(fb));
  EXPECT_EQ(st.visible_pids, (std::vector<uint32_t>{11, 10}));
  EXPECT_EQ(st.row_map, (std::vector<RowMapEntry>{{4, 11}}));
  EXPECT_EQ(st.selected_pid, 11u);
  EXPECT_FALSE(st.detail_open);
  EXPECT_FALSE(st.popup_filter_editing) << "no filter may be edited in a popup that closed";
  EXPECT_EQ(st.section_starts, (std::vector<uint16_t>{3, 9}));
  EXPECT_EQ(st.popup_line_count, 40);
  EXPECT_EQ(st.popup_scroll, 12);
  EXPECT_EQ(st.remembered_scroll.at(11), 12);
  EXPECT_EQ(st.sessions_area, (tk::Rect{1, 2, 3, 4}));
  EXPECT_EQ(st.sessions_scroll, 5);
  EXPECT_EQ(st.game->width, 70);
  EXPECT_EQ(st.game->height, 20);
}

TEST(Frame, HeaderColours) {
  UiState st = state_with(busy_snapshot());
  tk::Buffer buf(tk::Rect{0, 0, 240, 40});
  draw_frame(buf, st);
  const Palette& p = palette();
  EXPECT_EQ(buf.cell(0, 0)->fg, p.accent);  // the border
  EXPECT_EQ(buf.cell(2, 1)->fg, p.accent);  // "korvo"
  EXPECT_TRUE(buf.cell(2, 1)->mods & tk::kBold);
  EXPECT_EQ(buf.cell(9, 1)->fg, p.muted);  // "v2.5.0"
  EXPECT_EQ(buf.cell(17, 1)->fg, p.busy);  // the busy count
  EXPECT_TRUE(buf.cell(17, 1)->mods & tk::kBold);
  EXPECT_EQ(buf.cell(19, 1)->fg, p.muted);    // "busy"
  EXPECT_EQ(buf.cell(26, 1)->fg, p.waiting);  // the cost
}

}  // namespace
}  // namespace korvo::ui
