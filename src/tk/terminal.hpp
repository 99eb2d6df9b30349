// Taking over the terminal and giving it back: raw mode on standard output, the alternate
// screen, mouse reporting and bracketed paste, and the signal and terminate handlers that
// put the terminal back however the process ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tk/buffer.hpp"

namespace korvo::tk {

// Written by the signal handler with one raw write; also what any restore must undo.
inline constexpr char kSignalRestoreSequence[] =
    "\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[?1006l\x1b[?2004l\x1b[?25h\x1b[?1049l";
static_assert(sizeof(kSignalRestoreSequence) - 1 == 54);

// The size of the terminal on `fd`, or nothing when it is not a terminal.
std::optional<Size> terminal_size(int fd);

// Raw mode on standard output: no echo, no line editing, no signal keys, no output
// processing. The attributes found before are kept and set back by disable_raw_mode.
std::error_code enable_raw_mode();
std::error_code disable_raw_mode();

// Takes over the terminal, in this order: (once per process) save the attributes of
// standard output and install the handler for SIGTERM, SIGHUP and SIGINT, the one for
// SIGTSTP (see suspend) and the one for fatal signals; remember the calling thread as the UI thread for the terminate hook;
// raw mode; alternate screen and the five mouse modes; bracketed paste (a failure there is
// ignored). On an error nothing is left changed.
std::error_code setup_terminal();

// Gives the terminal back; every error is ignored. Safe to call more than once.
void restore_terminal();

// ESC "]52;c;" + standard Base64 of `text` (with '=' padding) + BEL: asks the terminal to
// put the text on the clipboard.
std::string clipboard_sequence(std::string_view text);
// Writes clipboard_sequence(text) to standard output at once; errors are ignored.
void copy_to_clipboard(std::string_view text);
// Writes control bytes that draw nothing (a bell, a notification) to standard output at once,
// between frames; errors are ignored.
void send_to_terminal(std::string_view bytes);

// Whether restore_terminal would have something to undo (set up and not yet restored).
bool terminal_active();

// Suspends the process as Ctrl-Z does in a shell. SIGTSTP, raised here or sent from
// outside, is handled from setup_terminal on: the terminal is given back, the process
// stops, and once continued (in the foreground) raw mode, the alternate screen, mouse
// reporting and bracketed paste are taken again and a SIGWINCH wakes the input poll.
void suspend();
// True once after the terminal was taken again on continuing: the next frame must be drawn
// whole.
bool take_resumed();

}  // namespace korvo::tk
