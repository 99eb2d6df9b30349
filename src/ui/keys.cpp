// The key tables. A character matches whatever modifiers come with it, except in the
// entries that name Ctrl; upper and lower case differ.
#include "ui/keys.hpp"

#include <span>

namespace korvo::ui {
namespace {

using tk::KeyCode;

// One row of a key table. `ch` holds the character for KeyCode::Char and the function key's number
// for KeyCode::F; other codes leave it 0 and ignore it. `arg` is copied unchanged into the Action,
// which is how ToggleColumn learns which column its digit stands for.
struct Binding {
  KeyCode code;
  char32_t ch;  // for KeyCode::Char; the number for KeyCode::F
  bool ctrl;    // Ctrl must be held
  Act act;
  uint8_t arg = 0;
};

// Shorthands for table rows. K matches a key code on its own. C matches a character with any
// modifiers. Ctrl matches a character only when kCtrl is held. Fn matches a function key by
// number.
constexpr Binding K(KeyCode c, Act a) { return {c, 0, false, a}; }
constexpr Binding C(char32_t ch, Act a, uint8_t arg = 0) {
  return {KeyCode::Char, ch, false, a, arg};
}
constexpr Binding Ctrl(char32_t ch, Act a) { return {KeyCode::Char, ch, true, a}; }
constexpr Binding Fn(char32_t n, Act a) { return {KeyCode::F, n, false, a}; }

// The main view's keys. Plain character rows ignore modifiers, so a press reported as 'j' with
// kCtrl still moves down like 'j'. Only the Ctrl('c') row demands Ctrl. Case matters: 'S' reverses
// the sort while 's' steps to the next key.
constexpr Binding kMainKeys[] = {
    K(KeyCode::Enter, Act::OpenDetail),
    C(' ', Act::OpenDetail),
    K(KeyCode::Up, Act::RowUp),
    C('k', Act::RowUp),
    K(KeyCode::Down, Act::RowDown),
    C('j', Act::RowDown),
    K(KeyCode::PageUp, Act::RowPageUp),
    K(KeyCode::PageDown, Act::RowPageDown),
    K(KeyCode::Home, Act::RowFirst),
    K(KeyCode::End, Act::RowLast),
    C('/', Act::StartFilter),
    C('f', Act::StartFilter),
    C('1', Act::ToggleColumn, 0),
    C('2', Act::ToggleColumn, 1),
    C('3', Act::ToggleColumn, 2),
    C('4', Act::ToggleColumn, 3),
    C('5', Act::ToggleColumn, 4),
    C('6', Act::ToggleColumn, 5),
    C('7', Act::ToggleColumn, 6),
    C('8', Act::ToggleColumn, 7),
    C('?', Act::OpenHelp),
    C('h', Act::OpenHelp),
    C('C', Act::ToggleCompact),
    C('K', Act::AskKill),
    C('S', Act::ToggleDescending),
    C('q', Act::Quit),
    Ctrl('c', Act::Quit),
    C('g', Act::ToggleGrouped),
    C('p', Act::TogglePause),
    C('r', Act::RefreshNow),
    C('s', Act::NextSort),
    C('t', Act::ToggleTree),
    C('x', Act::ToggleMetric),
    K(KeyCode::Esc, Act::ClearFilter),
    // The function keys of the classic process viewers, for hands that type them unasked.
    Fn(1, Act::OpenHelp),
    Fn(3, Act::StartFilter),
    Fn(4, Act::StartFilter),
    Fn(6, Act::NextSort),
    Fn(9, Act::AskKill),
    Fn(10, Act::Quit),
};

// Any other printable character is appended (see edit_keys below). Ctrl-C quits here too:
// raw mode turns it into a key, and a user pressing it while typing a filter means to leave.
constexpr Binding kFilterKeys[] = {
    K(KeyCode::Backspace, Act::EditBackspace),
    K(KeyCode::Enter, Act::EditAccept),
    K(KeyCode::Esc, Act::EditCancel),
    Ctrl('u', Act::EditClear),
    Ctrl('w', Act::EditDeleteWord),
    Ctrl('c', Act::Quit),
};

// The filter inside a popup. Enter and Esc end the edit here rather than closing the popup.
constexpr Binding kPopupFilterKeys[] = {
    K(KeyCode::Backspace, Act::EditBackspace),
    K(KeyCode::Enter, Act::EditAccept),
    K(KeyCode::Esc, Act::EditCancel),
    Ctrl('u', Act::EditClear),
    Ctrl('c', Act::Quit),
};

// Keys of the help and detail popups. 'q' and F10 close the popups instead of quitting, and only
// Ctrl-C still quits. '?' and F1 toggle help, while 'h' only closes it.
constexpr Binding kPopupKeys[] = {
    K(KeyCode::Enter, Act::ClosePopups),
    K(KeyCode::Esc, Act::ClosePopups),
    C(' ', Act::ClosePopups),
    C('q', Act::ClosePopups),
    K(KeyCode::Up, Act::ScrollUp),
    C('k', Act::ScrollUp),
    K(KeyCode::Down, Act::ScrollDown),
    C('j', Act::ScrollDown),
    K(KeyCode::PageUp, Act::ScrollPageUp),
    K(KeyCode::PageDown, Act::ScrollPageDown),
    K(KeyCode::Home, Act::ScrollTop),
    C('g', Act::ScrollTop),
    K(KeyCode::End, Act::ScrollBottom),
    C('G', Act::ScrollBottom),
    C('/', Act::StartPopupFilter),
    C('?', Act::ToggleHelp),
    Fn(1, Act::ToggleHelp),
    Fn(10, Act::ClosePopups),
    C('h', Act::CloseHelp),
    C('n', Act::NextSection),
    C('N', Act::PrevSection),
    C('y', Act::CopyIdentity),
    Ctrl('c', Act::Quit),
};

// Only 'y'/'Y' (terminate) and '9' (kill) act. 'n', 'N' and Esc cancel. Any other key maps to
// None.
constexpr Binding kKillKeys[] = {
    C('y', Act::KillTerm),   C('Y', Act::KillTerm),   C('9', Act::KillKill),
    C('n', Act::KillCancel), C('N', Act::KillCancel), K(KeyCode::Esc, Act::KillCancel),
    Ctrl('c', Act::Quit),
};

// key_mode also scans this table to decide whether the game gets a key at all. Only these five
// keys reach the game, and every other key falls through to the popup or main table. While a game
// runs, the backtick lands here, because the StartGame rule needs no game.
constexpr Binding kGameKeys[] = {
    K(KeyCode::Esc, Act::GameKey), C(' ', Act::GameKey), C('Z', Act::GameKey),
    C('`', Act::GameKey),          C('b', Act::GameKey),
};

// The key code must agree first. Function keys then compare numbers. Other non-character codes
// match on the code alone, whatever the modifiers. Characters compare exactly, and need kCtrl only
// when the row asks for it. Extra modifiers never reject a match.
bool matches(const Binding& b, const tk::KeyEvent& k) {
  if (b.code != k.code) return false;
  if (b.code == KeyCode::F) return b.ch == k.fn;
  if (b.code != KeyCode::Char) return true;
  return b.ch == k.ch && (!b.ctrl || (k.mods & tk::kCtrl));
}

// A linear scan in which the first matching row wins, so table order decides between overlapping
// rows. The key travels in the Action so EditAppend can read its character.
Action lookup(std::span<const Binding> table, const tk::KeyEvent& k) {
  for (const Binding& b : table)
    if (matches(b, k)) return Action{b.act, b.arg, k};
  return Action{Act::None, 0, k};
}

// Table rows win first, so Ctrl-U is EditClear and not a typed 'u'. Only an unmatched printable
// character becomes EditAppend: 'a' is appended, while a character below 0x20 stays None.
Action edit_keys(std::span<const Binding> table, const tk::KeyEvent& k) {
  Action a = lookup(table, k);
  if (a.act == Act::None && k.code == KeyCode::Char && is_printable(k.ch)) a.act = Act::EditAppend;
  return a;
}

}  // namespace

KeyMode key_mode(const UiState& st, const tk::KeyEvent& k) {
  // The backtick starts a game only when nothing else holds the keyboard. Typed while a filter is
  // edited, it falls to the Filter rule and is appended.
  if (!st.game && k.is_char(U'`') && !st.filter_editing && !st.popup_open() && !st.kill_confirm)
    return KeyMode::StartGame;
  if (st.filter_editing) return KeyMode::Filter;
  if (st.kill_confirm) return KeyMode::KillConfirm;
  // A popup drawn over the game keeps its own keys: Esc closes it rather than the game.
  if (st.game && !st.popup_open() && lookup(kGameKeys, k).act != Act::None) return KeyMode::Game;
  if (st.popup_open()) return st.popup_filter_editing ? KeyMode::PopupFilter : KeyMode::Popup;
  return KeyMode::Main;
}

Action key_action(const UiState& st, const tk::KeyEvent& k) {
  // Repeats and releases are dropped before the mode is chosen, so held keys never repeat an
  // action.
  if (k.kind != tk::KeyKind::Press) return Action{Act::None, 0, k};
  switch (key_mode(st, k)) {
    case KeyMode::StartGame:
      return Action{Act::StartGame, 0, k};
    case KeyMode::Filter:
      return edit_keys(kFilterKeys, k);
    case KeyMode::KillConfirm:
      return lookup(kKillKeys, k);
    case KeyMode::Game:
      return lookup(kGameKeys, k);
    case KeyMode::PopupFilter:
      return edit_keys(kPopupFilterKeys, k);
    case KeyMode::Popup:
      return lookup(kPopupKeys, k);
    case KeyMode::Main:
      return lookup(kMainKeys, k);
  }
  // Reached only by a KeyMode value outside the enumerators.
  return Action{Act::None, 0, k};
}

}  // namespace korvo::ui
