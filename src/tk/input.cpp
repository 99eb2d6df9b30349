// Terminal input decoding (keys, xterm modifiers, SGR / urxvt / X10 mouse reports,
// bracketed paste, focus) and the poll loop around it.
#include "tk/input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include <utf8proc.h>

#include "tk/terminal.hpp"

namespace korvo::tk {

namespace {

// A CSI whose parameter bytes run past this puts the decoder in discarding mode, and the rest of
// the sequence is dropped when it arrives.
constexpr size_t kMaxSequence = 64;  // a control sequence longer than this is garbage
constexpr std::string_view kPasteEnd = "\x1b[201~";

// xterm sends 1 plus a bit set. 2 gives Shift, 3 gives Alt, 5 gives Ctrl and 6 gives Shift+Ctrl.
// Values below 2, such as the default 1, mean no modifier.
uint8_t xterm_mods(long m) {
  if (m < 2) return kModNone;
  long bits = m - 1;
  uint8_t out = kModNone;
  if (bits & 1) out |= kShift;
  if (bits & (2 | 8)) out |= kAlt;  // Alt and Meta
  if (bits & 4) out |= kCtrl;
  return out;
}

// Report coordinates count from 1. Zero and negative values map to column or row 0, and large ones
// clamp at 65535.
uint16_t to_coord(long one_based) {
  if (one_based <= 1) return 0;
  return static_cast<uint16_t>(std::min<long>(one_based - 1, 0xFFFF));
}

// The low two bits of cb pick the button; 4, 8 and 16 are modifiers; 32 marks motion; 64 marks the
// wheel. cb = 35 (32+3) is a move with no button, cb = 65 is ScrollDown and cb = 0 is a left
// press. Outside SGR, button 3 without motion is a release.
MouseEvent mouse_from(long cb, long cx, long cy, bool sgr_release) {
  MouseEvent m;
  m.column = to_coord(cx);
  m.row = to_coord(cy);
  if (cb & 4) m.mods |= kShift;
  if (cb & 8) m.mods |= kAlt;
  if (cb & 16) m.mods |= kCtrl;
  long button = cb & 3;
  static constexpr MouseButton kButtons[4] = {MouseButton::Left, MouseButton::Middle,
                                              MouseButton::Right, MouseButton::None};
  if (cb & 64) {
    static constexpr MouseKind kWheel[4] = {MouseKind::ScrollUp, MouseKind::ScrollDown,
                                            MouseKind::ScrollLeft, MouseKind::ScrollRight};
    m.kind = kWheel[button];
    m.button = MouseButton::None;
  } else if (cb & 32) {
    m.kind = button == 3 ? MouseKind::Moved : MouseKind::Drag;
    m.button = kButtons[button];
  } else if (sgr_release || button == 3) {
    m.kind = MouseKind::Up;
    m.button = kButtons[button];  // the older encodings do not say which button
  } else {
    m.kind = MouseKind::Down;
    m.button = kButtons[button];
  }
  return m;
}

// Each byte that does not start a valid UTF-8 sequence is replaced by a fixed three-byte sequence,
// one byte at a time, so the paste text is always valid UTF-8.
std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    }
  }
  return out;
}

// Continuation bytes and ASCII give 1. parse uses this only to tell whether a multibyte character
// was cut off at the end of the buffer.
size_t utf8_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Sets the self-pipe that turns SIGWINCH into something poll() can wait for.
int g_winch_pipe[2] = {-1, -1};

// Only write() is called, and errno is restored. The pipe is non-blocking, so when it is full the
// byte is dropped instead of blocking the handler.
void on_winch(int) {
  int saved = errno;
  char b = 1;
  ssize_t ignored = ::write(g_winch_pipe[1], &b, 1);
  (void)ignored;
  errno = saved;
}

// Runs at most once per process. If pipe2 fails, no handler is installed and the read end stays
// -1, so poll never watches it. SA_RESTART keeps interrupted system calls from failing with EINTR.
void install_winch_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (pipe2(g_winch_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = on_winch;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGWINCH, &sa, nullptr);
  });
}

// Final bytes that mean the same key after "ESC O" and after "ESC [": arrows, Home, End
// and F1-F4.
std::optional<KeyEvent> common_final_key(char fin, uint8_t mods) {
  switch (fin) {
    case 'A': return key(KeyCode::Up, mods);
    case 'B': return key(KeyCode::Down, mods);
    case 'C': return key(KeyCode::Right, mods);
    case 'D': return key(KeyCode::Left, mods);
    case 'H': return key(KeyCode::Home, mods);
    case 'F': return key(KeyCode::End, mods);
    case 'P': return fkey(1, mods);
    case 'Q': return fkey(2, mods);
    case 'R': return fkey(3, mods);
    case 'S': return fkey(4, mods);
    default: return std::nullopt;
  }
}

}  // namespace

// Done means `len` bytes made `event`. Skip means `len` bytes were consumed with nothing to
// report. More means the bytes so far are incomplete and stay buffered, with len 0.
struct InputDecoder::Parsed {
  enum Kind { Done, Skip, More } kind = More;
  size_t len = 0;
  Event event{};

  static Parsed more() { return Parsed{More, 0, {}}; }
  static Parsed skip(size_t n) { return Parsed{Skip, n, {}}; }
  static Parsed done(size_t n, Event e) { return Parsed{Done, n, std::move(e)}; }
};

void InputDecoder::feed(std::string_view bytes) {
  // Drop what was decoded already, so a stream that always ends mid-sequence (a mouse
  // being moved) does not grow the buffer.
  buf_.erase(0, pos_);
  pos_ = 0;
  buf_.append(bytes);
}

// Copies pasted bytes up to the end marker, never letting paste_ grow past kMaxPaste. Bytes over
// the cap are still consumed. With no marker in sight and 10 bytes waiting, 4 are copied and the
// last 6 (the marker's length) are kept. If 6 or fewer wait, nothing moves.
std::optional<Event> InputDecoder::take_paste() {
  size_t end = buf_.find(kPasteEnd, pos_);
  size_t upto = end;
  if (end == std::string::npos) {
    // Keep a tail that may be the start of the end marker.
    size_t avail = buf_.size() - pos_;
    upto = avail > kPasteEnd.size() ? buf_.size() - kPasteEnd.size() : pos_;
  }
  size_t room = kMaxPaste - std::min(kMaxPaste, paste_.size());
  paste_.append(buf_, pos_, std::min(room, upto - pos_));
  pos_ = upto;
  if (end == std::string::npos) return std::nullopt;
  pos_ += kPasteEnd.size();
  return finish_paste();
}

// poll calls this after kPasteTimeout of silence, so a paste that never sends its end marker is
// still delivered.
std::optional<Event> InputDecoder::end_paste() {
  if (!in_paste_) return std::nullopt;
  // The tail kept back in case it began the end marker is pasted text after all.
  size_t room = kMaxPaste - std::min(kMaxPaste, paste_.size());
  paste_.append(buf_, pos_, std::min(room, buf_.size() - pos_));
  pos_ = buf_.size();
  return finish_paste();
}

// paste_ended_ makes next() drop key events until a final pass finds the buffer empty.
std::optional<Event> InputDecoder::finish_paste() {
  in_paste_ = false;
  paste_ended_ = true;
  PasteEvent p{lossy(paste_)};
  paste_.clear();
  return p;
}

// `final` means no more bytes are expected soon. A cut-off sequence is then resolved into a key or
// dropped instead of waited for.
std::optional<Event> InputDecoder::next(bool final) {
  while (true) {
    if (in_paste_) {
      if (auto e = take_paste()) return e;
      return std::nullopt;
    }
    // Discarding drops parameter and intermediate bytes (0x20-0x3F) and then one final byte. Any
    // other byte ends discarding without being consumed.
    while (discarding_ && pos_ < buf_.size()) {
      unsigned char c = static_cast<unsigned char>(buf_[pos_]);
      if (c >= 0x20 && c <= 0x3f) {
        ++pos_;
        continue;
      }
      if (c >= 0x40 && c <= 0x7e) ++pos_;  // its final byte
      discarding_ = false;
    }
    if (pos_ >= buf_.size()) {
      buf_.clear();
      pos_ = 0;
      if (final) paste_ended_ = false;  // quiet now: keys count again
      return std::nullopt;
    }
    Parsed p = parse(pos_, final);
    if (p.kind == Parsed::More) return std::nullopt;
    pos_ += p.len;
    if (p.kind != Parsed::Done) continue;
    // Bytes that came with a paste's end are part of what was pasted, not typing.
    if (paste_ended_ && std::holds_alternative<KeyEvent>(p.event)) continue;
    return std::move(p.event);
  }
}

// C0 bytes become Ctrl keys. 0x01 is Ctrl-a and 0x1a is Ctrl-z. 0x1c-0x1f map to Ctrl-4 … Ctrl-7.
// NUL, backspace, tab, CR and LF were already taken by the switch above.
InputDecoder::Parsed InputDecoder::parse(size_t at, bool final) {
  unsigned char b = static_cast<unsigned char>(buf_[at]);
  switch (b) {
    case 0x1b: return parse_escape(at, final);
    case '\r':
    case '\n': return Parsed::done(1, key(KeyCode::Enter));
    case '\t': return Parsed::done(1, key(KeyCode::Tab));
    case 0x7f:
    case 0x08: return Parsed::done(1, key(KeyCode::Backspace));
    case 0x00: return Parsed::done(1, chr(' ', kCtrl));
    default: break;
  }
  if (b < 0x1b) return Parsed::done(1, chr(U'a' + (b - 1), kCtrl));
  if (b < 0x20) return Parsed::done(1, chr(U'4' + (b - 0x1c), kCtrl));
  if (b < 0x80) return Parsed::done(1, chr(b));
  size_t need = utf8_length(b);
  // It waits only if the lead byte is a real lead, every byte present is a continuation byte and
  // more input may come. Otherwise utf8proc rejects the bytes below and one byte is skipped.
  if (buf_.size() - at < need) {
    // A character cut by the end of a read; its other bytes are still coming.
    bool could_continue = true;
    for (size_t k = at + 1; k < buf_.size(); ++k)
      if ((static_cast<unsigned char>(buf_[k]) & 0xC0) != 0x80) could_continue = false;
    if (could_continue && !final && b >= 0xC0) return Parsed::more();
  }
  utf8proc_int32_t cp;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(buf_.data() + at),
                            static_cast<utf8proc_ssize_t>(buf_.size() - at), &cp);
  if (n <= 0) return Parsed::skip(1);  // not UTF-8: dropped
  // Control characters outside ASCII are consumed whole and never reported.
  if (utf8proc_category(cp) == UTF8PROC_CATEGORY_CC) return Parsed::skip(static_cast<size_t>(n));
  return Parsed::done(static_cast<size_t>(n), chr(static_cast<char32_t>(cp)));
}

// A lone ESC could begin a sequence, so it becomes the Esc key only on a final pass. For ESC ESC,
// the first ESC is reported alone and the second starts the next parse.
InputDecoder::Parsed InputDecoder::parse_escape(size_t at, bool final) {
  size_t avail = buf_.size() - at;
  if (avail < 2) return final ? Parsed::done(1, key(KeyCode::Esc)) : Parsed::more();
  char c = buf_[at + 1];
  if (c == '[') {
    if (avail < 3) return final ? Parsed::done(2, chr('[', kAlt)) : Parsed::more();
    return parse_csi(at, final);
  }
  if (c == 'O') {
    if (avail < 3) return final ? Parsed::done(2, chr('O', kAlt)) : Parsed::more();
    // Some terminals put the xterm modifier digit between O and the final byte (ESC O 2 P
    // is Shift-F1).
    size_t fin = at + 2;
    uint8_t mods = kModNone;
    if (buf_[fin] >= '2' && buf_[fin] <= '9') {
      if (avail < 4) return final ? Parsed::done(2, chr('O', kAlt)) : Parsed::more();
      mods = xterm_mods(buf_[fin] - '0');
      ++fin;
    }
    // For ESC O 2 P: at = 0, fin = 3, len = 4, and the mods are Shift, so this is Shift-F1.
    const size_t len = fin + 1 - at;
    if (auto k = common_final_key(buf_[fin], mods)) return Parsed::done(len, *k);
    if (buf_[fin] == 'M') return Parsed::done(len, key(KeyCode::Enter, mods));
    return Parsed::skip(len);
  }
  if (c == '\x1b') return Parsed::done(1, key(KeyCode::Esc));
  // ESC before a key: that key with Alt.
  Parsed inner = parse(at + 1, final);
  if (inner.kind == Parsed::More) return inner;
  if (inner.kind == Parsed::Skip) return Parsed::skip(inner.len + 1);
  if (auto* k = std::get_if<KeyEvent>(&inner.event)) k->mods |= kAlt;
  return Parsed::done(inner.len + 1, std::move(inner.event));
}

// The X10 form is ESC [ M plus three bytes, each offset by 32, for 6 bytes in all. A coordinate
// byte of 33 becomes 1 and then column 0.
InputDecoder::Parsed InputDecoder::parse_csi(size_t at, bool final) {
  const size_t start = at + 2;  // after ESC [
  const size_t n = buf_.size();
  // X10 mouse: ESC [ M followed by three raw bytes.
  if (buf_[start] == 'M') {
    if (n - start < 4) return final ? Parsed::skip(n - at) : Parsed::more();
    long cb = static_cast<unsigned char>(buf_[start + 1]) - 32L;
    long cx = static_cast<unsigned char>(buf_[start + 2]) - 32L;
    long cy = static_cast<unsigned char>(buf_[start + 3]) - 32L;
    return Parsed::done(6, mouse_from(std::max(cb, 0L), cx, cy, false));
  }
  // Linux console F1-F5: ESC [ [ A … E.
  if (buf_[start] == '[') {
    // The Linux console form ESC [ [ X takes 5 bytes. A letter outside A-E is skipped just the
    // same.
    if (n - start < 2) return final ? Parsed::skip(n - at) : Parsed::more();
    char f = buf_[start + 1];
    if (f >= 'A' && f <= 'E') return Parsed::done(5, fkey(static_cast<uint8_t>(f - 'A' + 1)));
    return Parsed::skip(5);
  }
  // The scan runs up to the final byte (0x40-0x7E). On a byte that is not a parameter byte, the
  // sequence is dropped up to that byte but not including it, so a new ESC there is still parsed.
  size_t j = start;
  for (; j < n; ++j) {
    unsigned char c = static_cast<unsigned char>(buf_[j]);
    if (c >= 0x40 && c <= 0x7e) break;
    if (c < 0x20 || c > 0x3f) return Parsed::skip(j - at);  // broken sequence: drop it
    if (j - start >= kMaxSequence) {
      discarding_ = true;
      return Parsed::skip(j - at);
    }
  }
  // A sequence with no final byte yet waits for more input, or is dropped whole on a final pass.
  if (j >= n) return final ? Parsed::skip(n - at) : Parsed::more();
  const char fin = buf_[j];
  const size_t len = j + 1 - at;
  std::string_view body(buf_.data() + start, j - start);

  char prefix = 0;
  if (!body.empty() && (body[0] == '<' || body[0] == '?' || body[0] == '>' || body[0] == '=')) {
    prefix = body[0];
    body.remove_prefix(1);
  }
  // Empty fields become -1, so param() falls back to its default. Numbers cap at 1000000. "1;5"
  // gives [1,5], ";5" gives [-1,5], and an empty body gives no parameters. Intermediate bytes such
  // as a space also make the sequence bad.
  std::vector<long> params;
  bool any_digit = false;
  long cur = 0;
  bool bad = false;
  for (char c : body) {
    if (c >= '0' && c <= '9') {
      cur = std::min<long>(cur * 10 + (c - '0'), 1000000);
      any_digit = true;
    } else if (c == ';') {
      params.push_back(any_digit ? cur : -1);
      cur = 0;
      any_digit = false;
    } else if (c == ':') {
      // Sub-parameters (used by extended keyboard protocols) are not ours.
      bad = true;
    } else {
      bad = true;
    }
  }
  if (!body.empty()) params.push_back(any_digit ? cur : -1);
  if (bad) return Parsed::skip(len);
  auto param = [&](size_t i, long def) { return i < params.size() && params[i] >= 0 ? params[i] : def; };

  // SGR mouse: "<0;10;5M" is a left press at column 9, row 4, and a final 'm' is a release. Any
  // other parameter count is skipped.
  if (prefix == '<') {
    if ((fin == 'M' || fin == 'm') && params.size() == 3)
      return Parsed::done(len, mouse_from(param(0, 0), param(1, 1), param(2, 1), fin == 'm'));
    return Parsed::skip(len);
  }
  if (prefix != 0) return Parsed::skip(len);
  // urxvt sends the same cb as X10, offset by 32, but in decimal.
  if (fin == 'M' && params.size() == 3)  // urxvt
    return Parsed::done(len, mouse_from(std::max(param(0, 32) - 32, 0L), param(1, 1), param(2, 1), false));

  // The modifier is the second parameter: ESC [ 1 ; 5 A is Ctrl-Up.
  uint8_t mods = xterm_mods(param(1, 1));
  if (auto k = common_final_key(fin, mods)) return Parsed::done(len, *k);
  switch (fin) {
    case 'Z': return Parsed::done(len, key(KeyCode::BackTab, static_cast<uint8_t>(mods | kShift)));
    case 'I':
      if (params.empty()) return Parsed::done(len, FocusEvent{true});
      break;
    case 'O':
      if (params.empty()) return Parsed::done(len, FocusEvent{false});
      break;
    case '~': {
      long code = param(0, -1);
      switch (code) {
        case 1:
        case 7: return Parsed::done(len, key(KeyCode::Home, mods));
        case 4:
        case 8: return Parsed::done(len, key(KeyCode::End, mods));
        case 2: return Parsed::done(len, key(KeyCode::Insert, mods));
        case 3: return Parsed::done(len, key(KeyCode::Delete, mods));
        case 5: return Parsed::done(len, key(KeyCode::PageUp, mods));
        case 6: return Parsed::done(len, key(KeyCode::PageDown, mods));
        // Starts bracketed paste. The sequence itself is skipped, and from now on next() routes
        // every byte through take_paste until the end marker.
        case 200:
          in_paste_ = true;
          paste_ended_ = false;
          paste_.clear();
          return Parsed::skip(len);
        default: break;
      }
      // 11-15 are F1-F5, 17-21 are F6-F10 and 23-24 are F11-F12, so 15 gives F5, 17 gives F6 and
      // 24 gives F12.
      if (code >= 11 && code <= 15) return Parsed::done(len, fkey(static_cast<uint8_t>(code - 10), mods));
      if (code >= 17 && code <= 21) return Parsed::done(len, fkey(static_cast<uint8_t>(code - 11), mods));
      if (code == 23 || code == 24) return Parsed::done(len, fkey(static_cast<uint8_t>(code - 12), mods));
      break;
    }
    default: break;
  }
  return Parsed::skip(len);
}

// kTerminal means stdin. When stdin is not a terminal, /dev/tty is opened instead, and the
// destructor closes it.
Input::Input(int fd, std::chrono::milliseconds esc_timeout) : fd_(fd), esc_timeout_(esc_timeout) {
  if (fd_ == kTerminal) {
    fd_ = STDIN_FILENO;
    if (!isatty(STDIN_FILENO)) {
      int tty = ::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
      if (tty >= 0) {
        fd_ = tty;
        owns_fd_ = true;
      }
    }
  }
  install_winch_once();
}

Input::~Input() {
  if (owns_fd_) ::close(fd_);
}

// Returns the next event. It returns nothing when the timeout passes, when wake_fd becomes
// readable, or when poll fails. A negative timeout waits with no deadline.
std::optional<Event> Input::poll(int timeout_ms, int wake_fd) {
  using clock = std::chrono::steady_clock;
  const bool forever = timeout_ms < 0;
  const auto deadline = clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    if (auto e = decoder_.next()) return e;
    auto now = clock::now();
    // Bytes held back as a possible escape start are forced out once esc_timeout_ passes with no
    // input. The loop then checks again.
    if (decoder_.pending() && now - last_input_ >= esc_timeout_) {
      if (auto e = decoder_.next(true)) return e;
      continue;
    }
    int wait = -1;
    if (!forever) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      wait = static_cast<int>(std::max<long long>(left, 0));
    }
    if (decoder_.in_paste() && now - last_input_ >= kPasteTimeout) {
      if (auto e = decoder_.end_paste()) return e;
    }
    // Shortens the wait so poll wakes as the quiet period runs out. Input 10 ms ago with a 50 ms
    // limit waits at most 40 ms.
    auto wake_after = [&](std::chrono::milliseconds quiet) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(last_input_ + quiet - now).count();
      int e = static_cast<int>(std::max<long long>(left, 0));
      wait = wait < 0 ? e : std::min(wait, e);
    };
    if (decoder_.pending()) wake_after(esc_timeout_);
    if (decoder_.in_paste()) wake_after(kPasteTimeout);
    struct pollfd fds[3];
    nfds_t nf = 0;
    int winch_at = -1, in_at = -1, wake_at = -1;
    if (g_winch_pipe[0] >= 0) {
      fds[nf] = {g_winch_pipe[0], POLLIN, 0};
      winch_at = static_cast<int>(nf++);
    }
    if (!eof_) {
      fds[nf] = {fd_, POLLIN, 0};
      in_at = static_cast<int>(nf++);
    }
    if (wake_fd >= 0) {
      fds[nf] = {wake_fd, POLLIN, 0};
      wake_at = static_cast<int>(nf++);
    }
    int r = ::poll(fds, nf, wait);
    if (r < 0 && errno != EINTR) return std::nullopt;
    // The pipe is drained fully, so several signals make one resize. The size is read from stdout
    // and is zero when unknown.
    if (r > 0 && winch_at >= 0 && (fds[winch_at].revents & POLLIN)) {
      char drain[64];
      while (::read(g_winch_pipe[0], drain, sizeof drain) > 0) {
      }
      auto s = terminal_size(STDOUT_FILENO).value_or(Size{});
      return ResizeEvent{s.width, s.height};
    }
    // Any revents, including hangup, leads to a read. End of file, or an error other than EINTR or
    // EAGAIN, stops the descriptor from being polled again.
    if (r > 0 && in_at >= 0 && fds[in_at].revents) {
      char buf[4096];
      ssize_t got = ::read(fd_, buf, sizeof buf);
      if (got > 0) {
        decoder_.feed(std::string_view(buf, static_cast<size_t>(got)));
        last_input_ = clock::now();
        continue;
      }
      if (got == 0 || (errno != EINTR && errno != EAGAIN)) eof_ = true;
    }
    // The wake descriptor is not read here, so it stays readable until drained.
    if (r > 0 && wake_at >= 0 && fds[wake_at].revents) return std::nullopt;
    now = clock::now();
    // At the deadline, an escape or paste timeout that is already due is still handled by one more
    // pass before returning.
    if (!forever && now >= deadline) {
      bool esc_due = decoder_.pending() && now - last_input_ >= esc_timeout_;
      bool paste_due = decoder_.in_paste() && now - last_input_ >= kPasteTimeout;
      if (!esc_due && !paste_due) return std::nullopt;
    }
  }
}

}  // namespace korvo::tk
