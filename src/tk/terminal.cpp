// Terminal set-up, restore and the handlers that restore it when the process is ended by
// a signal or by an exception that escapes the UI thread.
#include "tk/terminal.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <thread>

#include "tk/render.hpp"

namespace korvo::tk {

namespace {

// Written once, before the handlers that read them are installed.
struct termios g_saved_attrs;
volatile sig_atomic_t g_attrs_saved = 0;

// Attributes found when raw mode was last enabled.
struct termios g_before_raw;
bool g_raw = false;
// The raw attributes themselves, set again when the process is continued after a stop.
struct termios g_raw_attrs;
volatile sig_atomic_t g_raw_attrs_saved = 0;
// Set when the terminal was taken back after a stop; the screen then draws a whole frame.
std::atomic<bool> g_resumed{false};

constexpr char kEnterSequence[] =
    "\x1b[?1049h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h\x1b[?2004h\x1b[?25l";

std::atomic<bool> g_active{false};
// Read by the terminate hook on whichever thread fails.
std::atomic<std::thread::id> g_ui_thread{};
std::terminate_handler g_previous_terminate = nullptr;

void restore_attrs_now() {
  if (g_attrs_saved) tcsetattr(STDOUT_FILENO, TCSANOW, &g_saved_attrs);
}

void on_exit_signal(int sig) {
  int saved_errno = errno;
  restore_attrs_now();
  ssize_t ignored = ::write(STDOUT_FILENO, kSignalRestoreSequence, sizeof(kSignalRestoreSequence) - 1);
  (void)ignored;
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved_errno;
}

void install_stop_handler();

// SIGTSTP (Ctrl-Z raises it too): give the terminal back, stop, and take it again once
// continued. Only async-signal-safe calls; it may run on any thread.
void on_stop_signal(int) {
  int saved_errno = errno;
  const bool taken = g_active.load();
  if (taken) {
    restore_attrs_now();
    ssize_t ignored = ::write(STDOUT_FILENO, kSignalRestoreSequence, sizeof(kSignalRestoreSequence) - 1);
    (void)ignored;
  }
  // The default action stops the process; the signal is blocked inside its handler, so it
  // stays pending until unblocked here.
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  sigset_t tstp, old;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, &old);
  // Continued (or never stopped, where the process group is orphaned).
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  install_stop_handler();
  if (taken && g_raw_attrs_saved) {
    // Raw mode first: continued in the background, this waits (stopped by SIGTTOU) until
    // brought to the foreground, so nothing is drawn over the shell meanwhile.
    tcsetattr(STDOUT_FILENO, TCSANOW, &g_raw_attrs);
    ssize_t ignored = ::write(STDOUT_FILENO, kEnterSequence, sizeof(kEnterSequence) - 1);
    (void)ignored;
    g_resumed = true;
    raise(SIGWINCH);  // wakes the input poll, which reports the size
  }
  errno = saved_errno;
}

void install_stop_handler() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTSTP, &sa, nullptr);
}

void on_fatal_signal(int sig) {
  // Installed with SA_RESETHAND: the disposition is already the default again, so
  // returning (for a fault) or raising (for an abort) ends the process as usual.
  restore_attrs_now();
  ssize_t ignored = ::write(STDOUT_FILENO, kSignalRestoreSequence, sizeof(kSignalRestoreSequence) - 1);
  (void)ignored;
  raise(sig);
}

void on_terminate() {
  if (std::this_thread::get_id() == g_ui_thread) restore_terminal();
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

void install_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (tcgetattr(STDOUT_FILENO, &g_saved_attrs) == 0) g_attrs_saved = 1;
    struct sigaction sa {};
    sa.sa_handler = on_exit_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaction(s, &sa, nullptr);
    install_stop_handler();
    struct sigaction fa {};
    fa.sa_handler = on_fatal_signal;
    fa.sa_flags = SA_RESETHAND;
    sigemptyset(&fa.sa_mask);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(s, &fa, nullptr);
    g_previous_terminate = std::set_terminate(on_terminate);
  });
}

}  // namespace

std::optional<Size> terminal_size(int fd) {
  struct winsize ws {};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::nullopt;
  return Size{ws.ws_col, ws.ws_row};
}

std::error_code enable_raw_mode() {
  struct termios t;
  if (tcgetattr(STDOUT_FILENO, &t) != 0) return std::error_code(errno, std::generic_category());
  struct termios before = t;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(STDOUT_FILENO, TCSANOW, &t) != 0) return std::error_code(errno, std::generic_category());
  g_raw_attrs = t;
  g_raw_attrs_saved = 1;
  if (!g_raw) g_before_raw = before;
  g_raw = true;
  return {};
}

std::error_code disable_raw_mode() {
  if (!g_raw) return {};
  if (tcsetattr(STDOUT_FILENO, TCSANOW, &g_before_raw) != 0)
    return std::error_code(errno, std::generic_category());
  g_raw = false;
  return {};
}

std::error_code setup_terminal() {
  install_once();
  g_ui_thread = std::this_thread::get_id();
  if (std::error_code ec = enable_raw_mode()) return ec;
  g_active = true;
  if (std::error_code ec = write_all(STDOUT_FILENO,
                                     "\x1b[?1049h"
                                     "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h")) {
    restore_terminal();
    return ec;
  }
  (void)write_all(STDOUT_FILENO, "\x1b[?2004h");
  return {};
}

void restore_terminal() {
  (void)disable_raw_mode();
  (void)write_all(STDOUT_FILENO, "\x1b[?2004l");
  (void)write_all(STDOUT_FILENO,
                  "\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l"
                  "\x1b[?25h"
                  "\x1b[?1049l");
  g_active = false;
}

bool terminal_active() { return g_active; }

void suspend() { raise(SIGTSTP); }

bool take_resumed() { return g_resumed.exchange(false); }

std::string clipboard_sequence(std::string_view text) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "\x1b]52;c;";
  out.reserve(out.size() + (text.size() + 2) / 3 * 4 + 1);
  size_t i = 0;
  for (; i + 3 <= text.size(); i += 3) {
    uint32_t v = uint32_t{static_cast<unsigned char>(text[i])} << 16 |
                 uint32_t{static_cast<unsigned char>(text[i + 1])} << 8 | static_cast<unsigned char>(text[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = text.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{static_cast<unsigned char>(text[i])} << 16;
    if (rest == 2) v |= uint32_t{static_cast<unsigned char>(text[i + 1])} << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  out += '\a';
  return out;
}

void copy_to_clipboard(std::string_view text) { send_to_terminal(clipboard_sequence(text)); }

void send_to_terminal(std::string_view bytes) { (void)write_all(STDOUT_FILENO, bytes); }

}  // namespace korvo::tk
