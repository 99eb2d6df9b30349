// The popup layer drawn into a buffer through the whole frame: the detail popup's
// geometry, body, filter, sections, scroll and tail; the help text and its scrolling; the
// kill dialog for a present and a vanished agent; which overlay wins; the filter bar.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "ui/frame.hpp"
#include "ui/palette.hpp"
#include "util/utf8.hpp"
#include "ui/popups/popups.hpp"
#include "tk/tk_check.hpp"

namespace korvo::ui {
namespace {

using tk::test::cells_text;
using tk::test::rows_of;

constexpr uint64_t kNow = 1'800'000'000'000;

AgentRecord claude_agent() {
  AgentRecord a;
  a.pid = 4242;
  a.label = "claude";
  a.project = "korvo";
  a.status = AgentStatus::busy;
  a.cwd = "/home/u/korvo";
  a.exe = "/usr/bin/node";
  a.cmdline = "claude --resume";
  a.session_id = "sess-1";
  return a;
}

UiState state_with(AgentRecord a) {
  UiState st = initial_state(UiOptions{});
  st.snapshot.now = kNow;
  st.snapshot.agents = {std::move(a)};
  st.selected_pid = st.snapshot.agents.front().pid;
  return st;
}

std::vector<std::string> plain(const std::vector<tk::Line>& lines) {
  std::vector<std::string> out;
  for (const tk::Line& l : lines) out.push_back(l.plain());
  return out;
}

bool shows(const tk::Buffer& buf, const std::string& text) {
  for (const std::string& r : rows_of(buf))
    if (r.find(text) != std::string::npos) return true;
  return false;
}

// The detail popup over a w×h frame, the feedback stored back like the loop does.
tk::Buffer draw(UiState& st, uint16_t w, uint16_t h) {
  tk::Buffer buf(tk::Rect{0, 0, w, h});
  store_feedback(st, draw_frame(buf, st));
  return buf;
}

TEST(DetailPopup, GeometryOnSmallScreens) {
  struct Case {
    uint16_t W, H, x, y, w, h;
  };
  for (Case c : {Case{80, 24, 8, 1, 64, 21}, Case{60, 16, 1, 1, 58, 14}}) {
    UiState st = state_with(claude_agent());
    st.detail_open = true;
    st.live_tail = false;
    tk::Buffer buf = draw(st, c.W, c.H);
    const uint16_t r = c.x + c.w - 1, b = c.y + c.h - 1;
    EXPECT_EQ(buf.cell(c.x, c.y)->symbol, "╭") << c.W;
    EXPECT_EQ(buf.cell(r, c.y)->symbol, "╮") << c.W;
    EXPECT_EQ(buf.cell(c.x, b)->symbol, "╰") << c.W;
    EXPECT_EQ(buf.cell(r, b)->symbol, "╯") << c.W;
    EXPECT_EQ(buf.cell(c.x + 1, c.y + 1)->symbol, "m") << "the body starts with model";
    EXPECT_NE(buf.row_text(c.y).find("╭ ● BUSY claude pid 4242 · korvo ─"), std::string::npos)
        << buf.row_text(c.y);
  }
}

TEST(DetailPopup, BodyLinesInOrderWithTheirConditions) {
  AgentRecord a = claude_agent();
  a.model.reset();
  a.uptime_sec = 120;
  a.session_started_ms = kNow - 720'000;  // 10 minutes before the process started
  a.cost_basis = "local";
  a.tokens_total = 1750;
  a.tokens_input = 1000;
  a.tokens_output = 750;
  a.tokens_cache_read = 750;
  a.context_used = 95'000;
  a.context_limit = 100'000;
  a.threads = 12;
  a.state = "S";
  a.ppid = 1;
  a.ppid_name = "zsh";
  a.subagents = 2;
  a.in_flight_subagents = {"explore the repo", "write tests"};
  a.tool_counts = {{"Bash", 4}, {"Edit", 2}};
  a.children = {ChildProcess{77, "node"}};
  for (int i = 0; i < 70; ++i) a.recent_activity.push_back("→ step " + std::to_string(i));
  for (int i = 0; i < 20; ++i) a.writing_files.push_back("/f" + std::to_string(i));
  UiState st = state_with(a);
  const std::vector<std::string> lines = plain(detail_lines(a, st, 100));

  std::vector<std::string> labels;
  for (const std::string& l : lines) {
    std::string label = l.substr(0, 10);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    if (!label.empty()) labels.push_back(label);
  }
  labels.resize(18);
  EXPECT_EQ(labels, (std::vector<std::string>{"model", "cpu", "memory", "uptime", "threads",
                                              "tokens", "cost", "cache", "context", "skills",
                                              "plugins", "subagents", "session", "tools", "bin",
                                              "cwd", "cmd", "writing"}));
  auto line = [&](std::string_view label) {
    for (const std::string& l : lines)
      if (l.starts_with(label)) return l;
    return std::string();
  };
  EXPECT_EQ(line("model "), "model     (unknown)");
  EXPECT_EQ(line("uptime "), "uptime    2m00s  ·  session 12m00s (resumed)");
  EXPECT_EQ(line("threads "), "threads   12  state S  ppid 1 (zsh)");
  EXPECT_EQ(line("cost "), "cost      local  no API cost — model runs on this machine");
  EXPECT_EQ(line("cache "), "cache     75% hit  (750 of 1.0k input tok cached)");
  EXPECT_EQ(line("context "), "context   " + [] {
              std::string bar;
              for (int i = 0; i < 23; ++i) bar += "█";
              return bar + "░";
            }() + " 95% (95.0k / 100.0k tok)  · approaching auto-compaction");
  EXPECT_EQ(line("tools "), "tools     Bash 4 · Edit 2");
  EXPECT_EQ(line("writing "), "writing   20 files");
  EXPECT_EQ(line("children "), "children  1 spawned  node (77)");

  // 15 of 20 written files; the newest 50 of 70 activity entries, oldest first.
  size_t files = 0, steps = 0;
  for (const std::string& l : lines) {
    files += l.starts_with("    /f");
    steps += l.starts_with("  → step ");
  }
  EXPECT_EQ(files, 15u);
  EXPECT_EQ(steps, 50u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  → step 20"), lines.end());
  EXPECT_EQ(lines.back(), "  / filter · y copy · PgUp/PgDn page");
}

TEST(DetailPopup, PreviewFallbackByAgentType) {
  struct Case {
    const char* label;
    bool session;
    const char* text;
  };
  const Case cases[] = {
      {"claude", false,
       "  (no Claude session found for this cwd — `ls ~/.claude/projects/` to inspect)"},
      {"codex", true, "  (no recent activity in this session)"},
      {"gemini", true, "  (no session found)"},
      {"aider", false, "  (no .aider.chat.history.md in this cwd yet)"},
      {"cursor-agent", true, "  (no transcript reader for this agent type — see /proc fields above)"},
  };
  for (const Case& c : cases) {
    AgentRecord a = claude_agent();
    a.label = c.label;
    if (!c.session) a.session_id.reset();
    const std::vector<std::string> lines = plain(detail_lines(a, state_with(a), 100));
    auto header = std::find_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.starts_with("  ─ Live preview ─"); });
    ASSERT_NE(header, lines.end()) << c.label;
    EXPECT_EQ(*(header + 1), c.text) << c.label;
  }
}

TEST(DetailPopup, FilterSectionsScrollAndTail) {
  AgentRecord a = claude_agent();
  a.net_established = 2;
  // Long values above the sections wrap on a narrow popup.
  a.tool_counts = {{std::string(150, 'T'), 1}};
  for (int i = 0; i < 40; ++i) a.recent_activity.push_back("← line " + std::to_string(i));
  UiState st = state_with(a);
  st.detail_open = true;

  // Live tail follows the end and shows the badge on the top border.
  tk::Buffer tail = draw(st, 80, 24);
  const uint16_t inner = 19;
  ASSERT_GT(st.popup_line_count, inner);
  EXPECT_EQ(st.popup_scroll, st.popup_line_count - inner);
  EXPECT_EQ(st.remembered_scroll.at(4242), st.popup_scroll);
  EXPECT_EQ(cells_text(tail, 1, 65, 71), " TAIL ");
  EXPECT_EQ(tail.cell(66, 1)->bg, palette().active);
  EXPECT_EQ(tail.cell(71, 20)->symbol, "█") << "the scrollbar's thumb sits at the end";
  EXPECT_EQ(tail.cell(71, 2)->symbol, "│");
  EXPECT_TRUE(shows(tail, "  ← line 39"));

  // Each section start is the wrapped row its header is drawn on.
  ASSERT_EQ(st.section_starts.size(), 2u);
  const std::vector<uint16_t> starts = st.section_starts;
  for (uint16_t start : starts) {
    st.live_tail = false;
    st.popup_scroll = start;
    tk::Buffer b = draw(st, 80, 24);
    EXPECT_EQ(cells_text(b, 2, 9, 13), "  ─ ") << start;
    EXPECT_FALSE(shows(b, " TAIL "));
  }
  st.popup_scroll = 65535;
  draw(st, 80, 24);
  EXPECT_EQ(st.popup_scroll, st.popup_line_count - inner) << "a scroll past the end is cut";

  // A filter that matches nothing: empty body, no sections, no lines.
  st.popup_filter = "zzz";
  tk::Buffer none = draw(st, 80, 24);
  EXPECT_EQ(st.popup_line_count, 0);
  EXPECT_TRUE(st.section_starts.empty());
  EXPECT_EQ(st.popup_scroll, 0);
  EXPECT_TRUE(shows(none, "│ /  zzz  Enter accept · Esc clear"));
  // Case is ignored; the filter bar shows a cursor while the filter is edited.
  st.popup_filter = "LIVE PREV";
  st.popup_filter_editing = true;
  tk::Buffer one = draw(st, 80, 24);
  EXPECT_EQ(st.section_starts, (std::vector<uint16_t>{0}));
  EXPECT_TRUE(shows(one, "│  ─ Live preview ───"));
  EXPECT_TRUE(shows(one, "│ /  LIVE PREV█  Enter accept · Esc clear"));
}

// Code points of a line: one cell each in the help text.
std::u32string to_u32(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) out.push_back(decode_utf8(s, i));
  return out;
}

TEST(HelpPopup, KeysAndDescriptionsInTwoColumnsAtEveryWidth) {
  for (uint16_t width : {76, 56, 40}) {
    SCOPED_TRACE(width);
    const std::vector<tk::Line> lines = help_lines(width);
    EXPECT_EQ(lines[0].plain(), "korvo  v2.5.0  — agent monitor");
    size_t keyed = 0, wrapped = 0;
    for (const tk::Line& line : lines) {
      const std::string l = line.plain();
      EXPECT_LE(tk::text_width(l), width) << l;
      if (line.spans.size() < 2 || line.spans[0].width() != 18) continue;
      // A key (or legend) cell of 18 cells, ending in two blanks, then the description.
      const std::u32string u = to_u32(l);
      EXPECT_EQ(u.substr(16, 2), U"  ") << l;
      EXPECT_NE(u[18], U' ') << l;
      if (u.substr(0, 18) == std::u32string(18, U' '))
        ++wrapped;
      else
        ++keyed;
    }
    EXPECT_EQ(keyed, 43u);  // keys, the status legend and what agents need
    if (width < 60) {
      EXPECT_GT(wrapped, 10u);
    }
  }
  // Every key is listed, the function keys included, and the legend states the thresholds.
  std::string all;
  for (const std::string& l : plain(help_lines(76))) all += l + "\n";
  for (const char* k : {"  K, F9 ", "  t  ", "  C  ", "  1 – 8 ", "/, f, F3, F4", "?, h, F1",
                        "q, Ctrl-C, F10", "Ctrl-Z", "s, F6", "Mouse", "Click a title", "8 COST",
                        "! PERM", "◌ YOU"})
    EXPECT_NE(all.find(k), std::string::npos) << k;
  EXPECT_NE(all.find("    ● BUSY        session written in the last 30 s"), std::string::npos) << all;

  // 78×34 on 120×50: the first lines at scroll 0, the legend's end at the clamped end.
  UiState st = state_with(claude_agent());
  st.help_open = true;
  st.detail_open = true;  // help hides it
  tk::Buffer top = draw(st, 120, 50);
  EXPECT_EQ(top.cell(21, 8)->symbol, "╭");
  EXPECT_EQ(top.cell(98, 41)->symbol, "╯");
  EXPECT_TRUE(shows(top, "╭ Help ─"));
  EXPECT_TRUE(shows(top, "│korvo  v2.5.0  — agent monitor"));
  EXPECT_FALSE(shows(top, "model")) << "the detail popup is not drawn under help";
  // The prices line wraps; "q, Ctrl-C" follows the empty line after it.
  EXPECT_TRUE(shows(top, "│  q, Ctrl-C, F10  quit (closes popup first if open)"));
  EXPECT_EQ(top.cell(21 + 13, 13)->fg, palette().spawning);  // the key cell
  EXPECT_EQ(top.cell(21 + 19, 13)->fg, palette().muted);
  st.popup_scroll = 65535;
  tk::Buffer end = draw(st, 120, 50);
  EXPECT_TRUE(shows(end, "│    · STAL        no live process; last activity older than 24 h"));
  EXPECT_EQ(end.cell(21, 40)->symbol, "│");
  EXPECT_EQ(end.cell(98, 40)->symbol, "█");
  const uint16_t end_scroll = st.popup_scroll;
  EXPECT_LT(end_scroll, help_lines(76).size());

  // 58×14 on 60×16 scrolls further.
  st.popup_scroll = 65535;
  draw(st, 60, 16);
  EXPECT_GT(st.popup_scroll, end_scroll);
}

TEST(KillDialog, TargetFoundOrGone) {
  AgentRecord wsl = claude_agent();
  wsl.pid = 0x1012345;
  wsl.host = "wsl:Ubuntu";
  wsl.start_time_ticks = 4242;
  UiState st = state_with(wsl);
  st.kill_confirm = KillTarget{wsl.pid, 4242, wsl.label, wsl.project, wsl.host};
  st.help_open = true;  // the dialog wins over every other popup
  tk::Buffer found = draw(st, 80, 24);
  EXPECT_TRUE(shows(found, "╭ Stop agent? ─"));
  EXPECT_TRUE(shows(found, "│  ● claude     pid 74565 wsl:Ubuntu · korvo"));
  EXPECT_TRUE(shows(found, "│  SIGTERM gives the agent a chance to clean up; SIGKILL"));
  EXPECT_TRUE(shows(found, "│  `y` SIGTERM · `9` SIGKILL · `n`/Esc cancel."));
  EXPECT_FALSE(shows(found, " Help "));
  EXPECT_EQ(found.cell(8, 8)->fg, palette().busy);  // the border

  // The chosen agent's pid now names another process: still about the chosen agent.
  st.snapshot.agents[0].start_time_ticks = 5000;
  tk::Buffer reused = draw(st, 80, 24);
  EXPECT_TRUE(shows(reused, "│    claude     pid 74565 wsl:Ubuntu · korvo"));
  EXPECT_TRUE(shows(reused, "│  agent gone — pid 74565 now belongs to another process."));
  EXPECT_TRUE(shows(reused, "│  `y` and `9` send nothing. `Esc` to dismiss."));

  st.snapshot.agents.clear();
  tk::Buffer gone = draw(st, 80, 24);
  EXPECT_TRUE(shows(gone, "│    claude     pid 74565 wsl:Ubuntu · korvo"));
  EXPECT_TRUE(shows(gone, "│  agent gone — pid 74565 is no longer in the agent list."));
}

TEST(FilterBar, ShownWhileEditingAboveTheFooter) {
  UiState st = state_with(claude_agent());
  st.filter_editing = true;
  st.filter = "cla";
  tk::Buffer buf = draw(st, 80, 24);
  EXPECT_EQ(buf.row_text(22).substr(0, 17), " filter:  cla█ ");
  EXPECT_EQ(buf.cell(1, 22)->bg, palette().accent);
  st.filter_editing = false;
  tk::Buffer after = draw(st, 80, 24);
  EXPECT_FALSE(shows(after, " filter: "));
}

// The attention line leads the body with the row's words; a limit adds its reset time in
// local time and how long until then. An agent that needs nothing has no such line.
TEST(DetailPopup, AttentionLineWithTheResetOfALimit) {
  setenv("TZ", "Asia/Ho_Chi_Minh", 1);  // UTC+7, whatever the machine's zone
  tzset();
  AgentRecord a;
  a.pid = 42;
  a.label = "claude";
  a.attention = Attention::limit;
  a.limit_resets_at = kNow + 3'900'000;  // kNow is 2027-01-15 08:00 UTC: 16:05 in Saigon
  const std::vector<std::string> lines = plain(detail_lines(a, state_with(a), 100));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "attention usage limit · resets 16:05 (in 1h05m)");
  a.attention = Attention::none;
  EXPECT_TRUE(plain(detail_lines(a, state_with(a), 100))[0].starts_with("model "));
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace korvo::ui
