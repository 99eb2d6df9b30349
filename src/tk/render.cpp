// The diffing renderer and the drawing terminal.
#include "tk/render.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "tk/terminal.hpp"

namespace korvo::tk {

namespace {

// Appends v in decimal with std::to_chars, without allocation or locale.
void append_num(std::string& out, unsigned v) {
  char tmp[8];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
  out.append(tmp, r.ptr);
}

// The background code is the foreground code plus 10, so Red gives 31 or 41. Rgb uses the 38;2 /
// 48;2 form with the three channels.
void append_color(std::string& out, const Color& c, bool background) {
  unsigned base = background ? 10 : 0;
  using K = Color::Kind;
  out += "\x1b[";
  switch (c.kind) {
    case K::Reset: append_num(out, 39 + base); break;
    case K::Black: append_num(out, 30 + base); break;
    case K::Red: append_num(out, 31 + base); break;
    case K::Green: append_num(out, 32 + base); break;
    case K::Yellow: append_num(out, 33 + base); break;
    case K::Blue: append_num(out, 34 + base); break;
    case K::Magenta: append_num(out, 35 + base); break;
    case K::Cyan: append_num(out, 36 + base); break;
    case K::Gray: append_num(out, 37 + base); break;
    case K::DarkGray: append_num(out, 90 + base); break;
    case K::LightRed: append_num(out, 91 + base); break;
    case K::LightGreen: append_num(out, 92 + base); break;
    case K::LightYellow: append_num(out, 93 + base); break;
    case K::LightBlue: append_num(out, 94 + base); break;
    case K::LightMagenta: append_num(out, 95 + base); break;
    case K::LightCyan: append_num(out, 96 + base); break;
    case K::White: append_num(out, 97 + base); break;
    case K::Rgb:
      out += background ? "48;2;" : "38;2;";
      append_num(out, c.r);
      out += ';';
      append_num(out, c.g);
      out += ';';
      append_num(out, c.b);
      break;
  }
  out += 'm';
}

// Empty or one-byte symbols take one column. A zero width from text_width still counts as one, so
// cursor tracking always advances.
unsigned symbol_width(const std::string& s) {
  if (s.size() <= 1) return 1;
  size_t w = text_width(s);
  return w == 0 ? 1 : static_cast<unsigned>(w);
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts as
// 1.
size_t codepoints(const std::string& s) {
  size_t n = 0;
  for (unsigned char b : s) n += (b & 0xC0) != 0x80;
  return n;
}

}  // namespace

// cx and cy hold where the terminal cursor is believed to stand, with -1 meaning unknown. fg, bg
// and mods hold the attributes last written, starting from the reset state. The index i walks both
// buffers in row-major order.
void render_diff(const Buffer& prev, const Buffer& next, std::string& out) {
  const Rect& a = next.area();
  const auto& pc = prev.content();
  const auto& nc = next.content();
  bool same_shape = prev.area() == a;
  long cx = -1, cy = -1;
  Color fg = kReset, bg = kReset;
  uint8_t mods = kNone;
  size_t i = 0;
  for (uint16_t y = 0; y < a.height; ++y) {
    for (uint16_t x = 0; x < a.width; ++x, ++i) {
      const Cell& c = nc[i];
      // A cell covered by the wide grapheme before it is drawn with that grapheme.
      if (c.symbol.empty()) continue;
      // When the areas differ, prev's indices do not line up with next's, so every non-empty cell
      // is written.
      if (same_shape && c == pc[i]) continue;
      // Positions are 1-based and absolute: cell (0,0) of an area at x=2, y=3 gives ESC[4;3H.
      if (cx != x || cy != y) {
        out += "\x1b[";
        append_num(out, unsigned{a.y} + y + 1);
        out += ';';
        append_num(out, unsigned{a.x} + x + 1);
        out += 'H';
      }
      if (c.mods != mods) {
        uint8_t removed = mods & ~c.mods;
        uint8_t added = c.mods & ~mods;
        // Going from Bold|Dim to Bold removes Dim. ESC[22m clears both, so the surviving Bold is
        // sent again with ESC[1m.
        if (removed & (kBold | kDim)) {
          out += "\x1b[22m";  // clears both bold and dim
          added |= c.mods & (kBold | kDim);
        }
        if (removed & kReversed) out += "\x1b[27m";
        if (added & kBold) out += "\x1b[1m";
        if (added & kDim) out += "\x1b[2m";
        if (added & kReversed) out += "\x1b[7m";
        mods = c.mods;
      }
      if (c.fg != fg) {
        append_color(out, c.fg, false);
        fg = c.fg;
      }
      if (c.bg != bg) {
        append_color(out, c.bg, true);
        bg = c.bg;
      }
      out += c.symbol;
      // A width-2 symbol at x=5 leaves cx at 7. Cell 6 is the empty covered cell and is skipped,
      // so cell 7 needs no cursor move.
      cx = x + symbol_width(c.symbol);
      cy = y;
      // Terminals disagree about the width of clusters (emoji sequences, combining
      // marks): the next cell is placed explicitly rather than trusted to follow.
      if (codepoints(c.symbol) > 1) cx = -1;
    }
  }
  // The reset is sent only when the state left the default, so equal buffers still produce no
  // bytes.
  if (fg != kReset || bg != kReset || mods != kNone) out += "\x1b[0m";
}

// Partial writes are resumed after the bytes already written. A zero-byte write is reported as
// io_error, so the loop cannot spin on it.
std::error_code write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::error_code(errno, std::generic_category());
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Terminal::Terminal(SizeSource size_source, Writer writer)
    : size_source_(std::move(size_source)), writer_(std::move(writer)) {}

Terminal Terminal::on_stdout() {
  return Terminal([] { return terminal_size(STDOUT_FILENO); },
                  [](std::string_view d) { return write_all(STDOUT_FILENO, d); });
}

// When the size source answers nothing, the last size is kept. The first answer or a changed size
// resizes both buffers and forces a full redraw. The current buffer is always blanked.
void Terminal::begin_frame() {
  std::optional<Size> s = size_source_ ? size_source_() : std::nullopt;
  if (s && (!sized_ || *s != size())) {
    Rect r{0, 0, s->width, s->height};
    buffers_[0].resize(r);
    buffers_[1].resize(r);
    sized_ = true;
    full_redraw_ = true;
  }
  buffers_[current_].reset();
}

// For a full redraw, the screen is cleared and prev is blanked to match it. On a failed write,
// current_ is not flipped and full_redraw_ is set, so the next frame is drawn whole.
std::error_code Terminal::end_frame() {
  Buffer& next = buffers_[current_];
  Buffer& prev = buffers_[1 - current_];
  out_.clear();
  if (full_redraw_) {
    out_ += "\x1b[0m\x1b[2J";
    prev.reset();  // the cleared screen shows blank cells
  }
  render_diff(prev, next, out_);
  if (!cursor_hidden_) out_ += "\x1b[?25l";
  last_bytes_ = out_.size();
  if (!out_.empty()) {
    if (std::error_code ec = writer_(out_)) {
      full_redraw_ = true;
      cursor_hidden_ = false;
      return ec;
    }
  }
  full_redraw_ = false;
  cursor_hidden_ = true;
  // The frame just written becomes prev, the buffer the next frame is compared with.
  current_ = 1 - current_;
  return {};
}

}  // namespace korvo::tk
