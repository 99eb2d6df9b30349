// Input events as the screen sees them: keys, mouse, paste, resize and focus.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace korvo::tk {

// Key modifier bits.
enum KeyMod : uint8_t {
  kModNone = 0,
  kShift = 1,
  kAlt = 2,
  kCtrl = 4,
};

enum class KeyCode : uint8_t {
  Char,  // `ch` holds the character
  Enter,
  Esc,
  Backspace,
  Tab,
  BackTab,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  F,  // `fn` holds 1 … 12
};

// A classic terminal only reports presses; the kind is kept so the screen can say so.
enum class KeyKind : uint8_t { Press, Repeat, Release };

struct KeyEvent {
  KeyCode code = KeyCode::Char;
  char32_t ch = 0;
  uint8_t fn = 0;
  uint8_t mods = kModNone;
  KeyKind kind = KeyKind::Press;

  bool is_char(char32_t c) const { return code == KeyCode::Char && ch == c; }
  bool is_ctrl(char32_t c) const { return is_char(c) && (mods & kCtrl); }
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

enum class MouseKind : uint8_t { Down, Up, Drag, Moved, ScrollUp, ScrollDown, ScrollLeft, ScrollRight };
enum class MouseButton : uint8_t { Left, Middle, Right, None };

struct MouseEvent {
  MouseKind kind = MouseKind::Down;
  MouseButton button = MouseButton::None;
  uint16_t column = 0;  // 0-based
  uint16_t row = 0;     // 0-based
  uint8_t mods = kModNone;
  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

struct PasteEvent {
  std::string text;  // valid UTF-8
  friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};

struct ResizeEvent {
  uint16_t width = 0, height = 0;
  friend bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

struct FocusEvent {
  bool gained = false;
  friend bool operator==(const FocusEvent&, const FocusEvent&) = default;
};

using Event = std::variant<KeyEvent, MouseEvent, PasteEvent, ResizeEvent, FocusEvent>;

inline KeyEvent key(KeyCode c, uint8_t mods = kModNone) { return KeyEvent{c, 0, 0, mods, KeyKind::Press}; }
inline KeyEvent chr(char32_t c, uint8_t mods = kModNone) { return KeyEvent{KeyCode::Char, c, 0, mods, KeyKind::Press}; }
inline KeyEvent fkey(uint8_t n, uint8_t mods = kModNone) { return KeyEvent{KeyCode::F, 0, n, mods, KeyKind::Press}; }

}  // namespace korvo::tk
