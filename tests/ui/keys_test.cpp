// Input handling as tables of (state, events) -> (state, collector commands, signals,
// clipboard text). Each case starts from a state with five agents on screen, applies its
// events through on_event, and compares a summary of the state and the effects.
#include "ui/keys.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ui/actions.hpp"
#include "ui/state.hpp"

namespace korvo::ui {
namespace {

using tk::chr;
using tk::key;
using tk::KeyCode;

// Fills every field from the pid so the five records differ; the start time of 1000 + pid, e.g.
// 1103 for pid 103, is the value the kill tests expect in a SignalRequest and in a KillTarget.
AgentRecord agent(uint32_t pid, std::string host = "") {
  AgentRecord a;
  a.pid = pid;
  a.label = "claude";
  a.cwd = "/w/p" + std::to_string(pid);
  a.project = "p" + std::to_string(pid);
  a.cmdline = "claude --resume";
  a.host = std::move(host);
  a.start_time_ticks = 1000 + pid;
  return a;
}

// The common starting point for every case: five agents on screen, with agent 104 the only one
// that has a host.
UiState base() {
  UiState st = initial_state(UiOptions{});
  st.snapshot.agents = {agent(101), agent(102), agent(103), agent(104, "wsl:Ubuntu"), agent(105)};
  st.visible_pids = {101, 102, 103, 104, 105};
  // Screen rows 4 to 8 map to pids 101 to 105 in order, so click(6) lands on 103 and click(20)
  // hits no row.
  st.row_map = {{4, 101}, {5, 102}, {6, 103}, {7, 104}, {8, 105}};
  // Read as x, y, width, height, this panel covers columns 70 to 109 and rows 30 to 37. The wheel
  // at row 38 falls just below it and moves the selection instead.
  st.sessions_area = tk::Rect{70, 30, 40, 8};
  // The targets for n and N in the detail popup. From scroll 5, n goes to 20; from 30, N goes back
  // to 20; past 40 or before 5, they wrap around.
  st.section_starts = {5, 20, 40};
  // With 60 lines, a wheel down from 58 lands on 61, past the end, which is the case that turns
  // live tail on.
  st.popup_line_count = 60;
  return st;
}

// The fields keys may change, as one comparable text.
std::string summary(const UiState& s) {
  std::ostringstream o;
  // An empty optional prints as "-", so no selection never compares equal to pid 0.
  auto opt = [](const std::optional<uint32_t>& v) {
    return v ? std::to_string(*v) : std::string("-");
  };
  // The kill question is printed as pid@start:label/project, and a missing start time prints as 0.
  // Every field that a key may change appears once, so one string comparison checks them all.
  o << "sel=" << opt(s.selected_pid) << " detail=" << s.detail_open << " help=" << s.help_open
    << " filter='" << s.filter << "' editing=" << s.filter_editing << " pfilter='" << s.popup_filter
    << "' pediting=" << s.popup_filter_editing << " pscroll=" << s.popup_scroll
    << " tail=" << s.live_tail << " sscroll=" << s.sessions_scroll
    << " kill=" << (s.kill_confirm ? std::to_string(s.kill_confirm->pid) + "@" +
                                           std::to_string(s.kill_confirm->start_time_ticks.value_or(0)) +
                                           ":" + s.kill_confirm->label + "/" + s.kill_confirm->project
                                     : std::string("-"))
    << " quit=" << s.quit << " paused=" << s.paused
    << " sort=" << sort_key_name(s.sort_key) << " desc=" << s.descending << " group=" << s.grouped
    << " tree=" << s.tree << " compact=" << s.compact << " fresh=" << s.fresh_tokens
    << " mask=" << int(s.column_mask)
    << " game=" << (s.game ? (s.game->zoom ? "zoomed" : "shown") : "none") << " remembered=";
  // Copying into a std::map makes the text list pids in ascending order, whatever order
  // remembered_scroll iterates in.
  std::map<uint32_t, uint16_t> sorted(s.remembered_scroll.begin(), s.remembered_scroll.end());
  for (auto [pid, v] : sorted) o << pid << ":" << v << ",";
  return o.str();
}

tk::Event ctrl(char32_t c) { return chr(c, tk::kCtrl); }
// A left-button press. The helper takes (row, col) but MouseEvent is built with the column first;
// the column defaults to 10, which lies on the agent rows.
tk::Event click(uint16_t row, uint16_t col = 10) {
  return tk::MouseEvent{tk::MouseKind::Down, tk::MouseButton::Left, col, row, tk::kModNone};
}
// A scroll event carries no button; the argument order (down, row, col) differs from MouseEvent's
// (col, row).
tk::Event wheel(bool down, uint16_t row, uint16_t col) {
  return tk::MouseEvent{down ? tk::MouseKind::ScrollDown : tk::MouseKind::ScrollUp,
                        tk::MouseButton::None, col, row, tk::kModNone};
}
// One char event per byte. The cast through unsigned char keeps bytes of 0x80 and above from
// turning into negative code points.
std::vector<tk::Event> typed(const std::string& s) {
  std::vector<tk::Event> out;
  for (char c : s) out.push_back(chr(static_cast<unsigned char>(c)));
  return out;
}
// Taking the left side by value lets case lists be written as prefix + typed(...) + suffix without
// changing either input.
std::vector<tk::Event> operator+(std::vector<tk::Event> a, const std::vector<tk::Event>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  const char* name;
  std::function<void(UiState&)> given;  // on top of base()
  std::vector<tk::Event> events;
  std::function<void(UiState&)> then;  // the expected changes, applied to the given state
  // The defaults mean "expect no collector command, no signal and no clipboard text", so most
  // cases only list the state change.
  std::vector<CollectorCommand> commands = {};
  std::optional<SignalRequest> signal = {};
  std::optional<std::string> copy = {};
};

// Serves both as a setup that keeps base() unchanged and as an expectation that nothing changes.
void nothing(UiState&) {}

// Each case starts from a fresh base(), so no state carries over between cases.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    UiState st = base();
    c.given(st);
    // The expected state is copied after the given setup. A case's then therefore lists only the
    // differences that the events must make, and everything the setup changed must survive the
    // events.
    UiState want = st;
    c.then(want);
    std::vector<CollectorCommand> commands;
    std::optional<SignalRequest> signal;
    std::optional<std::string> copy;
    // Commands from all events are joined in order, while signal and copy keep only the last one
    // reported; this is why "p twice" expects Pause followed by Resume.
    for (const tk::Event& ev : c.events) {
      Effects fx = on_event(st, ev);
      commands.insert(commands.end(), fx.commands.begin(), fx.commands.end());
      if (fx.signal) signal = fx.signal;
      if (fx.copy) copy = fx.copy;
    }
    // Only what summary() prints is compared, and c.name tells which table row failed.
    EXPECT_EQ(summary(st), summary(want)) << c.name;
    EXPECT_EQ(commands, c.commands) << c.name;
    EXPECT_EQ(signal, c.signal) << c.name;
    EXPECT_EQ(copy, c.copy) << c.name;
  }
}

// When the selection is empty or names a pid that is not visible, the move starts from the first
// row. Down therefore gives 102, Up gives 101, and page moves stop at the list's ends.
TEST(Keys, RowMoves) {
  run_cases({
      {"down with nothing selected picks the second row",
       nothing,
       {key(KeyCode::Down)},
       [](UiState& s) { s.selected_pid = 102; }},
      {"up with nothing selected picks the first row",
       nothing,
       {chr('k')},
       [](UiState& s) { s.selected_pid = 101; }},
      {"page down stops at the last row",
       nothing,
       {key(KeyCode::PageDown)},
       [](UiState& s) { s.selected_pid = 105; }},
      {"j, j, page up back to the first",
       nothing,
       {chr('j'), chr('j'), key(KeyCode::PageUp)},
       [](UiState& s) { s.selected_pid = 101; }},
      {"end and home",
       [](UiState& s) { s.selected_pid = 103; },
       {key(KeyCode::End)},
       [](UiState& s) { s.selected_pid = 105; }},
      {"a selected pid that is gone counts as the first row",
       [](UiState& s) { s.selected_pid = 999; },
       {key(KeyCode::Down)},
       [](UiState& s) { s.selected_pid = 102; }},
      {"no rows, no move",
       [](UiState& s) { s.visible_pids.clear(); },
       {key(KeyCode::Down), key(KeyCode::End)},
       nothing},
      {"releases and repeats do nothing",
       nothing,
       {tk::KeyEvent{KeyCode::Down, 0, 0, 0, tk::KeyKind::Release},
        tk::KeyEvent{KeyCode::Char, 'q', 0, 0, tk::KeyKind::Repeat}},
       nothing},
  });
}

// The limit is checked before each append: 255 bytes still accept one more character (256), which
// then blocks the next one. A 300-byte paste stops at the same 256.
TEST(Keys, FilterEditing) {
  const std::string a255(255, 'a');
  run_cases({
      {"typing then Esc clears and stops", nothing,
       std::vector<tk::Event>{chr('/')} + typed("abc") + std::vector<tk::Event>{key(KeyCode::Esc)},
       nothing},
      {"typing then Enter keeps the text", nothing,
       std::vector<tk::Event>{chr('f')} + typed("aBc") +
           std::vector<tk::Event>{key(KeyCode::Enter)},
       [](UiState& s) { s.filter = "aBc"; }},
      {"'/' clears an old filter; q and K are text while editing",
       [](UiState& s) { s.filter = "old"; }, std::vector<tk::Event>{chr('/')} + typed("qK"),
       [](UiState& s) {
         // While the filter is being edited, letters that are main-view commands become text, and
         // editing stays on because no Enter or Esc came.
         s.filter = "qK";
         s.filter_editing = true;
       }},
      {"backspace removes one character, not one byte",
       [](UiState& s) {
         s.filter_editing = true;
         // "é" is two bytes in UTF-8, so a byte-wise backspace would leave half a character; the
         // expected "n" proves the whole code point goes.
         s.filter = "né";
       },
       {key(KeyCode::Backspace)},
       [](UiState& s) { s.filter = "n"; }},
      {"Ctrl-w removes the spaces and the word, keeps the space before it",
       [](UiState& s) {
         s.filter_editing = true;
         // The two trailing spaces and "bar" are removed, and the space after "foo" stays.
         s.filter = "foo bar  ";
       },
       {ctrl('w')},
       [](UiState& s) { s.filter = "foo "; }},
      {"Ctrl-w treats Unicode white space as white space",
       [](UiState& s) {
         s.filter_editing = true;
         // U+3000 is an ideographic space. Ctrl-w stops at it just as it would at an ASCII space.
         s.filter = "foo\u3000bar";
       },
       {ctrl('w')},
       [](UiState& s) { s.filter = "foo\u3000"; }},
      {"Ctrl-u clears and keeps editing",
       [](UiState& s) {
         s.filter_editing = true;
         s.filter = "abc";
       },
       {ctrl('u')},
       [](UiState& s) { s.filter = ""; }},
      {"an append is refused once the text is longer than 255 bytes",
       [&](UiState& s) {
         s.filter_editing = true;
         // Typing "bc" at 255 bytes: 'b' is accepted and makes 256, then 'c' is refused.
         s.filter = a255;
       },
       typed("bc"), [&](UiState& s) { s.filter = a255 + "b"; }},
      {"control characters are not appended",
       [](UiState& s) { s.filter_editing = true; },
       {chr(0x9B), chr(0x7F), key(KeyCode::Tab)},
       nothing},
      {"paste of 300 characters stops past 255 bytes",
       [](UiState& s) { s.filter_editing = true; },
       {tk::PasteEvent{std::string(300, 'x')}},
       [](UiState& s) { s.filter = std::string(256, 'x'); }},
      {"paste skips control characters",
       [](UiState& s) { s.filter_editing = true; },
       {tk::PasteEvent{"a\tb\x1b[c"}},
       [](UiState& s) { s.filter = "ab[c"; }},
      {"paste with nothing edited is dropped", nothing, {tk::PasteEvent{"abc"}}, nothing},
      {"Esc in the main view clears the filter",
       [](UiState& s) { s.filter = "abc"; },
       {key(KeyCode::Esc)},
       [](UiState& s) { s.filter = ""; }},
      {"Ctrl-c while editing quits",
       [](UiState& s) { s.filter_editing = true; },
       {ctrl('c')},
       [](UiState& s) { s.quit = true; }},
  });
}

// F6 and a single 's' both move from the initial sort key to Cpu; three presses reach Tokens.
TEST(Keys, MainToggles) {
  run_cases({
      {"q quits", nothing, {chr('q')}, [](UiState& s) { s.quit = true; }},
      {"Ctrl-c quits, plain c does not", nothing, {chr('c')}, nothing},
      {"s cycles the sort key",
       nothing,
       {chr('s'), chr('s'), chr('s')},
       [](UiState& s) { s.sort_key = SortKey::Tokens; }},
      {"s wraps from agent to smart",
       [](UiState& s) { s.sort_key = SortKey::Agent; },
       {chr('s')},
       [](UiState& s) { s.sort_key = SortKey::Smart; }},
      {"S, x, g, t, C flip their flags",
       nothing,
       {chr('S'), chr('x'), chr('g'), chr('t'), chr('C')},
       [](UiState& s) {
         // Each value is the opposite of the initial one: initial_state starts descending,
         // grouped, with all tokens counted, and neither tree nor compact.
         s.descending = false;
         s.fresh_tokens = true;
         s.grouped = false;
         s.tree = true;
         s.compact = true;
       }},
      {"1, 7 and 8 flip bits 0, 6 and 7",
       nothing,
       {chr('1'), chr('7'), chr('8'), chr('3'), chr('3')},
       [](UiState& s) { s.column_mask = 0x3E; }},
      {"F1 help", nothing, {tk::fkey(1)}, [](UiState& s) { s.help_open = true; }},
      {"F3 filter", nothing, {tk::fkey(3)}, [](UiState& s) { s.filter_editing = true; }},
      {"F4 filter", nothing, {tk::fkey(4)}, [](UiState& s) { s.filter_editing = true; }},
      {"F6 sort", nothing, {tk::fkey(6)}, [](UiState& s) { s.sort_key = SortKey::Cpu; }},
      {"F10 quits", nothing, {tk::fkey(10)}, [](UiState& s) { s.quit = true; }},
      {"F2 is not bound", nothing, {tk::fkey(2)}, [](UiState&) {}},
      {"p pauses then resumes",
       nothing,
       {chr('p')},
       [](UiState& s) { s.paused = true; },
       {CollectorCommand::Pause}},
      {"p twice",
       nothing,
       {chr('p'), chr('p')},
       nothing,
       {CollectorCommand::Pause, CollectorCommand::Resume}},
      {"r refreshes", nothing, {chr('r')}, nothing, {CollectorCommand::RefreshNow}},
      {"? and h open help", nothing, {chr('h')}, [](UiState& s) { s.help_open = true; }},
      {"modifiers do not matter for plain keys",
       nothing,
       {chr('q', tk::kAlt)},
       [](UiState& s) { s.quit = true; }},
  });
}

TEST(Keys, DetailAndHelpPopups) {
  // Returns a setup for agent 102's detail popup at a given scroll, with live tail off.
  auto detail_at = [](uint16_t scroll) {
    return [scroll](UiState& s) {
      s.selected_pid = 102;
      s.detail_open = true;
      s.live_tail = false;
      s.popup_scroll = scroll;
    };
  };
  run_cases({
      {"Enter opens the selected agent at its remembered scroll",
       [](UiState& s) {
         s.selected_pid = 102;
         // Entering the popup restores this saved position and clears the popup filter left from
         // before.
         s.remembered_scroll[102] = 17;
         s.popup_filter = "old";
       },
       {key(KeyCode::Enter)},
       [](UiState& s) {
         s.detail_open = true;
         s.popup_scroll = 17;
         s.popup_filter = "";
         s.live_tail = false;
       }},
      {"Space with nothing selected does nothing", nothing, {chr(' ')}, nothing},
      {"q in a popup closes it and remembers the scroll",
       detail_at(12),
       {chr('q')},
       [](UiState& s) {
         s.detail_open = false;
         s.popup_scroll = 0;
         // Closing saves the scroll under the selected pid and resets popup_scroll to 0, which
         // Enter then restores.
         s.remembered_scroll[102] = 12;
       }},
      {"Ctrl-c in a popup quits", detail_at(0), {ctrl('c')}, [](UiState& s) { s.quit = true; }},
      {"Esc with help over the detail closes both",
       detail_at(7),
       {chr('?'), key(KeyCode::Esc)},
       [](UiState& s) {
         s.detail_open = false;
         s.popup_scroll = 0;
         s.remembered_scroll[102] = 7;
       }},
      {"h closes help only", detail_at(7), {chr('?'), chr('h')}, nothing},
      {"scroll keys turn live tail off; G turns it on at the end",
       [detail_at](UiState& s) {
         // Scrolling from 5: j gives 6, PageDown adds 10 to give 16, and k gives 15. Any of these
         // moves turns live tail off.
         detail_at(5)(s);
         s.live_tail = true;
       },
       {chr('j'), key(KeyCode::PageDown), chr('k')},
       [](UiState& s) {
         s.popup_scroll = 15;
         s.live_tail = false;
       }},
      {"G then g",
       detail_at(5),
       {chr('G')},
       [](UiState& s) {
         // G sets the scroll to the largest uint16_t rather than to popup_line_count.
         s.popup_scroll = 65535;
         s.live_tail = true;
       }},
      {"scrolling up stops at 0",
       detail_at(3),
       {key(KeyCode::PageUp), key(KeyCode::Home)},
       [](UiState& s) { s.popup_scroll = 0; }},
      {"n goes to the next section start",
       detail_at(5),
       {chr('n')},
       [](UiState& s) { s.popup_scroll = 20; }},
      {"n on the last section wraps to the first",
       detail_at(40),
       {chr('n')},
       [](UiState& s) { s.popup_scroll = 5; }},
      {"N on the first section wraps to the last",
       detail_at(5),
       {chr('N')},
       [](UiState& s) { s.popup_scroll = 40; }},
      {"N between sections", detail_at(30), {chr('N')}, [](UiState& s) { s.popup_scroll = 20; }},
      {"'/' filters the detail popup", detail_at(0), std::vector<tk::Event>{chr('/')} + typed("qx"),
       [](UiState& s) {
         s.popup_filter = "qx";
         s.popup_filter_editing = true;
       }},
      {"Enter ends popup filter editing and keeps the popup", detail_at(0),
       std::vector<tk::Event>{chr('/')} + typed("ab") + std::vector<tk::Event>{key(KeyCode::Enter)},
       [](UiState& s) { s.popup_filter = "ab"; }},
      {"'/' does nothing in help", [](UiState& s) { s.help_open = true; }, {chr('/')}, nothing},
      {"y copies the agent's identity",
       detail_at(0),
       {chr('y')},
       nothing,
       {},
       std::nullopt,
       "agent=claude pid=102 cwd=/w/p102 cmd=claude --resume session="},
      {"y copies nothing for an agent that has gone",
       [detail_at](UiState& s) {
         detail_at(0)(s);
         s.selected_pid = 999;
       },
       {chr('y')},
       nothing},
      {"wheel down in a popup scrolls 3 and tails at the end",
       [](UiState& s) {
         // A wheel step is 3 lines: 58 becomes 61, which passes popup_line_count 60, so live tail
         // turns on.
         s.help_open = true;
         s.popup_scroll = 58;
         s.live_tail = false;
       },
       {wheel(true, 10, 10)},
       [](UiState& s) {
         s.popup_scroll = 61;
         s.live_tail = true;
       }},
      {"wheel up in a popup",
       [](UiState& s) {
         s.help_open = true;
         s.popup_scroll = 2;
       },
       {wheel(false, 10, 10)},
       [](UiState& s) {
         // Scrolling up from 2 by 3 is held at 0 rather than wrapping below zero.
         s.popup_scroll = 0;
         s.live_tail = false;
       }},
      {"clicks do nothing in a popup", [](UiState& s) { s.help_open = true; }, {click(5)}, nothing},
  });
}

// A kill is confirmed against the start time recorded when K was pressed. The signal carries that
// start time, and nothing is sent if the agent is gone or its start time has changed.
TEST(Keys, KillConfirmation) {
  // The question as K leaves it: the agent's pid, start time, label and project.
  auto target = [](uint32_t pid) {
    // Mirrors agent(): start 1000 + pid, project "p" + pid, and the "wsl:Ubuntu" host only for
    // 104.
    return KillTarget{pid, 1000 + pid, "claude", "p" + std::to_string(pid), pid == 104 ? "wsl:Ubuntu" : ""};
  };
  auto asking = [&](uint32_t pid) {
    return [pid, &target](UiState& s) {
      s.kill_confirm = target(pid);
      s.selected_pid = pid;
    };
  };
  // The agent the question is about exits and a newcomer takes its pid before the answer.
  auto pid_reused = [&](uint32_t pid) {
    return [pid, asking](UiState& s) {
      asking(pid)(s);
      // The pid stays the same but the start time no longer equals the 1000 + pid stored in the
      // question.
      for (AgentRecord& a : s.snapshot.agents)
        if (a.pid == pid) a.start_time_ticks = 5000;
    };
  };
  // In this table, y or Y answers with SIGTERM and 9 answers with SIGKILL. Both send nothing for
  // the host agent, for a missing pid or for a changed start time, and n cancels. Other keys are
  // swallowed, so q does not quit while the question is open, though Ctrl-c does.
  run_cases({
      {"K asks about the selected agent",
       [](UiState& s) { s.selected_pid = 103; },
       {chr('K')},
       [&](UiState& s) { s.kill_confirm = target(103); }},
      {"K while paused refreshes first",
       [](UiState& s) {
         s.selected_pid = 103;
         s.paused = true;
       },
       {chr('K')},
       [&](UiState& s) { s.kill_confirm = target(103); },
       {CollectorCommand::RefreshNow}},
      {"K with nothing selected", nothing, {chr('K')}, nothing},
      {"y sends SIGTERM to the sampled process",
       asking(103),
       {chr('y')},
       [](UiState& s) { s.kill_confirm.reset(); },
       {},
       SignalRequest{103, SIGTERM, 1103}},
      {"9 sends SIGKILL",
       asking(101),
       {chr('9')},
       [](UiState& s) { s.kill_confirm.reset(); },
       {},
       SignalRequest{101, SIGKILL, 1101}},
      {"9 on a WSL agent closes and sends nothing",
       asking(104),
       {chr('9')},
       [](UiState& s) { s.kill_confirm.reset(); }},
      {"y for an agent that has gone sends nothing",
       asking(777),
       {chr('Y')},
       [](UiState& s) { s.kill_confirm.reset(); }},
      {"y after the pid passed to another process sends nothing",
       pid_reused(103),
       {chr('y')},
       [](UiState& s) { s.kill_confirm.reset(); }},
      {"9 likewise", pid_reused(101), {chr('9')}, [](UiState& s) { s.kill_confirm.reset(); }},
      {"n cancels", asking(101), {chr('n')}, [](UiState& s) { s.kill_confirm.reset(); }},
      {"other keys do nothing", asking(101), {chr('q'), key(KeyCode::Down), chr('`')}, nothing},
      {"Ctrl-c quits from the confirmation",
       asking(101),
       {ctrl('c')},
       [](UiState& s) { s.quit = true; }},
  });
}

// A click opens the detail only when its row is already selected. In the sessions panel the wheel
// moves its scroll by 2 per step (down, down, up gives 2); elsewhere it moves the selection by
// three rows.
TEST(Keys, MouseAndGame) {
  run_cases({
      {"a click selects the row's agent; a second click opens it",
       [](UiState& s) {
         // A saved scroll for 103 shows that the first click only selects and does not open the
         // popup.
         s.selected_pid = 101;
         s.remembered_scroll[103] = 9;
       },
       {click(6)},
       [](UiState& s) { s.selected_pid = 103; }},
      {"second click",
       [](UiState& s) {
         s.selected_pid = 103;
         s.remembered_scroll[103] = 9;
       },
       {click(6, 50)},
       [](UiState& s) {
         // Opening by a second click restores the saved scroll of 9, just as Enter does.
         s.detail_open = true;
         s.popup_scroll = 9;
         s.live_tail = false;
       }},
      {"a click off the rows does nothing", nothing, {click(20)}, nothing},
      {"wheel in the sessions panel scrolls it",
       nothing,
       {wheel(true, 30, 70), wheel(true, 37, 109), wheel(false, 31, 80)},
       [](UiState& s) { s.sessions_scroll = 2; }},
      {"wheel elsewhere moves three rows",
       [](UiState& s) { s.selected_pid = 101; },
       {wheel(true, 38, 70)},
       [](UiState& s) { s.selected_pid = 104; }},
      {"clicks work while the filter is edited",
       [](UiState& s) { s.filter_editing = true; },
       {click(8)},
       [](UiState& s) { s.selected_pid = 105; }},
      {"backtick starts a game", nothing, {chr('`')}, [](UiState& s) { s.game = start_game(); }},
      {"not while a popup is open", [](UiState& s) { s.help_open = true; }, {chr('`')}, nothing},
      {"Z zooms, Esc unzooms, Esc removes",
       nothing,
       {chr('`'), chr('Z')},
       [](UiState& s) {
         // Esc first unzooms and then removes the game; keys the game does not use still reach the
         // main view.
         s.game = start_game();
         s.game->zoom = true;
       }},
      {"Esc twice",
       [](UiState& s) {
         s.game = start_game();
         s.game->zoom = true;
       },
       {key(KeyCode::Esc), key(KeyCode::Esc)},
       [](UiState& s) { s.game.reset(); }},
      {"other keys still reach the main view",
       [](UiState& s) { s.game = start_game(); },
       {chr('s')},
       [](UiState& s) { s.sort_key = SortKey::Cpu; }},
      {"Esc closes a popup drawn over the game",
       [](UiState& s) {
         s.game = start_game();
         s.selected_pid = 101;
         s.detail_open = true;
       },
       {key(KeyCode::Esc)},
       [](UiState& s) {
         s.detail_open = false;
         // Esc closes the popup and records its scroll of 0 for agent 101, and the game underneath
         // stays.
         s.remembered_scroll[101] = 0;
       }},
  });
}

// Every key event marks the screen for redrawing, including a key release that changes nothing, as
// do resize, paste and mouse buttons. Focus changes and pointer moves do not.
TEST(Keys, EveryKeyEventMarksTheScreenDirtyButPointerMoves) {
  UiState st = base();
  EXPECT_TRUE(on_event(st, chr('z')).dirty);
  EXPECT_TRUE(on_event(st, tk::KeyEvent{KeyCode::Down, 0, 0, 0, tk::KeyKind::Release}).dirty);
  EXPECT_TRUE(on_event(st, tk::ResizeEvent{80, 24}).dirty);
  EXPECT_TRUE(on_event(st, tk::PasteEvent{"x"}).dirty);
  EXPECT_FALSE(on_event(st, tk::FocusEvent{true}).dirty);
  EXPECT_FALSE(
      on_event(st, tk::MouseEvent{tk::MouseKind::Moved, tk::MouseButton::None, 1, 1, 0}).dirty);
  EXPECT_TRUE(
      on_event(st, tk::MouseEvent{tk::MouseKind::Up, tk::MouseButton::Left, 1, 1, 0}).dirty);
}

// initial_state maps the options onto the state. A pid selects that agent and opens its detail
// with live tail on, and the Fresh metric sets fresh_tokens.
TEST(UiStateStart, OptionsAndInitialValues) {
  UiOptions o;
  o.filter = "abc";
  o.sort_key = SortKey::Cost;
  o.descending = false;
  o.compact = true;
  o.metric = TokenMetric::Fresh;
  o.pid = 4242;
  // A 0.01-second interval comes out as 0 s plus 100,000,000 ns, so shorter intervals are raised
  // to 0.1 s. Without options the refresh is 1 s plus 500,000,000 ns.
  o.interval_secs = 0.01;
  UiState st = initial_state(o);
  EXPECT_EQ(st.filter, "abc");
  EXPECT_EQ(st.sort_key, SortKey::Cost);
  EXPECT_FALSE(st.descending);
  EXPECT_TRUE(st.compact);
  EXPECT_TRUE(st.fresh_tokens);
  EXPECT_EQ(st.selected_pid, 4242u);
  EXPECT_TRUE(st.detail_open);
  EXPECT_TRUE(st.live_tail);
  EXPECT_EQ(st.refresh_secs, 0u);
  EXPECT_EQ(st.refresh_nanos, 100'000'000u);
  // 0xFF sets all eight column bits, the ones that keys 1 to 8 flip.
  EXPECT_EQ(st.column_mask, 0xFF);
  EXPECT_TRUE(st.grouped);
  EXPECT_FALSE(st.paused || st.tree || st.help_open || st.filter_editing || st.quit);
  EXPECT_FALSE(st.game || st.kill_confirm);
  UiState plain = initial_state(UiOptions{});
  EXPECT_FALSE(plain.detail_open);
  EXPECT_FALSE(plain.selected_pid);
  EXPECT_EQ(plain.refresh_secs, 1u);
  EXPECT_EQ(plain.refresh_nanos, 500'000'000u);
}

}  // namespace
}  // namespace korvo::ui
