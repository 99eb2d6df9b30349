// The key tables: which action a key press stands for in each mode of the screen. One place
// to read what every key does; actions.hpp says what each action changes.
#pragma once

#include <cstdint>

#include "ui/state.hpp"
#include "tk/event.hpp"

namespace korvo::ui {

enum class Act : uint8_t {
  None,
  Quit,
  StartGame,
  GameKey,
  // Main view.
  OpenDetail,
  RowUp,
  RowDown,
  RowPageUp,
  RowPageDown,
  RowFirst,
  RowLast,
  StartFilter,
  ToggleColumn,  // arg: bit 0 … 6
  OpenHelp,
  ToggleCompact,
  AskKill,
  ToggleDescending,
  ToggleGrouped,
  TogglePause,
  RefreshNow,
  NextSort,
  ToggleTree,
  ToggleMetric,
  ClearFilter,
  // The filter or the popup filter being edited.
  EditBackspace,
  EditAccept,
  EditCancel,
  EditClear,
  EditDeleteWord,
  EditAppend,  // the key's character
  // Help or detail popup.
  ClosePopups,
  ScrollUp,
  ScrollDown,
  ScrollPageUp,
  ScrollPageDown,
  ScrollTop,
  ScrollBottom,
  StartPopupFilter,
  ToggleHelp,
  CloseHelp,
  NextSection,
  PrevSection,
  CopyIdentity,
  // Kill confirmation.
  KillTerm,
  KillKill,
  KillCancel,
};

struct Action {
  Act act = Act::None;
  uint8_t arg = 0;
  tk::KeyEvent key;  // the key that asked for it
  friend bool operator==(const Action&, const Action&) = default;
};

// Which table a key press is looked up in, first rule that applies: the backtick starting a
// game when nothing else is open; the filter being edited; a pending kill confirmation; the
// game's own keys while it is shown and no popup is open; an open popup (its filter keys
// while that filter is edited); the main view.
enum class KeyMode : uint8_t { StartGame, Filter, KillConfirm, Game, PopupFilter, Popup, Main };
KeyMode key_mode(const UiState& st, const tk::KeyEvent& key);

// The action for a key press in the current state; None for repeats, releases and keys
// that mean nothing there.
Action key_action(const UiState& st, const tk::KeyEvent& key);

// Printable: a code point of at least 0x20 that is not in 0x7F…0x9F.
constexpr bool is_printable(char32_t c) { return c >= 0x20 && !(c >= 0x7F && c <= 0x9F); }

}  // namespace korvo::ui
