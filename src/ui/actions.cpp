// Actions on the screen's state. Scrolls and row moves saturate at 0 and 65535.
#include "ui/actions.hpp"

#include <algorithm>
#include <csignal>

#include "util/saturating.hpp"
#include "util/utf8.hpp"

namespace korvo::ui {
namespace {

// The largest 16-bit scroll, used to mean "the end" of the popup text.
constexpr uint16_t kScrollEnd = 65535;

// Row moves work on the visible pids: from the selected pid's position (0 when it is not
// there), by `delta`, clamped to the list.
void move_rows(UiState& st, int64_t delta) {
  // If the selected pid was filtered out, moves count from index 0. With 5 pids, that means delta
  // 10 selects the last one and -1 the first.
  const auto& pids = st.visible_pids;
  if (pids.empty()) return;
  int64_t at = 0;
  if (st.selected_pid) {
    auto it = std::find(pids.begin(), pids.end(), *st.selected_pid);
    if (it != pids.end()) at = it - pids.begin();
  }
  // The upper bound is size - 1, never negative since the list is not empty here.
  at = std::clamp<int64_t>(at + delta, 0, static_cast<int64_t>(pids.size()) - 1);
  st.selected_pid = pids[static_cast<size_t>(at)];
}

void select_edge(UiState& st, bool last) {
  // With no visible rows the selection is left as it was.
  if (st.visible_pids.empty()) return;
  st.selected_pid = last ? st.visible_pids.back() : st.visible_pids.front();
}

void open_detail(UiState& st) {
  // Nothing opens without a selected pid. The scroll saved for that pid by ClosePopups is
  // restored, and the popup filter and live tail start fresh.
  if (!st.selected_pid) return;
  st.detail_open = true;
  auto it = st.remembered_scroll.find(*st.selected_pid);
  st.popup_scroll = it == st.remembered_scroll.end() ? 0 : it->second;
  st.popup_filter.clear();
  st.live_tail = false;
}

void scroll_popup(UiState& st, int delta) {
  // The negated delta is cast to 16 bits and saturates at 0 instead of wrapping below it.
  st.popup_scroll = delta < 0 ? sat_sub16(st.popup_scroll, static_cast<uint16_t>(-delta))
                              : sat_add16(st.popup_scroll, static_cast<uint16_t>(delta));
}

// A scroll key leaves the end of the text: live tail stops.
void scroll_by_key(UiState& st, int delta) {
  scroll_popup(st, delta);
  st.live_tail = false;
}

// An open help popup covers the detail popup, so detail-only actions need help closed.
bool detail_shown(const UiState& st) { return st.detail_open && !st.help_open; }

void remove_last_char(std::string& s) {
  // The loop walks back over continuation bytes (10xxxxxx) to the lead byte and erases from there,
  // removing one whole code point. For example, "aé" (61 C3 A9) becomes "a". A string made only of
  // continuation bytes is emptied.
  if (s.empty()) return;
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  s.erase(i);
}

// Trailing white space, then the word before it; the white space in front of the word stays.
void delete_word(std::string& s) {
  // The test finds the last code point in the same way and decodes it. For example, "foo bar  "
  // becomes "foo ".
  auto last_is_space = [&]() {
    size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    size_t j = i;
    return is_unicode_space(decode_utf8(s, j));
  };
  while (!s.empty() && last_is_space()) remove_last_char(s);
  while (!s.empty() && !last_is_space()) remove_last_char(s);
}

// Appends `c` when it is printable and the text is not yet longer than the limit.
void append_char(std::string& s, char32_t c) {
  // The limit is checked before appending, so the text can end one code point past
  // kFilterMaxBytes. Code points rejected by is_printable are dropped.
  if (s.size() > kFilterMaxBytes || !is_printable(c)) return;
  append_utf8(s, c);
}

// When both edit flags are set, the main filter takes priority; otherwise the popup filter is
// used.
std::string& edited_text(UiState& st) { return st.filter_editing ? st.filter : st.popup_filter; }

void stop_editing(UiState& st) {
  // Only one flag is cleared, following the same priority as edited_text.
  if (st.filter_editing)
    st.filter_editing = false;
  else
    st.popup_filter_editing = false;
}

// The target was fixed when the question was asked: a pid that has since passed to another
// process (or to none) gets nothing.
void ask_signal(UiState& st, int sig, Effects& fx) {
  const AgentRecord* a = st.kill_target_agent();
  // The question closes whether or not a signal is sent.
  st.kill_confirm.reset();
  // A WSL agent's pid belongs to another kernel: signalling it here would hit a stranger.
  if (a == nullptr || a->host.starts_with("wsl:")) return;
  // The start time travels with the pid in the request.
  fx.signal = SignalRequest{a->pid, sig, a->start_time_ticks};
}

KillTarget kill_target(const UiState& st, uint32_t pid) {
  // When the pid has no agent record, only the pid is filled; the other fields keep their
  // defaults.
  KillTarget t;
  t.pid = pid;
  if (const AgentRecord* a = st.agent(pid)) {
    t.start_time_ticks = a->start_time_ticks;
    t.label = a->label;
    t.project = a->project;
    t.host = a->host;
  }
  return t;
}

// With ascending starts {0, 12, 30} and a scroll of 12, forward gives 30 and back gives 0. From
// 30, forward wraps to 0; from 0, back wraps to 30.
void next_section(UiState& st, bool forward) {
  const auto& starts = st.section_starts;
  st.live_tail = false;
  if (starts.empty()) return;
  if (forward) {
    auto it =
        std::find_if(starts.begin(), starts.end(), [&](uint16_t s) { return s > st.popup_scroll; });
    st.popup_scroll = it != starts.end() ? *it : starts.front();
  } else {
    auto it = std::find_if(starts.rbegin(), starts.rend(),
                           [&](uint16_t s) { return s < st.popup_scroll; });
    st.popup_scroll = it != starts.rend() ? *it : starts.back();
  }
}

}  // namespace

std::string identity_text(const AgentRecord& a) {
  // Fields are neither quoted nor escaped, and a missing session becomes an empty value.
  return "agent=" + a.label + " pid=" + std::to_string(a.pid) + " cwd=" + a.cwd +
         " cmd=" + a.cmdline + " session=" + a.session_id.value_or("");
}

// Turns one action into a change of state plus Effects for the caller to carry out: collector
// commands, a signal, a copy. Actions that do not fit the current mode leave the state alone.
Effects apply(UiState& st, const Action& action) {
  Effects fx;
  switch (action.act) {
    case Act::None:
      break;
    case Act::Quit:
      st.quit = true;
      break;
    case Act::StartGame:
      st.game = start_game();
      break;
    case Act::GameKey:
      // The game ends only when game_key reports Remove.
      if (st.game && game_key(*st.game, action.key) == GameKeyOutcome::Remove) st.game.reset();
      break;

    case Act::OpenDetail:
      open_detail(st);
      break;
    case Act::RowUp:
      move_rows(st, -1);
      break;
    case Act::RowDown:
      move_rows(st, 1);
      break;
    case Act::RowPageUp:
      move_rows(st, -10);
      break;
    case Act::RowPageDown:
      move_rows(st, 10);
      break;
    case Act::RowFirst:
      select_edge(st, false);
      break;
    case Act::RowLast:
      select_edge(st, true);
      break;
    case Act::StartFilter:
      st.filter_editing = true;
      // Starting the filter discards the old text rather than editing it.
      st.filter.clear();
      break;
    case Act::ToggleColumn:
      // Masking with 7 keeps the bit index within the 8-bit mask; for example, arg 9 toggles bit
      // 1.
      st.column_mask ^= static_cast<uint8_t>(1u << (action.arg & 7));
      break;
    case Act::OpenHelp:
      st.help_open = true;
      break;
    case Act::ToggleCompact:
      st.compact = !st.compact;
      break;
    case Act::AskKill:
      if (!st.selected_pid) break;
      // A paused screen may show a pid that is long gone: fetch a fresh pass to judge by.
      if (st.paused) fx.commands.push_back(CollectorCommand::RefreshNow);
      // The target, with its start time, is fixed now, and the kill actions later use this record.
      st.kill_confirm = kill_target(st, *st.selected_pid);
      break;
    case Act::ToggleDescending:
      st.descending = !st.descending;
      break;
    case Act::ToggleGrouped:
      st.grouped = !st.grouped;
      break;
    case Act::TogglePause:
      st.paused = !st.paused;
      // The command sent to the collector matches the new value of the flag.
      fx.commands.push_back(st.paused ? CollectorCommand::Pause : CollectorCommand::Resume);
      break;
    case Act::RefreshNow:
      fx.commands.push_back(CollectorCommand::RefreshNow);
      break;
    case Act::NextSort:
      st.sort_key = next_sort_key(st.sort_key);
      break;
    case Act::ToggleTree:
      st.tree = !st.tree;
      break;
    case Act::ToggleMetric:
      st.fresh_tokens = !st.fresh_tokens;
      break;
    case Act::ClearFilter:
      st.filter.clear();
      break;

    case Act::EditBackspace:
      remove_last_char(edited_text(st));
      break;
    case Act::EditAccept:
      stop_editing(st);
      break;
    case Act::EditCancel:
      edited_text(st).clear();
      stop_editing(st);
      break;
    case Act::EditClear:
      edited_text(st).clear();
      break;
    case Act::EditDeleteWord:
      delete_word(edited_text(st));
      break;
    case Act::EditAppend:
      append_char(edited_text(st), action.key.ch);
      break;

    case Act::ClosePopups:
      // The scroll is saved only for the detail popup of a selected pid, so open_detail can return
      // to it. Both popups close together.
      if (st.detail_open && st.selected_pid)
        st.remembered_scroll[*st.selected_pid] = st.popup_scroll;
      st.help_open = st.detail_open = false;
      st.popup_scroll = 0;
      st.popup_filter.clear();
      break;
    case Act::ScrollUp:
      scroll_by_key(st, -1);
      break;
    case Act::ScrollDown:
      scroll_by_key(st, 1);
      break;
    case Act::ScrollPageUp:
      scroll_by_key(st, -10);
      break;
    case Act::ScrollPageDown:
      scroll_by_key(st, 10);
      break;
    case Act::ScrollTop:
      st.popup_scroll = 0;
      st.live_tail = false;
      break;
    case Act::ScrollBottom:
      st.popup_scroll = kScrollEnd;  // the detail popup cuts it down to its end
      // Live tail follows the end of the text until a scroll key or wheel-up turns it off.
      st.live_tail = true;
      break;
    case Act::StartPopupFilter:
      // The popup filter can only start while the detail popup is the one shown.
      if (!detail_shown(st)) break;
      st.popup_filter_editing = true;
      st.popup_filter.clear();
      break;
    case Act::ToggleHelp:
      st.help_open = !st.help_open;
      break;
    case Act::CloseHelp:
      st.help_open = false;
      break;
    case Act::NextSection:
      if (detail_shown(st)) next_section(st, true);
      break;
    case Act::PrevSection:
      if (detail_shown(st)) next_section(st, false);
      break;
    case Act::CopyIdentity:
      if (!detail_shown(st)) break;
      // Nothing is copied when the selected pid has no agent record.
      if (const AgentRecord* a = st.selected_agent()) fx.copy = identity_text(*a);
      break;

    case Act::KillTerm:
      ask_signal(st, SIGTERM, fx);
      break;
    case Act::KillKill:
      ask_signal(st, SIGKILL, fx);
      break;
    case Act::KillCancel:
      st.kill_confirm.reset();
      break;
  }
  return fx;
}

Effects on_key(UiState& st, const tk::KeyEvent& key) {
  // Raw mode turns off the terminal's own Ctrl-Z; it suspends from anywhere, as in a shell.
  if (key.kind == tk::KeyKind::Press && key.is_ctrl(U'z')) {
    Effects fx;
    fx.suspend = true;
    fx.dirty = true;
    return fx;
  }
  // Every key redraws, even one that maps to Act::None.
  Effects fx = apply(st, key_action(st, key));
  fx.dirty = true;
  return fx;
}

Effects on_mouse(UiState& st, const tk::MouseEvent& m) {
  Effects fx;
  // Motion reports are dropped without a redraw, since nothing depends on them.
  if (m.kind == tk::MouseKind::Moved) return fx;
  fx.dirty = true;
  const bool wheel_down = m.kind == tk::MouseKind::ScrollDown;
  const bool wheel_up = m.kind == tk::MouseKind::ScrollUp;
  // While a popup is open the wheel scrolls it by 3 rows and clicks do nothing. Scrolling down to
  // or past popup_line_count turns live tail on.
  if (st.popup_open()) {
    if (wheel_down) {
      scroll_popup(st, 3);
      if (st.popup_scroll >= st.popup_line_count) st.live_tail = true;
    } else if (wheel_up) {
      scroll_popup(st, -3);
      st.live_tail = false;
    }
    return fx;
  }
  if (wheel_down || wheel_up) {
    // The sessions area scrolls by 2 rows; anywhere else the wheel moves the selection by 3 rows.
    if (st.sessions_area.contains(m.column, m.row)) {
      st.sessions_scroll =
          wheel_down ? sat_add16(st.sessions_scroll, 2) : sat_sub16(st.sessions_scroll, 2);
    } else {
      move_rows(st, wheel_down ? 3 : -3);
    }
    return fx;
  }
  if (m.kind == tk::MouseKind::Down && m.button == tk::MouseButton::Left) {
    // A column title sorts by its column; the sorted one's title turns the order around.
    for (const TitleHit& t : st.title_hits) {
      // A title covers the half-open range [x, x + width): with x 10 and width 5, columns 10 to
      // 14.
      if (t.row != m.row || m.column < t.x || m.column - t.x >= t.width) continue;
      // A newly chosen column starts out descending.
      if (st.sort_key == t.sort) {
        st.descending = !st.descending;
      } else {
        st.sort_key = t.sort;
        st.descending = true;
      }
      return fx;
    }
    auto it = std::find_if(st.row_map.begin(), st.row_map.end(),
                           [&](const RowMapEntry& e) { return e.row == m.row; });
    if (it == st.row_map.end()) return fx;
    // The first click selects a row; a click on the row already selected opens its detail.
    if (st.selected_pid != it->pid)
      st.selected_pid = it->pid;
    else
      open_detail(st);
  }
  return fx;
}

Effects on_paste(UiState& st, std::string_view text) {
  Effects fx;
  fx.dirty = true;
  // The main filter takes priority; the popup filter takes a paste only while a popup is open and
  // its filter is being edited. With no target the paste is dropped but the screen still redraws.
  std::string* target = nullptr;
  if (st.filter_editing)
    target = &st.filter;
  else if (st.popup_open() && st.popup_filter_editing)
    target = &st.popup_filter;
  if (target == nullptr) return fx;
  size_t i = 0;
  // The limit is checked before each code point, so the text can end one code point past it.
  // Characters rejected by is_printable, such as newlines in pasted text, are skipped.
  while (i < text.size() && target->size() <= kFilterMaxBytes) {
    const char32_t c = decode_utf8(text, i);
    if (is_printable(c)) append_utf8(*target, c);
  }
  return fx;
}

Effects on_event(UiState& st, const tk::Event& ev) {
  if (const auto* k = std::get_if<tk::KeyEvent>(&ev)) return on_key(st, *k);
  if (const auto* m = std::get_if<tk::MouseEvent>(&ev)) return on_mouse(st, *m);
  if (const auto* p = std::get_if<tk::PasteEvent>(&ev)) return on_paste(st, p->text);
  Effects fx;
  // A resize only asks for a redraw; every other kind of event is ignored.
  fx.dirty = std::holds_alternative<tk::ResizeEvent>(ev);
  return fx;
}

}  // namespace korvo::ui
