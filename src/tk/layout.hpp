// Splitting a rectangle into rows or columns by constraints.
//
// How cells are divided, always the same way for the same input:
//  1. Every part asks for a size: Length(n) and Min(n) ask for n, Percentage(p) for
//     round(p / 100 x total), halves rounded up.
//  2. Parts are served front to back: each gets what it asked for, or what is left when
//     that is less. So when the area is too small the last parts shrink first, down to 0
//     (a Min is then smaller than its minimum).
//  3. Cells still free afterwards go to the Min parts, shared equally; the first Min
//     parts get one more cell each when the share does not divide evenly. Without a Min
//     part they all go to the last part.
// For [Percentage(58), Percentage(42)] the first part is round(0.58 x W) and the second
// the rest; for [Length(3), Min(0), Length(1)] the Min part takes what is left.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "tk/buffer.hpp"

namespace korvo::tk {

struct Constraint {
  enum class Kind : uint8_t { Length, Min, Percentage };
  Kind kind = Kind::Length;
  uint16_t value = 0;  // cells, or percent (values above 100 count as 100)
};

inline constexpr Constraint Length(uint16_t n) { return {Constraint::Kind::Length, n}; }
inline constexpr Constraint Min(uint16_t n) { return {Constraint::Kind::Min, n}; }
inline constexpr Constraint Percentage(uint16_t p) { return {Constraint::Kind::Percentage, p}; }

enum class Direction : uint8_t { Vertical, Horizontal };

// The sizes alone, for a total of `total` cells.
std::vector<uint16_t> split_sizes(uint16_t total, std::span<const Constraint> cs);

// One rectangle per constraint, in order, tiling `area` along `dir`.
std::vector<Rect> split(Rect area, Direction dir, std::span<const Constraint> cs);
inline std::vector<Rect> split(Rect area, Direction dir, std::initializer_list<Constraint> cs) {
  return split(area, dir, std::span<const Constraint>(cs.begin(), cs.size()));
}
inline std::vector<Rect> vsplit(Rect area, std::initializer_list<Constraint> cs) {
  return split(area, Direction::Vertical, cs);
}
inline std::vector<Rect> hsplit(Rect area, std::initializer_list<Constraint> cs) {
  return split(area, Direction::Horizontal, cs);
}

// A `width` x `height` rectangle centred in `area` (clipped to it); odd leftovers go
// right and down.
Rect centered(Rect area, uint16_t width, uint16_t height);

}  // namespace korvo::tk
