// The cell grid every widget draws into. Geometry is in u16 cells and saturates, so a
// rectangle near the edge of the coordinate space can never wrap around; every write is
// clipped to the buffer's area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tk/style.hpp"
#include "tk/text.hpp"

namespace korvo::tk {

struct Size {
  uint16_t width = 0;
  uint16_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  uint16_t x = 0, y = 0, width = 0, height = 0;

  // One past the last column / row, saturating at 65535.
  uint16_t right() const;
  uint16_t bottom() const;
  size_t area() const { return size_t{width} * height; }
  bool empty() const { return width == 0 || height == 0; }
  bool contains(uint16_t col, uint16_t row) const {
    return col >= x && col < right() && row >= y && row < bottom();
  }
  Rect intersection(const Rect& o) const;
  // Shrunk by `h` columns on the left and right and `v` rows on the top and bottom.
  Rect inner(uint16_t h, uint16_t v) const;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// What one screen cell shows. A wide grapheme sits in its first cell; the cells it covers
// after that hold an empty symbol.
struct Cell {
  std::string symbol = " ";
  Color fg = kReset;
  Color bg = kReset;
  uint8_t mods = kNone;

  void set_style(const Style& s);
  Style style() const;
  void reset() { *this = Cell{}; }
  friend bool operator==(const Cell&, const Cell&) = default;
};

class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(Rect area);
  static Buffer empty(Rect area) { return Buffer(area); }

  const Rect& area() const { return area_; }
  // Cells outside the area are not there; these return nullptr for them.
  Cell* cell(uint16_t x, uint16_t y);
  const Cell* cell(uint16_t x, uint16_t y) const;
  const std::vector<Cell>& content() const { return content_; }
  size_t index_of(uint16_t x, uint16_t y) const;

  void resize(Rect area);  // every cell blank afterwards
  void reset();            // every cell blank

  // Writes `s` from (x, y) rightwards, at most `max_width` cells and never past the area's
  // right edge; a wide grapheme that would not fit whole is not written. Returns the
  // column after the last cell written.
  uint16_t set_stringn(uint16_t x, uint16_t y, std::string_view s, size_t max_width,
                       const Style& style);
  uint16_t set_string(uint16_t x, uint16_t y, std::string_view s, const Style& style) {
    return set_stringn(x, y, s, SIZE_MAX, style);
  }
  uint16_t set_span(uint16_t x, uint16_t y, const Span& span, size_t max_width);
  // Spans patched over the line style; cells after the text are left alone.
  uint16_t set_line(uint16_t x, uint16_t y, const Line& line, size_t max_width);
  // Patches the style of every cell of `r` (clipped) without touching symbols.
  void set_style(Rect r, const Style& style);

  // Text of row y, one symbol per cell (wide continuation cells contribute nothing).
  std::string row_text(uint16_t y) const;

 private:
  void put(uint16_t x, uint16_t y, std::string_view sym, uint8_t width, const Style& style);

  Rect area_;
  std::vector<Cell> content_;
};

}  // namespace korvo::tk
