// Reading the keyboard and mouse: a decoder that turns terminal bytes into events, however
// the bytes are split across reads, and a poller that waits for input, resizes and the
// end of a lone Esc with a timeout.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tk/event.hpp"

namespace korvo::tk {

class InputDecoder {
 public:
  // Longest paste kept; the rest of a longer paste is dropped.
  static constexpr size_t kMaxPaste = 1 << 20;

  void feed(std::string_view bytes);
  // The next complete event, or nothing when more bytes are needed. With `final` set (no
  // byte came for a while) bytes that could still have grown into a longer sequence are
  // taken as they stand: a lone ESC is the Esc key, ESC + key is Alt + key, and an
  // unfinished control sequence is dropped. An unfinished paste waits for its end (or for
  // end_paste()).
  //
  // Pasted text may itself hold a paste-end sequence (a terminal multiplexer pastes ESC as
  // it is), and what follows it would then arrive as if typed. So once a paste has ended,
  // key events are dropped until the input has gone quiet: the rest of the bytes that came
  // with the paste never act as keys. next(true) marks that quiet.
  std::optional<Event> next(bool final = false);
  // Bytes are waiting that only a timeout (next(true)) can resolve, or a paste has just
  // ended and keys are held off until the input is quiet.
  bool pending() const {
    return paste_ended_ || (!in_paste_ && !discarding_ && pos_ < buf_.size());
  }
  // Inside a paste whose end has not come yet.
  bool in_paste() const { return in_paste_; }
  // Gives up waiting for a paste's end (none came for a long while): what was pasted so far
  // is the paste, and the bytes after it are held off as after any paste end.
  std::optional<Event> end_paste();

 private:
  struct Parsed;
  Parsed parse(size_t at, bool final);
  Parsed parse_escape(size_t at, bool final);
  Parsed parse_csi(size_t at, bool final);
  std::optional<Event> take_paste();
  std::optional<Event> finish_paste();

  std::string buf_;
  size_t pos_ = 0;
  bool in_paste_ = false;
  bool paste_ended_ = false;  // keys dropped until the input is quiet
  bool discarding_ = false;  // inside an overlong control sequence, up to its final byte
  std::string paste_;
};

// Waits for events on a terminal file descriptor. Construction installs a SIGWINCH
// handler (once per process) whose signal is reported as a ResizeEvent carrying the size
// of standard output.
class Input {
 public:
  // Stands for the keyboard: standard input when it is a terminal, else the controlling
  // terminal (/dev/tty), so a screen started with its input redirected can still be quit.
  static constexpr int kTerminal = -1;

  explicit Input(int fd = kTerminal, std::chrono::milliseconds esc_timeout = std::chrono::milliseconds(30));
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // The next event, waiting at most `timeout_ms` (0: only what is ready now; negative:
  // no limit). Nothing when the time ran out, or as soon as `wake_fd` (when not -1) is
  // readable; it is not read. At the end of input it just waits.
  std::optional<Event> poll(int timeout_ms, int wake_fd = -1);

  // A paste whose end has not come after this long without a byte is ended, so a lost
  // paste-end cannot swallow every later key.
  static constexpr std::chrono::milliseconds kPasteTimeout{2000};

 private:
  int fd_;
  bool owns_fd_ = false;
  std::chrono::milliseconds esc_timeout_;
  InputDecoder decoder_;
  bool eof_ = false;
  std::chrono::steady_clock::time_point last_input_{};
};

}  // namespace korvo::tk
