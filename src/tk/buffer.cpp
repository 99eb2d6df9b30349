// Cell buffer: clipped writes of styled text with wide-character bookkeeping.
#include "tk/buffer.hpp"

#include <algorithm>

namespace korvo::tk {

namespace {
// Adds in 32 bits and clamps, so 65530 + 10 gives 65535 instead of wrapping round to 4.
uint16_t sat_add16(uint16_t a, uint16_t b) {
  uint32_t s = uint32_t{a} + b;
  return s > 0xFFFF ? uint16_t{0xFFFF} : static_cast<uint16_t>(s);
}
}  // namespace

uint16_t Rect::right() const { return sat_add16(x, width); }
uint16_t Rect::bottom() const { return sat_add16(y, height); }

// When the rectangles do not overlap, an empty rectangle at the larger origin comes back;
// {0,0,5,5} with {10,0,5,5} gives x1 = 10 and x2 = 5, so the result is {10,0,0,0}.
Rect Rect::intersection(const Rect& o) const {
  uint16_t x1 = std::max(x, o.x), y1 = std::max(y, o.y);
  uint16_t x2 = std::min(right(), o.right()), y2 = std::min(bottom(), o.bottom());
  if (x2 <= x1 || y2 <= y1) return Rect{x1, y1, 0, 0};
  return Rect{x1, y1, static_cast<uint16_t>(x2 - x1), static_cast<uint16_t>(y2 - y1)};
}

// The margins are doubled in 32 bits so a large `h` cannot overflow. When they use up the whole
// width or height (width 4 with h = 2 gives 4 >= 4), the result is empty but still moved inward.
Rect Rect::inner(uint16_t h, uint16_t v) const {
  if (uint32_t{h} * 2 >= width || uint32_t{v} * 2 >= height) {
    return Rect{sat_add16(x, h), sat_add16(y, v), 0, 0};
  }
  return Rect{sat_add16(x, h), sat_add16(y, v), static_cast<uint16_t>(width - 2 * h),
              static_cast<uint16_t>(height - 2 * v)};
}

// Colours change only where the style has one. Modifiers in `sub` are cleared before those in
// `add` are set, so a bit in both ends up set.
void Cell::set_style(const Style& s) {
  if (s.fg) fg = *s.fg;
  if (s.bg) bg = *s.bg;
  mods = static_cast<uint8_t>((mods & ~s.sub) | s.add);
}

// Every modifier this cell lacks goes into `sub`, so patching another cell with this style
// reproduces exactly this cell's modifiers.
Style Cell::style() const {
  Style s;
  s.fg = fg;
  s.bg = bg;
  s.add = mods;
  s.sub = static_cast<uint8_t>(kAllModifiers & ~mods);
  return s;
}

Buffer::Buffer(Rect area) { resize(area); }

// Everything drawn before is lost, even where the old and new areas overlap.
void Buffer::resize(Rect area) {
  area_ = area;
  content_.assign(area.area(), Cell{});
}

void Buffer::reset() {
  for (auto& c : content_) c.reset();
}

// No bounds check: the point must lie inside the area. The subtraction is truncated to 16 bits
// before it is widened.
size_t Buffer::index_of(uint16_t x, uint16_t y) const {
  return size_t{static_cast<uint16_t>(y - area_.y)} * area_.width + static_cast<uint16_t>(x - area_.x);
}

Cell* Buffer::cell(uint16_t x, uint16_t y) {
  if (!area_.contains(x, y)) return nullptr;
  return &content_[index_of(x, y)];
}

const Cell* Buffer::cell(uint16_t x, uint16_t y) const {
  if (!area_.contains(x, y)) return nullptr;
  return &content_[index_of(x, y)];
}

// The caller must keep x … x+width-1 inside the area; set_stringn does this through its limit.
// Cell x is tested before it is overwritten. If it continues a wide grapheme, the walk left blanks
// continuation cells and then the head. For a wide grapheme in columns 4-5, a write at 5 blanks
// column 4.
void Buffer::put(uint16_t x, uint16_t y, std::string_view sym, uint8_t width, const Style& style) {
  // Writing over part of a wide grapheme breaks it: what is left of it becomes blank, so
  // the screen and the buffer keep agreeing about which cell holds what.
  if (content_[index_of(x, y)].symbol.empty()) {
    for (uint16_t k = x; k > area_.x;) {
      --k;
      Cell& owner = content_[index_of(k, y)];
      bool was_head = !owner.symbol.empty();
      owner.symbol.assign(1, ' ');
      if (was_head) break;
    }
  }
  // Continuation cells right after the new grapheme belonged to a wide grapheme it overwrote.
  // Writing narrow text at column 4 over a wide grapheme at 4-5 turns column 5 into a space.
  uint16_t after = static_cast<uint16_t>(x + width);
  while (after < area_.right() && content_[index_of(after, y)].symbol.empty()) {
    content_[index_of(after, y)].symbol.assign(1, ' ');
    ++after;
  }
  Cell& c = content_[index_of(x, y)];
  c.symbol.assign(sym);
  c.set_style(style);
  for (uint8_t k = 1; k < width; ++k) {
    Cell& cont = content_[index_of(static_cast<uint16_t>(x + k), y)];
    cont.symbol.clear();
    cont.set_style(style);
  }
}

// A row outside the area, or a start at or past the right edge, writes nothing and returns x. With
// the area at columns 10-19, x = 8 and "abcd", skip is 2: "a" and "b" use up columns without being
// drawn, and "c" lands on 10. The limit counts from x, not from the clipped column.
uint16_t Buffer::set_stringn(uint16_t x, uint16_t y, std::string_view s, size_t max_width,
                             const Style& style) {
  if (y < area_.y || y >= area_.bottom() || x >= area_.right()) return x;
  uint16_t col = std::max(x, area_.x);
  // Text that starts left of the area is not shifted in; its cells left of the area are lost.
  size_t skip = col - x;
  size_t limit = std::min<size_t>(max_width, size_t{area_.right()} - x);
  size_t used = 0;
  for_each_grapheme(s, [&](const Grapheme& g) {
    if (used + g.width > limit) return false;  // nothing after a grapheme that did not fit
    if (used >= skip) put(static_cast<uint16_t>(x + used), y, g.text, g.width, style);
    used += g.width;
    return true;
  });
  return static_cast<uint16_t>(std::min<size_t>(size_t{x} + used, area_.right()));
}

uint16_t Buffer::set_span(uint16_t x, uint16_t y, const Span& span, size_t max_width) {
  return set_stringn(x, y, span.content, max_width, span.style);
}

// `left` shrinks by the columns each span used. With max_width 10 and a first span ending 4
// columns later, the next span gets 6. A row outside the area uses up nothing, so every span is
// tried.
uint16_t Buffer::set_line(uint16_t x, uint16_t y, const Line& line, size_t max_width) {
  uint16_t col = x;
  size_t left = max_width;
  for (const auto& sp : line.spans) {
    if (left == 0) break;
    uint16_t end = set_stringn(col, y, sp.content, left, line.style.patch(sp.style));
    left -= std::min<size_t>(left, end - col);
    col = end;
    if (end >= area_.right()) break;
  }
  return col;
}

// Only the part of `r` inside the area is visited, so no out-of-range index is ever taken.
void Buffer::set_style(Rect r, const Style& style) {
  Rect a = r.intersection(area_);
  for (uint16_t yy = a.y; yy < a.bottom(); ++yy)
    for (uint16_t xx = a.x; xx < a.right(); ++xx) content_[index_of(xx, yy)].set_style(style);
}

// Continuation cells hold empty symbols, so a wide grapheme appears once. A row outside the area
// gives an empty string.
std::string Buffer::row_text(uint16_t y) const {
  std::string out;
  if (y < area_.y || y >= area_.bottom()) return out;
  for (uint16_t xx = area_.x; xx < area_.right(); ++xx) out += content_[index_of(xx, y)].symbol;
  return out;
}

}  // namespace korvo::tk

