// The run sequence: command line, configuration file, palette choice, matchers, prices,
// then exactly one mode.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace korvo {

struct Args;

// Runs korvo with `argv` (argv[0] is the program name). Returns the exit status (0, 2 for a
// usage error, 3, 4); any other failure is thrown, with its causes nested.
int run(const std::vector<std::string>& argv);

// The palette to select at start-up: "no-color" when --no-color (after the configuration
// merge) or a non-empty NO_COLOR asks for it, else the theme name, else nothing (default).
std::optional<std::string> choose_palette(const Args& args, const char* no_color_env);

// True once the interactive mode has left its collector thread running: the process must
// then end with _exit after flushing its output, never by returning from main, whose static
// destructors would pull the readers' caches and the price table from under a pass.
bool background_thread_running();

// "what: cause: cause..." for an exception and every exception nested in it, outermost first.
std::string error_chain(const std::exception& e);

}  // namespace korvo
