// The widgets korvo's screens are built from. Each renders into a Buffer inside the Rect
// it is given and never touches the terminal, so a frame can be checked cell by cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tk/buffer.hpp"
#include "tk/layout.hpp"
#include "tk/style.hpp"
#include "tk/text.hpp"

namespace korvo::tk {

// Blanks every cell of the area (symbol and style), e.g. under a popup.
struct Clear {
  void render(Rect area, Buffer& buf) const;
};

// A frame with rounded corners on all four sides and an optional title on the top border.
struct Block {
  Line title;          // drawn from the second column of the top border, clipped before the corner
  Style border_style;  // the border symbols
  Style style;         // patched over the whole area first (e.g. a background)

  Block& with_title(Line t) { title = std::move(t); return *this; }
  Block& with_border_style(Style s) { border_style = s; return *this; }
  Block& with_style(Style s) { style = s; return *this; }

  // The area inside the borders.
  static Rect inner(Rect area) { return area.inner(1, 1); }
  void render(Rect area, Buffer& buf) const;
};

enum class Wrap : uint8_t {
  None,   // a line longer than the width is cut
  Words,  // break after whitespace; a word wider than the area is cut at the edge
  Chars,  // break at the last cell; a line of width w takes ceil(w / width) rows
};

// Styled lines, optionally wrapped, shown from a scroll offset counted in wrapped rows.
// Nothing is trimmed: leading whitespace stays, and a space that ends a row stays on it.
// Only whitespace that falls exactly on a word-wrap break (it would start the next row)
// is dropped.
struct Paragraph {
  Text text;
  Style style;  // patched over the area before the text
  Wrap wrap = Wrap::Words;
  uint16_t scroll = 0;  // first shown row

  // Rows the text takes at `width` (each line at least one row), saturating at 65535.
  // A width of 0 counts one row per line.
  uint16_t line_count(uint16_t width) const;
  void render(Rect area, Buffer& buf) const;
};

// Where a Table stands: the selected row (kept in view) and the first shown row. render()
// writes both back.
struct TableState {
  std::optional<size_t> selected;
  size_t offset = 0;
};

struct TableRow {
  Line line;    // the whole row, when `cells` is empty
  Style style;  // across the whole row width, under the line's own styles
  // One line per column of the table, each cut to its column's width and aligned in it.
  std::vector<Line> cells = {};
};

enum class Align : uint8_t { Left, Right };

// A column's width is a layout constraint over the table's width less the spacing.
struct Column {
  Constraint width;
  Align align = Align::Left;
};

// Lines one per row; with columns, rows that have cells are laid out in them (widths in
// terminal cells) and rows without cells span the whole width.
struct Table {
  std::vector<TableRow> rows = {};
  std::vector<Column> columns = {};
  uint16_t column_spacing = 1;
  Style style = {};            // patched over the area first
  Style highlight_style = {};  // patched over the selected row

  // Before drawing: an offset that would leave empty rows under the last row is lowered,
  // then the selected row (clamped to the last row) is brought into view by the smallest
  // change of the offset.
  void render(Rect area, Buffer& buf, TableState& state) const;
  // The columns' x and width inside `area`.
  std::vector<std::pair<uint16_t, uint16_t>> column_spans(Rect area) const;
};

// One column per value, from the left edge; a value of `max` fills the whole height.
// Heights are counted in eighths of a cell, rounded down, drawn with the eight block
// glyphs "▁" … "█" from the bottom row up. Values past the width are not shown.
struct Sparkline {
  std::vector<uint64_t> data;
  std::optional<uint64_t> max;  // largest value in data when not set
  Style style;

  void render(Rect area, Buffer& buf) const;
};

// A vertical scrollbar in the rightmost column of the area, over its full height.
// Thumb length = max(1, round(height x viewport / content)), at most the height; its top
// = round((height - thumb) x position / (content - viewport)), position clamped to
// content - viewport. Nothing is drawn when the content fits the viewport.
struct Scrollbar {
  size_t content_length = 0;
  size_t viewport_length = 0;
  size_t position = 0;
  std::string track_symbol = "│";
  std::string thumb_symbol = "█";
  Style track_style;
  Style thumb_style;

  void render(Rect area, Buffer& buf) const;
};

// The rows `line` takes when wrapped to `width` cells (exposed for tests and for screens
// that need to know where a row breaks).
std::vector<Line> wrap_line(const Line& line, uint16_t width, Wrap wrap);

}  // namespace korvo::tk
