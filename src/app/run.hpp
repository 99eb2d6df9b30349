// The run sequence: command line, configuration file, palette choice, matchers, prices,
// then exactly one mode.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace korvo {

// Runs korvo with `argv` (argv[0] is the program name). Returns the exit status (0, 2 for a
// usage error, 3, 4); any other failure is thrown, with its causes nested.
int run(const std::vector<std::string>& argv);

// "what: cause: cause..." for an exception and every exception nested in it, outermost first.
std::string error_chain(const std::exception& e);

}  // namespace korvo
