// The game's drawing. It runs twenty times a second beside the rest of the screen, so it
// writes straight into the buffer and builds its texts in fixed arrays: no strings, no
// allocation.
#include "game/draw.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "tk/text.hpp"
#include "tk/widgets.hpp"

namespace korvo {
namespace {

// The smallest inner area in which draw_game lays out the field; a smaller area gets a notice
// instead.
constexpr uint16_t kMinFieldWidth = 30;
constexpr uint16_t kMinFieldHeight = 6;
// Upper bound on the energy bar's cells, whatever the row width.
constexpr int32_t kBarMaxCells = 32;

// A text put together from pieces without touching the heap; what does not fit is dropped.
class FixedText {
 public:
  // Copies as much of s as still fits in the 160 bytes; the rest is dropped with no marker.
  FixedText& operator<<(std::string_view s) {
    const size_t n = std::min(s.size(), sizeof(data_) - size_);
    std::memcpy(data_ + size_, s.data(), n);
    size_ += n;
    return *this;
  }
  // The largest uint64_t has 20 digits, so to_chars into 24 bytes always has room.
  FixedText& operator<<(uint64_t v) {
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof(digits), v);
    return *this << std::string_view(digits, static_cast<size_t>(r.ptr - digits));
  }
  std::string_view view() const { return {data_, size_}; }

 private:
  char data_[160];
  size_t size_ = 0;
};

// Writes pieces left to right on one row and stops at the row's end.
struct Pen {
  tk::Buffer& buf;
  uint16_t x, y, end;
  // set_stringn returns the column after what it wrote, so the pen moves on. Once x reaches end,
  // later pieces are skipped.
  void put(std::string_view s, const tk::Style& style) {
    if (x < end) x = buf.set_stringn(x, y, s, end - x, style);
  }
};

// The end of the piece of `text` from `from`: a run of spaces and the word after it.
size_t piece_end(std::string_view text, size_t from) {
  while (from < text.size() && text[from] == ' ') ++from;
  while (from < text.size() && text[from] != ' ') ++from;
  // Example: in "ab  cd ef", starting from 2 it skips the two spaces, then "cd", and returns 6.
  return from;
}

// Writes `text` from `row` down, breaking between words; a word wider than the area is
// cut. Leading spaces are kept, the space at a break is dropped. Returns the next row.
uint16_t write_wrapped(tk::Buffer& buf, tk::Rect area, uint16_t row, std::string_view text,
                       const tk::Style& style) {
  size_t i = 0;
  // Writes one row per iteration. The loop stops at the end of the text or the bottom of the area,
  // whichever comes first; text beyond the last row is not shown.
  for (bool first = true; i < text.size() && row < area.height; first = false, ++row) {
    if (!first)
      while (i < text.size() && text[i] == ' ') ++i;
    size_t end = i, width = 0;
    // Adds whole pieces while they fit. The first piece of a row is always taken, even if it is
    // too wide, and set_stringn below cuts it at the area's width.
    while (end < text.size() && width < area.width) {
      const size_t next = piece_end(text, end);
      const size_t w = tk::text_width(text.substr(end, next - end));
      if (end != i && width + w > area.width) break;
      width += w;
      end = next;
    }
    // Example: at width 10, "one two three" gives "one two" on the first row, since adding "
    // three" would make 13. "three" goes on the next row, after its leading space is skipped.
    buf.set_stringn(area.x, static_cast<uint16_t>(area.y + row), text.substr(i, end - i),
                    area.width, style);
    i = end;
  }
  // The returned row is one past the last row written, so a second call continues below the first.
  return row;
}

// The field's cells, in field coordinates; writes outside it are dropped.
struct Grid {
  tk::Buffer& buf;
  tk::Rect rect;  // in buffer coordinates
  // Each glyph takes one cell. Positions outside the field are ignored, so callers may draw shapes
  // that cross its edges.
  void put(int32_t c, int32_t r, std::string_view glyph, const tk::Style& style) {
    if (c < 0 || r < 0 || c >= rect.width || r >= rect.height) return;
    buf.set_stringn(static_cast<uint16_t>(rect.x + c), static_cast<uint16_t>(rect.y + r), glyph,
                    1, style);
  }
};

// Encodes one code point as 1 to 4 UTF-8 bytes, chosen by range, into the caller's array and
// returns a view into it. A character below U+10000 such as '✦' takes the three-byte branch.
std::string_view utf8(char32_t c, char (&out)[4]) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return {out, 1};
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return {out, 2};
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return {out, 3};
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return {out, 4};
}

void draw_title(tk::Buffer& buf, tk::Rect area, const GameState& g, const GamePalette& p) {
  // With width 2 or less there is no room between the corners. Otherwise the title starts one cell
  // in and is cut two cells short of the width.
  if (area.width <= 2) return;
  FixedText t;
  if (g.disabled) {
    t << " korvo:dodge — disabled (frame budget exceeded) ";
  } else if (g.over) {
    t << " korvo:dodge — GAME OVER · score " << g.score << " · any key restarts ";
  } else {
    t << " korvo:dodge — score " << g.score << "  high " << g.best << "  ♥"
      << uint64_t{g.shields} << " ";
  }
  buf.set_stringn(static_cast<uint16_t>(area.x + 1), area.y, t.view(), area.width - 2u,
                  tk::fg(p.heading).bold());
}

void draw_field(Grid& grid, const GameState& g, const GamePalette& p) {
  const int32_t w = grid.rect.width, h = grid.rect.height;
  // The field is cleared and redrawn each frame; the if skips any position for which cell gives no
  // cell.
  for (uint16_t r = 0; r < h; ++r)
    for (uint16_t c = 0; c < w; ++c)
      if (tk::Cell* cell = grid.buf.cell(static_cast<uint16_t>(grid.rect.x + c),
                                         static_cast<uint16_t>(grid.rect.y + r)))
        cell->reset();

  // A sparse star field whose phase differs from row to row.
  const tk::Style muted = tk::fg(p.muted);
  for (int32_t r = 0; r < h; ++r) {
    // Unsigned arithmetic gives each row a starting column from 0 to 16; stars then repeat every
    // 19 columns.
    const uint32_t k = (0u - static_cast<uint32_t>(r) * 1640531535u) % 17u;
    for (int32_t c = static_cast<int32_t>(k); c < w; c += 19) grid.put(c, r, "·", muted);
  }

  char glyph[4];
  // Layers overwrite earlier ones in the same cell, in this order: particles, enemies, the boss,
  // bullets, the ship, then the game-over text.
  for (const Particle& q : g.particles) grid.put(q.x, q.y, utf8(q.glyph, glyph), tk::fg(p.of(q.color)));

  const tk::Style heading = tk::fg(p.heading), waiting = tk::fg(p.waiting);
  for (const Enemy& e : g.enemies) {
    switch (e.kind) {
      case EnemyKind::Normal:
        grid.put(cell_of(e.x), e.row, "•", heading);
        break;
      case EnemyKind::Tough:
        grid.put(cell_of(e.x), e.row, "▓", heading);
        break;
      case EnemyKind::Dangerous:
        grid.put(cell_of(e.x), e.row, "!", waiting);
        break;
    }
  }

  if (g.boss.active) {
    const tk::Style done = tk::fg(p.done);
    const int32_t bx = cell_of(g.boss.x), by = cell_of(g.boss.y);
    // The boss fills a 3×3 block around its centre; cells beyond the field are dropped by
    // Grid::put.
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx)
        grid.put(bx + dx, by + dy, dx == 0 && dy == 0 ? "◆" : "▒", done);
  }

  const tk::Style busy = tk::fg(p.busy);
  for (const Bullet& b : g.bullets) {
    // A bullet is drawn over every cell it crossed this step, from prev_x to x. The ends are
    // clamped to one cell beyond each edge to keep the loop short, and Grid::put drops those
    // outside cells.
    const int32_t from = std::max(cell_of(b.prev_x), -1), to = std::min(cell_of(b.x), w);
    for (int32_t c = from; c <= to; ++c) grid.put(c, b.row, "─", busy);
  }

  const tk::Style active = tk::fg(p.active);
  // The ship sits at columns 3 to 5; collide in the game removes enemies at column 4.
  grid.put(3, g.player_row, ">", active);
  grid.put(4, g.player_row, "=", active);
  grid.put(5, g.player_row, ">", active);

  if (g.over) {
    FixedText t;
    t << "GAME OVER · score " << g.score << " · press any key";
    const int32_t tw = static_cast<int32_t>(tk::text_width(t.view()));
    // The text is centred, or starts at column 0 when it is wider than the field; the width passed
    // cuts it at the right edge.
    const int32_t col = std::max((w - tw) / 2, 0);
    grid.buf.set_stringn(static_cast<uint16_t>(grid.rect.x + col),
                         static_cast<uint16_t>(grid.rect.y + h / 2), t.view(),
                         static_cast<size_t>(w - col), waiting);
  }
}

void draw_status(tk::Buffer& buf, tk::Rect row, const GameState& g, const GamePalette& p) {
  Pen pen{buf, row.x, row.y, row.right()};
  const tk::Style muted = tk::fg(p.muted), key = tk::fg(p.heading).bold();
  pen.put(" energy ", muted);

  // Example: a row 60 wide gives 20 cells, and energy 47 fills lround(9.4) = 9 of them.
  const int32_t cells = std::min(row.width / 3, kBarMaxCells);
  const int32_t full = std::min(static_cast<int32_t>(std::lround(g.energy / 100.0f * cells)), cells);
  // The bar's colour comes from the energy: one colour from 60 up, another from 10 to below 60, a
  // third below 10.
  const tk::Style bar = tk::fg(g.energy >= 60 ? p.busy : g.energy >= 10 ? p.active : p.waiting);
  for (int32_t i = 0; i < cells; ++i) pen.put(i < full ? "█" : "░", bar);

  // nearbyint rounds an exact half to the even neighbour under the default rounding mode.
  const auto shown = static_cast<uint64_t>(std::clamp(std::nearbyint(g.energy), 0.0f, 100.0f));
  FixedText amount;
  // Pads the figure to three digits so the row does not shift as it changes: 7 becomes "   7/100"
  // and 100 becomes " 100/100".
  amount << " " << (shown < 100 ? " " : "") << (shown < 10 ? " " : "") << shown << "/100  ";
  pen.put(amount.view(), muted);

  pen.put("SPC", key);
  pen.put(" fire  ", muted);
  pen.put("b", key);
  pen.put(" bomb  ", muted);
  pen.put("Z", key);
  pen.put(g.zoom ? " window" : " zoom  ", muted);
  pen.put("`", key);
  pen.put(" exit", muted);
}

}  // namespace

// A role outside the listed cases falls back to the heading colour.
tk::Color GamePalette::of(GameRole role) const {
  switch (role) {
    case GameRole::Accent:
      return accent;
    case GameRole::Heading:
      return heading;
    case GameRole::Muted:
      return muted;
    case GameRole::Busy:
      return busy;
    case GameRole::Active:
      return active;
    case GameRole::Waiting:
      return waiting;
    case GameRole::Done:
      return done;
  }
  return heading;
}

std::optional<tk::Size> draw_game(tk::Buffer& buf, tk::Rect area, const GameState& g,
                                  const GamePalette& p) {
  // The area is clipped to the buffer first, so every later write stays inside it.
  area = area.intersection(buf.area());
  if (area.empty()) return std::nullopt;
  tk::Block{}.with_border_style(tk::fg(p.accent)).render(area, buf);
  draw_title(buf, area, g, p);
  const tk::Rect inner = tk::Block::inner(area);
  const tk::Style muted = tk::fg(p.muted);

  if (g.disabled) {
    uint16_t row = write_wrapped(buf, inner, 0, "  Self-disabled to keep korvo responsive.", muted);
    write_wrapped(buf, inner, row, "  Press ` to restore the sessions panel.", muted);
    return std::nullopt;
  }
  // Example: an inner area of 28×10 shows "game needs ≥30×6 cells (have 28×10)." and returns
  // nothing, so the caller keeps the old field size.
  if (inner.width < kMinFieldWidth || inner.height < kMinFieldHeight) {
    FixedText t;
    t << "  game needs ≥30×6 cells (have " << uint64_t{inner.width} << "×"
      << uint64_t{inner.height} << ").";
    write_wrapped(buf, inner, 0, t.view(), muted);
    return std::nullopt;
  }

  // The bottom inner row is kept for the status line. The field gets the rest, which is at least 5
  // rows after the size check.
  const uint16_t h = static_cast<uint16_t>(inner.height - 1);
  Grid grid{buf, tk::Rect{inner.x, inner.y, inner.width, h}};
  draw_field(grid, g, p);
  draw_status(buf, tk::Rect{inner.x, static_cast<uint16_t>(inner.y + h), inner.width, 1}, g, p);
  return tk::Size{inner.width, h};
}

}  // namespace korvo
