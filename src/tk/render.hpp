// Double-buffered drawing: a frame is drawn into a fresh buffer, compared with the one on
// screen, and only the cells that differ are written, as one write per frame.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tk/buffer.hpp"

namespace korvo::tk {

// Appends to `out` what turns a screen showing `prev` into `next` (same area): cursor
// moves only where the next changed cell is not where the cursor already stands, colour
// and attribute changes only where they differ from the last cell written, and a reset of
// the attributes at the end when any were set. Nothing at all when the buffers are equal.
void render_diff(const Buffer& prev, const Buffer& next, std::string& out);

// Writes all of `data` to the file descriptor (retrying short writes and EINTR).
std::error_code write_all(int fd, std::string_view data);

class Terminal {
 public:
  using Writer = std::function<std::error_code(std::string_view)>;
  using SizeSource = std::function<std::optional<Size>()>;

  // Draws through `writer`, sizing each frame from `size_source` (keeping the last size
  // when it answers nothing).
  Terminal(SizeSource size_source, Writer writer);
  // The real terminal: size by ioctl on standard output, output to standard output.
  static Terminal on_stdout();

  // Calls frame(Buffer&) on a blank buffer covering the whole terminal, then writes the
  // difference to the previous frame and hides the cursor. After a size change the
  // screen is cleared and drawn whole. A failed write is returned; the next frame is
  // then drawn whole, since what reached the screen is unknown.
  template <typename F>
  std::error_code draw(F&& frame) {
    begin_frame();
    frame(buffers_[current_]);
    return end_frame();
  }

  Size size() const { return Size{buffers_[0].area().width, buffers_[0].area().height}; }
  // The next frame clears the screen and redraws every cell.
  void clear() { full_redraw_ = true; }
  // Bytes written by the last draw (for measurements).
  size_t last_frame_bytes() const { return last_bytes_; }

 private:
  void begin_frame();
  std::error_code end_frame();

  SizeSource size_source_;
  Writer writer_;
  Buffer buffers_[2];
  int current_ = 0;
  bool full_redraw_ = true;
  bool cursor_hidden_ = false;
  bool sized_ = false;
  std::string out_;
  size_t last_bytes_ = 0;
};

}  // namespace korvo::tk
