// Command line: the parsed options (`Args`), the sort and token-metric enumerations, and the
// parser that prints help, version and usage errors itself.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvo {

// Cycle order of the interactive sort key.
enum class SortKey { Smart, Cpu, Mem, Tokens, Cost, Uptime, Agent };
enum class TokenMetric { Cumulative, Fresh };

inline constexpr std::string_view kVersion = "2.5.0";

// Names accepted by --sort, --tokens and --theme (and the config file), in help order.
const std::vector<std::string>& sort_key_names();
const std::vector<std::string>& token_metric_names();
const std::vector<std::string>& theme_names();

// Unknown text means smart / cumulative.
SortKey sort_key_from(std::string_view name);
std::string_view sort_key_name(SortKey key);
TokenMetric token_metric_from(std::string_view name);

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
  std::optional<uint32_t> pid;
  std::string tokens = "cumulative";
  std::optional<std::string> config;
  bool no_config = false;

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

// The full help text, as -h prints it.
std::string help_text();

// The interval actually used: at least 0.1 s (NaN counts as too small).
double effective_interval(double interval);
// Whole milliseconds of an interval in seconds, truncated, saturating at the u64 range.
uint64_t interval_ms(double interval_s);

}  // namespace korvo
