// Command line: the parsed options (`Args`) and the parser that prints help, version and
// usage errors itself.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/agent_list.hpp"

namespace korvo {

// Names accepted by --theme (and the config file), in help order.
const std::vector<std::string>& theme_names();

struct Args {
  bool once = false;
  bool json = false;
  double interval = 1.5;
  uint32_t iterations = 1;
  std::optional<std::string> filter;
  std::string sort = "smart";
  std::vector<std::string> match;
  bool no_color = false;
  std::optional<std::string> theme;
  uint32_t top = 0;
  bool list_builtins = false;
  std::optional<std::string> prices;
  bool watch = false;
  std::optional<double> threshold_cpu;
  std::optional<double> threshold_tokens_rate;
  std::optional<double> threshold_cost;
  std::optional<double> threshold_plan;
  std::optional<uint32_t> pid;
  std::string tokens = "cumulative";
  std::optional<std::string> config;
  bool no_config = false;
  std::optional<std::string> prom_file;
  bool no_notify = false;  // also set by `notify = false` in the configuration file
  // --line: one status line and exit; "plain", or "tmux" for tmux colour codes.
  std::optional<std::string> line;

  // Set only from the configuration file.
  bool sort_desc = true;
  bool compact = false;

  // Which settings the command line gave explicitly; the configuration merge must not
  // override them even when they equal the built-in default.
  struct Given {
    bool interval = false;
    bool sort = false;
    bool tokens = false;
    bool no_color = false;
  } given;
};

// Either the parsed arguments, or the exit status the process must end with after the
// parser has printed help/version (0) or a usage error (2).
using ParseOutcome = std::variant<Args, int>;

// argv[0] is the program name and is ignored. Help and version go to `out`, usage errors
// to `err`.
ParseOutcome parse_args(const std::vector<std::string>& argv, std::ostream& out,
                        std::ostream& err);

// The full help text, as -h prints it, for `width` cells.
std::string help_text(size_t width = 80);

// The width -h lays its text out for: the terminal's, or 80 when standard output is not a
// terminal.
size_t help_width();

}  // namespace korvo
