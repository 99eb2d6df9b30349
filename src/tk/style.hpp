// Colours and text styles of the terminal toolkit. A Style is a patch: unset colours and
// modifiers leave whatever is underneath, so a row background and a span colour combine.
#pragma once

#include <cstdint>
#include <optional>

namespace korvo::tk {

struct Color {
  // The terminal's default colour, the sixteen named colours, or a 24-bit value.
  enum class Kind : uint8_t {
    Reset,
    Black,
    Red,
    Green,
    Yellow,
    Blue,
    Magenta,
    Cyan,
    Gray,
    DarkGray,
    LightRed,
    LightGreen,
    LightYellow,
    LightBlue,
    LightMagenta,
    LightCyan,
    White,
    Rgb,
  };
  Kind kind = Kind::Reset;
  uint8_t r = 0, g = 0, b = 0;

  static constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) { return Color{Kind::Rgb, r, g, b}; }
  static constexpr Color named(Kind k) { return Color{k, 0, 0, 0}; }
  friend constexpr bool operator==(const Color&, const Color&) = default;
};

inline constexpr Color kReset = Color::named(Color::Kind::Reset);
inline constexpr Color kBlack = Color::named(Color::Kind::Black);
inline constexpr Color kGray = Color::named(Color::Kind::Gray);
inline constexpr Color kDarkGray = Color::named(Color::Kind::DarkGray);
inline constexpr Color kWhite = Color::named(Color::Kind::White);

// Bit set of text attributes.
enum Modifier : uint8_t {
  kNone = 0,
  kBold = 1,
  kDim = 2,
  kReversed = 4,
};
inline constexpr uint8_t kAllModifiers = kBold | kDim | kReversed;

struct Style {
  std::optional<Color> fg;
  std::optional<Color> bg;
  uint8_t add = kNone;  // modifiers switched on
  uint8_t sub = kNone;  // modifiers switched off

  Style& foreground(Color c) { fg = c; return *this; }
  Style& background(Color c) { bg = c; return *this; }
  Style& bold() { add |= kBold; sub &= ~kBold; return *this; }
  Style& dim() { add |= kDim; sub &= ~kDim; return *this; }
  Style& reversed() { add |= kReversed; sub &= ~kReversed; return *this; }
  Style& remove(uint8_t m) { sub |= m; add &= ~m; return *this; }

  // `over` laid on top of this style.
  Style patch(const Style& over) const {
    Style s = *this;
    if (over.fg) s.fg = over.fg;
    if (over.bg) s.bg = over.bg;
    s.add = static_cast<uint8_t>((s.add & ~over.sub) | over.add);
    s.sub = static_cast<uint8_t>((s.sub & ~over.add) | over.sub);
    return s;
  }
  friend bool operator==(const Style&, const Style&) = default;
};

inline Style fg(Color c) { return Style{}.foreground(c); }
inline Style bg(Color c) { return Style{}.background(c); }

}  // namespace korvo::tk
