// Widget rendering: blocks, paragraphs with wrapping, tables with a kept-in-view
// selection, sparklines, scrollbars and clearing.
#include "tk/widgets.hpp"

#include <algorithm>
#include <string_view>

namespace korvo::tk {

// Clipping to the buffer first keeps every x and y passed to cell() inside the buffer's area.
void Clear::render(Rect area, Buffer& buf) const {
  Rect a = area.intersection(buf.area());
  for (uint16_t y = a.y; y < a.bottom(); ++y)
    for (uint16_t x = a.x; x < a.right(); ++x) buf.cell(x, y)->reset();
}

// The order matters: edges are drawn first, the corners overwrite their ends, and the title goes
// over the top edge last. In a one-column area r equals a.x, so the later corners overwrite the
// earlier ones.
void Block::render(Rect area, Buffer& buf) const {
  Rect a = area.intersection(buf.area());
  if (a.empty()) return;
  buf.set_style(a, style);
  Style bs = style.patch(border_style);
  // The last column and row; the empty check above guarantees a width and height of at least 1, so
  // the subtraction cannot wrap.
  uint16_t r = static_cast<uint16_t>(a.right() - 1), b = static_cast<uint16_t>(a.bottom() - 1);
  for (uint16_t x = a.x; x <= r; ++x) {
    buf.set_string(x, a.y, "─", bs);
    buf.set_string(x, b, "─", bs);
  }
  for (uint16_t y = a.y; y <= b; ++y) {
    buf.set_string(a.x, y, "│", bs);
    buf.set_string(r, y, "│", bs);
  }
  buf.set_string(a.x, a.y, "╭", bs);
  buf.set_string(r, a.y, "╮", bs);
  buf.set_string(a.x, b, "╰", bs);
  buf.set_string(r, b, "╯", bs);
  // More than two columns are needed so that a cell is left between the corners. For a width of
  // 10, w is at most 8, covering a.x+1 to a.x+8, and the corner at a.x+9 stays.
  if (a.width > 2 && !title.spans.empty()) {
    // The title takes the block's style, not the border's.
    size_t w = std::min<size_t>(title.width(), a.width - 2u);
    for (size_t k = 0; k < w; ++k) {
      Cell* c = buf.cell(static_cast<uint16_t>(a.x + 1 + k), a.y);
      // The cells are cleared to the block's style first, so the border style does not stay under
      // the title's glyphs.
      c->fg = kReset;
      c->bg = kReset;
      c->mods = kNone;
      c->set_style(style);
    }
    Line t = title;
    t.style = style.patch(t.style);
    buf.set_line(static_cast<uint16_t>(a.x + 1), a.y, t, a.width - 2u);
  }
}

namespace {

// One grapheme of the line being wrapped. `style` points into the caller's Line, so a Piece is
// only valid during wrap_line.
struct Piece {
  std::string_view text;
  const Style* style;  // the span's own style
  uint8_t width;
  bool space;
};

// Adjacent pieces with equal styles are merged into one span, so a row cut from a single span
// stays a single span.
Line to_line(const std::vector<Piece>& row, size_t from, size_t to, const Style& line_style) {
  Line out;
  out.style = line_style;
  for (size_t i = from; i < to; ++i) {
    const Piece& p = row[i];
    if (!out.spans.empty() && out.spans.back().style == *p.style) {
      out.spans.back().content.append(p.text);
    } else {
      out.spans.emplace_back(std::string(p.text), *p.style);
    }
  }
  return out;
}

}  // namespace

// The line is first flattened into graphemes across all its spans, then rows are filled greedily.
// Example at width 5: "ab cdefgh" gives "ab ", "cdefg" and "h".
std::vector<Line> wrap_line(const Line& line, uint16_t width, Wrap wrap) {
  if (wrap == Wrap::None || width == 0) return {line};
  std::vector<Piece> pieces;
  for (const auto& sp : line.spans) {
    for_each_grapheme(sp.content, [&](const Grapheme& g) {
      // For example, a two-cell grapheme at width 1 is dropped, since it would otherwise break
      // every row.
      if (g.width > width) return;  // can never be shown at this width
      pieces.push_back(Piece{g.text, &sp.style, g.width, is_whitespace_grapheme(g.text)});
    });
  }
  std::vector<Line> rows;
  size_t start = 0;      // first piece of the current row
  size_t row_width = 0;  // cells of pieces [start, i)
  size_t brk = 0;        // a word may start the next row here (0: no such place)
  bool dropping = false; // skipping the whitespace that fell on a break
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    if (dropping) {
      if (p.space) {
        start = i + 1;
        continue;
      }
      dropping = false;
    }
    if (row_width + p.width <= width) {
      // The first non-space piece after a space starts a word that may be carried whole to the
      // next row.
      if (!p.space && i > start && pieces[i - 1].space) brk = i;
      row_width += p.width;
      continue;
    }
    // The piece that overflows may itself start a word; marking it lets the row end just before
    // it.
    if (wrap == Wrap::Words && !p.space && i > start && pieces[i - 1].space) brk = i;
    // Whitespace that overflows ends the row before it. It and any spaces that follow are dropped
    // until the next non-space piece.
    if (wrap == Wrap::Words && p.space) {
      rows.push_back(to_line(pieces, start, i, line.style));
      start = i + 1;
      row_width = 0;
      brk = 0;
      dropping = true;
      continue;
    }
    // A word started inside the row is carried to the next row. For Chars, or a row with no word
    // start, the row is cut right before the overflowing piece.
    if (wrap == Wrap::Words && brk > start) {
      rows.push_back(to_line(pieces, start, brk, line.style));
      start = brk;
    } else {
      rows.push_back(to_line(pieces, start, i, line.style));
      start = i;
    }
    brk = 0;
    row_width = 0;
    // The width of the carried pieces is counted again, since they now open the new row.
    for (size_t k = start; k < i; ++k) row_width += pieces[k].width;
    // This can happen after leading whitespace at width 4, for instance: " bcd" followed by a
    // two-cell grapheme gives " ", then "bcd", then the grapheme.
    if (row_width + p.width > width) {  // the carried word is itself too long
      rows.push_back(to_line(pieces, start, i, line.style));
      start = i;
      row_width = 0;
    }
    row_width += p.width;
  }
  // The rows.empty() test makes an empty line still produce one empty row carrying the line's
  // style.
  if (start < pieces.size() || rows.empty()) rows.push_back(to_line(pieces, start, pieces.size(), line.style));
  return rows;
}

// Each line is wrapped in full just to count its rows. The loop stops as soon as the total reaches
// 65535.
uint16_t Paragraph::line_count(uint16_t width) const {
  size_t n = 0;
  for (const auto& l : text.lines) {
    n += width == 0 ? 1 : wrap_line(l, width, wrap).size();
    if (n >= 0xFFFF) return 0xFFFF;
  }
  return static_cast<uint16_t>(n);
}

void Paragraph::render(Rect area, Buffer& buf) const {
  Rect a = area.intersection(buf.area());
  // The style is applied before the empty test, which then only skips the text.
  buf.set_style(a, style.patch(text.style));
  if (a.empty()) return;
  // The scroll is counted in wrapped rows across all lines, so skipped lines are still wrapped at
  // the area's width.
  size_t skip = scroll;
  uint16_t y = a.y;
  for (const auto& l : text.lines) {
    if (y >= a.bottom()) break;
    for (const auto& row : wrap_line(l, a.width, wrap)) {
      if (skip > 0) {
        --skip;
        continue;
      }
      if (y >= a.bottom()) break;
      buf.set_line(a.x, y, row, a.width);
      ++y;
    }
  }
}

// The gaps are summed in size_t, so many columns cannot overflow 16 bits. When the spacing takes
// the whole width, room is 0. If split_sizes gives 10 and 9 in an area at x 0, 20 wide with
// spacing 1, the spans are (0,10) and (11,9).
std::vector<std::pair<uint16_t, uint16_t>> Table::column_spans(Rect area) const {
  std::vector<std::pair<uint16_t, uint16_t>> out;
  if (columns.empty()) return out;
  const size_t gaps = size_t{column_spacing} * (columns.size() - 1);
  const uint16_t room = static_cast<uint16_t>(area.width > gaps ? area.width - gaps : 0);
  std::vector<Constraint> cs;
  cs.reserve(columns.size());
  for (const Column& c : columns) cs.push_back(c.width);
  const std::vector<uint16_t> widths = split_sizes(room, cs);
  size_t x = area.x;
  for (uint16_t w : widths) {
    // Columns past the right edge get an x of area.right() and a width of 0 rather than a position
    // outside the area.
    const size_t right = std::min<size_t>(x + w, area.right());
    const uint16_t cx = static_cast<uint16_t>(std::min<size_t>(x, area.right()));
    out.emplace_back(cx, static_cast<uint16_t>(right - cx));
    x += size_t{w} + column_spacing;
  }
  return out;
}

void Table::render(Rect area, Buffer& buf, TableState& state) const {
  Rect a = area.intersection(buf.area());
  buf.set_style(a, style);
  size_t n = rows.size(), h = a.height;
  // The state is fixed in this order: clamp the selection, cap the offset at n - h, then scroll
  // the selection into view. With n 50 and h 10, an offset of 45 becomes 40. A selection of 49
  // with offset 0 gives 40, and a selection of 5 with offset 40 gives 5.
  if (state.selected) {
    if (n == 0) state.selected.reset();
    else if (*state.selected >= n) state.selected = n - 1;
  }
  state.offset = std::min(state.offset, n > h ? n - h : 0);
  // A zero height would otherwise compute an offset past the selected row.
  if (state.selected && h > 0) {
    size_t sel = *state.selected;
    if (sel < state.offset) state.offset = sel;
    else if (sel >= state.offset + h) state.offset = sel - h + 1;
  }
  const auto spans = column_spans(a);
  for (size_t k = 0; k < h && state.offset + k < n; ++k) {
    const size_t i = state.offset + k;
    const TableRow& r = rows[i];
    uint16_t y = static_cast<uint16_t>(a.y + k);
    Style rs = r.style;
    // Comparing the optional with i is false when nothing is selected.
    if (state.selected == i) rs = rs.patch(highlight_style);
    buf.set_style(Rect{a.x, y, a.width, 1}, rs);
    // A row without cells, or a table without columns, draws its `line` across the full width.
    if (r.cells.empty() || spans.empty()) {
      buf.set_line(a.x, y, r.line, a.width);
      continue;
    }
    // Cells beyond the last column are ignored. Columns without a cell show only the row style.
    for (size_t c = 0; c < spans.size() && c < r.cells.size(); ++c) {
      const auto [x, w] = spans[c];
      const Line& cell = r.cells[c];
      uint16_t at = x;
      // For a column 8 wide and a cell 3 wide, the cell starts at x + 5 with 3 cells of room. A
      // wider cell starts at x and is cut to w.
      if (columns[c].align == Align::Right)
        at = static_cast<uint16_t>(x + w - std::min<size_t>(cell.width(), w));
      buf.set_line(at, y, cell, w - (at - x));
    }
  }
}

void Sparkline::render(Rect area, Buffer& buf) const {
  static constexpr std::string_view kBars[9] = {" ", "▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
  Rect a = area.intersection(buf.area());
  if (a.empty()) return;
  // A top of 0, from empty data or all zeros, leaves every cell a space. Values above `max` are
  // clamped to it.
  uint64_t top = max ? *max : (data.empty() ? 0 : *std::max_element(data.begin(), data.end()));
  size_t cols = std::min<size_t>(a.width, data.size());
  for (size_t i = 0; i < cols; ++i) {
    // Eighths of a cell, in 128-bit arithmetic so that huge values cannot overflow.
    unsigned __int128 eighths = 0;
    if (top > 0) {
      uint64_t v = std::min(data[i], top);
      // For a height of 2, a top of 100 and a value of 60: 60*16/100 = 9 eighths, so the bottom
      // row gets "█" (8) and the row above "▁" (1).
      eighths = static_cast<unsigned __int128>(v) * a.height * 8 / top;
    }
    for (uint16_t k = 0; k < a.height; ++k) {
      uint16_t y = static_cast<uint16_t>(a.bottom() - 1 - k);
      // Each row from the bottom takes at most a full cell of the remaining eighths; rows above
      // the bar get level 0, a space.
      size_t level = eighths >= 8 ? 8 : static_cast<size_t>(eighths);
      eighths -= level;
      buf.set_string(static_cast<uint16_t>(a.x + i), y, kBars[level], style);
    }
  }
}

void Scrollbar::render(Rect area, Buffer& buf) const {
  Rect a = area.intersection(buf.area());
  // Returning here also keeps the range below at least 1, so neither division can divide by zero.
  if (a.empty() || content_length <= viewport_length) return;
  using u128 = unsigned __int128;  // products of two lengths must not overflow
  size_t len = a.height;
  // (2ab + c) / 2c rounds a*b/c half up. With a height of 10, a viewport of 30 and content of 100:
  // 700/200 = 3 cells.
  size_t thumb = static_cast<size_t>((u128{len} * viewport_length * 2 + content_length) /
                                     (u128{content_length} * 2));
  thumb = std::clamp<size_t>(thumb, 1, len);
  size_t range = content_length - viewport_length;
  size_t pos = std::min(position, range);
  // Continuing the example: range 70, position 35, (7*35*2 + 70)/140 = 4, so the thumb covers rows
  // 4 to 6.
  size_t top = static_cast<size_t>((u128{len - thumb} * pos * 2 + range) / (u128{range} * 2));
  uint16_t x = static_cast<uint16_t>(a.right() - 1);
  for (size_t k = 0; k < len; ++k) {
    bool on = k >= top && k < top + thumb;
    buf.set_string(x, static_cast<uint16_t>(a.y + k), on ? thumb_symbol : track_symbol,
                   on ? thumb_style : track_style);
  }
}

}  // namespace korvo::tk
