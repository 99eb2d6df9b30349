// Command line parsing with CLI11. The option set, texts and value lists are fixed; the error
// messages are CLI11's own, the help is laid out here for the terminal's width.
#include "app/cli.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <sstream>

#include <sys/ioctl.h>
#include <unistd.h>

#include "util/format.hpp"
#include "util/utf8.hpp"
#include "util/version.hpp"

namespace korvo {

namespace {

// Each help text is a single line with no breaks of its own. layout_help wraps it at word
// boundaries under the description column, so a hand-placed newline would land inside a word and
// throw off that column.
constexpr const char* kHelp_once =
    "Print a one-shot snapshot and exit (no TUI)";
// The option behind this text takes zero or one value, and parse_args turns a bare --line into
// "plain".
constexpr const char* kHelp_line =
    "Print one status line and exit, for tmux's status-right, shell prompts and editor status bars: \"2 need you (webshop: approval) · 3 busy · $4.21\".  --line=tmux adds tmux colour codes";
constexpr const char* kHelp_json =
    "Machine-readable JSON snapshot; implies --once.  With -n N (N>1) or --watch, streams NDJSON: one compact JSON object per line";
constexpr const char* kHelp_interval =
    "TUI / iteration refresh interval, in seconds";
constexpr const char* kHelp_iterations =
    "With --once, print N snapshots delimited by `---`.  With --json, N compact snapshots, one per line (NDJSON)";
constexpr const char* kHelp_filter =
    "Only show agents whose label / cmdline / cwd / project matches";
constexpr const char* kHelp_sort =
    "Sort key";
constexpr const char* kHelp_match =
    "Additional agent matchers, repeatable.  e.g. `-m mybot=python.*bot\\.py`";
constexpr const char* kHelp_no_color =
    "Disable ANSI colors — colorless TUI palette, plain --once / --json output.  Same effect as a non-empty $NO_COLOR";
constexpr const char* kHelp_theme =
    "Color theme for the TUI.  One of: default, light, dracula, nord, gruvbox, monochrome.  Honored at startup; stays for the session";
constexpr const char* kHelp_top =
    "With --once, only show top N agents";
constexpr const char* kHelp_list_builtins =
    "Print the built-in agent matcher list and exit";
constexpr const char* kHelp_prices =
    "TOML file overriding / extending the built-in model price table";
constexpr const char* kHelp_watch =
    "Print one summary line per tick to stdout (no TUI). Pipes cleanly";
constexpr const char* kHelp_threshold_cpu =
    "In --watch mode, exit with code 3 if aggregate CPU% goes above N";
constexpr const char* kHelp_threshold_tokens_rate =
    "In --watch mode, exit with code 4 if average token rate (tokens/min) exceeds N.  Useful for \"alert me if I'm burning >100k tok/min\"";
constexpr const char* kHelp_threshold_cost =
    "In --watch mode, exit with code 5 if the aggregate estimated cost (US dollars) goes above N";
constexpr const char* kHelp_threshold_plan =
    "In --watch mode, exit with code 6 if a Codex plan window's used percent, or the Claude five-hour block's projected cost as a percent of the largest block of the last 8 days, goes above PCT";
constexpr const char* kHelp_pid =
    "Open the TUI focused on a specific PID with the detail popup already showing.  Skips the agent list — useful as a wrapper from other tooling: `korvo --pid $(pgrep claude)`.  If the PID isn't a known agent on startup, falls back to the regular list view";
constexpr const char* kHelp_tokens =
    "Which \"tokens\" number to display + sort by: cumulative (default) — every turn's reported usage summed across the whole session, including cache_read + cache_write reuse. Matches what the API bills for. fresh — non-cache input + output only (`tokens_input - tokens_cache_read + tokens_output`). Approximates \"tokens you paid full rate for\" — useful when long-running sessions with heavy cache reuse dominate the cumulative view";
constexpr const char* kHelp_config =
    "Read defaults from PATH instead of the standard location (~/.config/korvo/config.toml).  See CONFIG FILE below for the key list";
constexpr const char* kHelp_no_config =
    "Skip loading the config file entirely";
constexpr const char* kHelp_prom_file =
    "After every refresh write the figures to PATH in the Prometheus text format (for node_exporter's textfile collector); replaced atomically";
constexpr const char* kHelp_no_notify =
    "Do not ring the bell or send a desktop notification when an agent starts waiting for you";
// Shown after the option list; ends with the last example line (the help adds the newline).
constexpr const char* kLongDescription =
    "korvo is a terminal UI for monitoring AI coding agents on the system.\n"
    "Like top, but for Claude Code, Codex, Aider, Cursor, Gemini, Goose, and friends.\n"
    "\n"
    "It detects the major agent CLIs out of the box and you can teach it about\n"
    "anything else with a one-line regex via -m / $KORVO_MATCH.\n"
    "\n"
    "KEY BINDINGS (TUI):\n"
    "  q, Ctrl-C, F10  quit\n"
    "  ?, h, F1        toggle help\n"
    "  p               pause / resume refresh\n"
    "  r               refresh now\n"
    "  s, F6           cycle sort (smart/cpu/mem/tokens/cost/uptime/agent)\n"
    "  S               reverse sort direction\n"
    "  x               toggle token metric (cumulative / fresh)\n"
    "  g               toggle project grouping\n"
    "  t               toggle tree mode\n"
    "  C               toggle compact rows\n"
    "  1 - 8           toggle columns (PID CPU MEM UP SUB TOK flags COST)\n"
    "  /, f, F3, F4    filter by substring (Esc to clear)\n"
    "  K, F9           kill the selected agent (asks first)\n"
    "  j/k, ↓/↑        move selection\n"
    "  Enter           open / close the detail popup for the selected agent\n"
    "  mouse           click a row to select it, a column title to sort by it\n"
    "\n"
    "ENVIRONMENT:\n"
    "  KORVO_MATCH   semicolon-separated `label=regex` matchers\n"
    "                (additive to built-ins)\n"
    "\n"
    "CONFIG FILE:\n"
    "  Defaults are read from ~/.config/korvo/config.toml\n"
    "  ($XDG_CONFIG_HOME respected).  Flat `key = value` TOML mirroring the flags:\n"
    "  interval, sort, sort_desc, tokens, theme, no_color, compact,\n"
    "  notify, match (array of \"label=regex\").  A flag passed on\n"
    "  the command line always wins.  --config PATH reads a different\n"
    "  file; --no-config skips loading.\n"
    "\n"
    "EXIT STATUS:\n"
    "  0   normal end\n"
    "  2   error or bad command line\n"
    "  3   --watch: aggregate CPU above --threshold-cpu\n"
    "  4   --watch: token rate above --threshold-tokens-rate\n"
    "  5   --watch: aggregate cost above --threshold-cost\n"
    "  6   --watch: a plan window above --threshold-plan\n"
    "\n"
    "EXAMPLES:\n"
    "  korvo                       # full TUI\n"
    "  korvo --once                # one-shot snapshot, top -b -n 1 style\n"
    "  korvo -1 --top 10           # top-10 active agents and exit\n"
    "  korvo --json | jq           # machine-readable JSON for scripting\n"
    "  korvo --line                # one status line: who needs you, busy, cost\n"
    "  korvo --json -n 60 -i 1     # NDJSON: 60 snapshots, one JSON object per line\n"
    "  korvo --watch --json | jq   # NDJSON summary object per tick, forever\n"
    "  korvo --interval 0.5        # half-second refresh\n"
    "  korvo --sort tokens         # sort by token consumption (descending)\n"
    "  korvo --watch               # one summary line per tick (CI-friendly)\n"
    "  korvo --watch --threshold-tokens-rate 100000   # alert if >100k tok/min\n"
    "  korvo --watch --threshold-cost 20              # exit 5 once agents cost >$20\n"
    "  korvo --watch --prom-file /var/lib/prometheus/node-exporter/korvo.prom\n"
    "                              # metrics for node_exporter's textfile collector\n"
    "  korvo --prices ~/.config/korvo/prices.toml     # custom model prices\n"
    "  korvo -m \"myagent=python.*my_agent\\.py\"        # custom matcher\n"
    "  korvo --no-config           # ignore the config file for this run"
    ;

// True only for a non-empty run of ASCII digits, so an empty string fails. This is what rejects a
// lone "+" in decimal_unsigned and an exponent with no digits such as "1e".
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only A–Z in `a` are folded, while `lower` is compared as given and must already be lower case.
// So "NaN" equals "nan", but an upper-case letter in `lower` can never match.
bool ascii_iequals(std::string_view a, std::string_view lower) {
  return a.size() == lower.size() &&
         std::equal(a.begin(), a.end(), lower.begin(),
                    [](char x, char y) { return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == y; });
}

// CLI11 converts numbers with strtoull in base 0 and with strtold, so "010" would be octal 8,
// "0x10" sixteen and " 5" five. Numbers on korvo's command line are decimal: anything else is
// a usage error, and unsigned values lose their leading zeros before CLI11 converts them.
CLI::Validator decimal_unsigned() {
  // Used through transform, so the value it rewrites is the text CLI11 then converts. An empty
  // return means accepted; any other string is the error message.
  return CLI::Validator(
      [](std::string& value) -> std::string {
        std::string_view digits = value;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        // After the one optional '+', only digits may remain, so "-1", " 5", "0x10" and the empty
        // string are rejected here.
        if (!all_digits(digits)) return "not an unsigned decimal number: " + value;
        const size_t first = digits.find_first_not_of('0');
        // Leading zeros are dropped so a base-0 conversion cannot read octal. "+010" becomes "10",
        // and "000" becomes "0" because no non-zero digit is found.
        value = first == std::string_view::npos ? "0" : std::string(digits.substr(first));
        return {};
      },
      "", "DECIMAL_UNSIGNED");
}

// Optional sign, then inf, infinity, nan or digits with an optional point and exponent.
bool is_decimal_number(std::string_view s) {
  // At most one sign is removed, so "+-5" fails below.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (ascii_iequals(s, "inf") || ascii_iequals(s, "infinity") || ascii_iequals(s, "nan")) {
    return true;
  }
  // Splits at the first e or E: "2.5e-3" gives mantissa "2.5" and power "-3". "e5" leaves an empty
  // mantissa, which fails the digit check below.
  const size_t exp = s.find_first_of("eE");
  std::string_view mantissa = s.substr(0, exp);
  if (exp != std::string_view::npos) {
    std::string_view power = s.substr(exp + 1);
    if (!power.empty() && (power.front() == '+' || power.front() == '-')) power.remove_prefix(1);
    // An exponent marker needs digits after its sign, so "1e" and "1e+" are rejected.
    if (!all_digits(power)) return false;
  }
  const size_t dot = mantissa.find('.');
  if (dot == std::string_view::npos) return all_digits(mantissa);
  const std::string_view whole = mantissa.substr(0, dot);
  const std::string_view frac = mantissa.substr(dot + 1);
  // A lone point is not a number, while "5." and ".5" pass with one empty side.
  if (whole.empty() && frac.empty()) return false;
  return (whole.empty() || all_digits(whole)) && (frac.empty() || all_digits(frac));
}

// An interval that is infinite or not a number would make the next snapshot never come.
CLI::Validator finite_interval() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        // is_decimal_number accepts inf and nan, so they reach this check and get their own
        // message. "1e999" also lands here, since strtod overflows it to infinity.
        if (!is_decimal_number(value)) return "not a decimal number: " + value;
        if (!std::isfinite(std::strtod(value.c_str(), nullptr)))
          return "not a finite number of seconds: " + value;
        return {};
      },
      "", "FINITE_SECONDS");
}

// A --watch threshold: a decimal number that is finite and not negative. A negative one
// would trip at once, a NaN or infinite one never: both surely typing mistakes.
CLI::Validator threshold(const char* name) {
  // `name` only labels the validator; the lambda captures nothing, so every threshold is checked
  // the same way.
  return CLI::Validator(
      [](std::string& value) -> std::string {
        if (!is_decimal_number(value)) return "not a decimal number: " + value;
        const double v = std::strtod(value.c_str(), nullptr);
        // Example: "-1" parses but fails v < 0, "nan" fails isfinite, and "0" is accepted.
        if (!std::isfinite(v) || v < 0) return "not a finite non-negative amount: " + value;
        return {};
      },
      "", name);
}

// Declares every option on `app`, bound to the fields of `a`. Order here is help order.
void declare(CLI::App& app, Args& a) {
  app.description("Terminal UI for monitoring AI coding agents — like top, but for agents.");
  app.footer(kLongDescription);
  app.set_version_flag("-V,--version", "korvo " + std::string(kVersion));

  app.add_flag("-1,--once", a.once, kHelp_once);
  app.add_flag("-j,--json", a.json, kHelp_json);
  // check only validates, leaving the string unchanged for CLI11's own conversion.
  // capture_default_str records the bound field's current value, 1.5 from a fresh Args, which
  // layout_help shows as INTERVAL=1.5.
  app.add_option("-i,--interval", a.interval, kHelp_interval)
      ->type_name("INTERVAL")
      ->check(finite_interval())
      ->capture_default_str();
  // Unlike check, transform lets decimal_unsigned replace the text before conversion, which is how
  // leading zeros are stripped.
  app.add_option("-n,--iterations", a.iterations, kHelp_iterations)
      ->type_name("ITERATIONS")
      ->transform(decimal_unsigned())
      ->capture_default_str();
  app.add_option("-f,--filter", a.filter, kHelp_filter)->type_name("FILTER");
  // IsMember accepts exactly the names sort_key_names returns; load_config checks the file's sort
  // key against the same list.
  app.add_option("-s,--sort", a.sort, kHelp_sort)
      ->type_name("SORT")
      ->check(CLI::IsMember(sort_key_names()))
      ->capture_default_str();
  // expected(1) with allow_extra_args(false) makes each -m take exactly one value, so the word
  // after it is not swallowed. TakeAll keeps every repetition in command-line order, so `-m a=x -m
  // b=y` yields both.
  app.add_option("-m,--match", a.match, kHelp_match)
      ->type_name("MATCH")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag("--no-color", a.no_color, kHelp_no_color);
  // No default is captured, since the field is an empty optional until --theme is given.
  // merge_config relies on that emptiness to let the file's theme apply.
  app.add_option("--theme", a.theme, kHelp_theme)
      ->type_name("NAME")
      ->check(CLI::IsMember(theme_names()));
  app.add_option("--top", a.top, kHelp_top)
      ->type_name("TOP")
      ->transform(decimal_unsigned())
      ->capture_default_str();
  app.add_flag("--list-builtins", a.list_builtins, kHelp_list_builtins);
  app.add_option("--prices", a.prices, kHelp_prices)->type_name("PATH");
  app.add_flag("--watch", a.watch, kHelp_watch);
  app.add_option("--threshold-cpu", a.threshold_cpu, kHelp_threshold_cpu)
      ->type_name("PERCENT")
      ->check(threshold("PERCENT"));
  app.add_option("--threshold-tokens-rate", a.threshold_tokens_rate, kHelp_threshold_tokens_rate)
      ->type_name("TOK_PER_MIN")
      ->check(threshold("TOK_PER_MIN"));
  app.add_option("--threshold-cost", a.threshold_cost, kHelp_threshold_cost)
      ->type_name("DOLLARS")
      ->check(threshold("DOLLAR_AMOUNT"));
  app.add_option("--threshold-plan", a.threshold_plan, kHelp_threshold_plan)
      ->type_name("PCT")
      ->check(threshold("PCT"));
  // The PID is parsed like the other counts: only decimal digits are accepted, and leading zeros
  // are dropped.
  app.add_option("--pid", a.pid, kHelp_pid)->type_name("PID")->transform(decimal_unsigned());
  app.add_option("--tokens", a.tokens, kHelp_tokens)
      ->type_name("MODE")
      ->check(CLI::IsMember(token_metric_names()))
      ->capture_default_str();
  app.add_option("--config", a.config, kHelp_config)->type_name("PATH");
  app.add_flag("--no-config", a.no_config, kHelp_no_config);
  app.add_option("--prom-file", a.prom_file, kHelp_prom_file)->type_name("PATH");
  app.add_flag("--no-notify", a.no_notify, kHelp_no_notify);
  // expected(0, 1) allows --line alone or with a value; parse_args fills in "plain" when none is
  // given.
  app.add_option("--line", a.line, kHelp_line)
      ->expected(0, 1)
      ->type_name("[tmux]")
      ->check(CLI::IsMember({"plain", "tmux"}));
}

// The options laid out for `width` cells: names (with value name, closed list and default)
// in a column, each description wrapped at word boundaries under its own column; names too
// long for theirs put the description on the next line.
constexpr size_t kNameColumn = 2;
// Names begin after kNameColumn spaces and descriptions at kTextColumn, both counted in cells from
// the start of the line.
constexpr size_t kTextColumn = 30;

// Appends `text` word by word, treating any run of spaces as one separator, and always ends with a
// newline, even for empty text. `first_used` counts cells already taken on the current line past
// the indent.
void wrap_words(std::string& out, std::string_view text, size_t indent, size_t first_used,
                size_t width) {
  // Space left for text on each line, with at least 20 cells for a narrow terminal. Width 80 with
  // indent 30 gives 50; width 40 gives 20 rather than 10.
  const size_t room = width > indent + 20 ? width - indent : 20;
  size_t used = first_used;  // cells of the current line already taken past the indent
  bool line_empty = true;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = text.find(' ', i);
    if (j == std::string_view::npos) j = text.size();
    // Only reached when the skipped spaces ran to the end, so trailing spaces add nothing.
    if (j == i) break;
    const std::string_view word = text.substr(i, j - i);
    // Widths come from char_count rather than the byte length, so multi-byte words are measured by
    // their characters.
    const size_t w = char_count(word);
    // A break only comes once a word is on the line, so a word longer than `room` sits alone on
    // its line unsplit. With room 50 and 46 used, a 4-cell word needs 51 cells and starts a new
    // line.
    if (!line_empty && used + 1 + w > room) {
      out += "\n" + std::string(indent, ' ');
      used = 0;
      line_empty = true;
    }
    if (!line_empty) {
      out += ' ';
      ++used;
    }
    out += word;
    used += w;
    line_empty = false;
    i = j;
  }
  out += '\n';
}

// Builds the -h text from the declared options in the order get_options returns them, then adds
// the footer and a final newline.
std::string layout_help(const CLI::App& app, size_t width) {
  std::string out = app.get_description() + "\n\nUsage: korvo [OPTIONS]\n\nOptions:\n";
  for (const CLI::Option* opt : app.get_options()) {
    std::string names;
    for (const std::string& s : opt->get_snames()) names += (names.empty() ? "-" : ", -") + s;
    for (const std::string& l : opt->get_lnames()) names += (names.empty() ? "--" : ", --") + l;
    // Only options that take a value show a value name, plus the captured default when there is
    // one, e.g. "-i, --interval INTERVAL=1.5". Flags show their names alone.
    if (opt->get_type_size() != 0) {
      names += " " + opt->get_type_name();
      if (!opt->get_default_str().empty()) names += "=" + opt->get_default_str();
    }
    std::string line = std::string(kNameColumn, ' ') + names;
    const size_t used = kNameColumn + char_count(names);
    // The description needs a gap of at least two spaces. Names ending at cell 28 are padded to
    // cell 30; at cell 29 or later, the description moves to a new line indented to cell 30.
    if (used + 2 <= kTextColumn) {
      line += std::string(kTextColumn - used, ' ');
    } else {
      line += "\n" + std::string(kTextColumn, ' ');
    }
    out += line;
    // first_used is 0 because the line is already padded to the text column, which is also the
    // indent of every wrapped line.
    wrap_words(out, opt->get_description(), kTextColumn, 0, width);
  }
  out += "\n";
  out += app.get_footer();
  out += "\n";
  return out;
}

}  // namespace

// Standard output that is not a terminal gives 80 at once, and a terminal's width is floored at
// 40. COLUMNS is consulted only when the size query fails and must be plain digits from 40 to
// 1000, so COLUMNS=30 or COLUMNS=+100 both give 80.
size_t help_width() {
  if (isatty(STDOUT_FILENO) == 0) return 80;
  struct winsize ws {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return std::max<size_t>(ws.ws_col, 40);
  if (const char* c = std::getenv("COLUMNS"); c != nullptr && all_digits(c)) {
    const unsigned long n = std::strtoul(c, nullptr, 10);
    if (n >= 40 && n <= 1000) return n;
  }
  return 80;
}

// Built once on first call and shared. Besides the names in the help text it also takes "mono", so
// both --theme and the configuration file accept it.
const std::vector<std::string>& theme_names() {
  static const std::vector<std::string> names = {"default", "light",      "dracula", "nord",
                                                 "gruvbox", "monochrome", "mono"};
  return names;
}

// Returns the filled Args, or 0 after help or version and 2 after a usage error; nothing is
// printed on success.
ParseOutcome parse_args(const std::vector<std::string>& argv, std::ostream& out,
                        std::ostream& err) {
  Args a;
  // declare binds options to a's fields by reference, so `a` must live until the parse has run,
  // and app.parse writes into it directly.
  CLI::App app("", "korvo");
  declare(app, a);

  std::vector<const char*> ptrs;
  ptrs.reserve(argv.size() + 1);
  // CLI11 skips the first argument as the program name, so an empty argv gets one to skip.
  if (argv.empty()) ptrs.push_back("korvo");
  // The pointers borrow argv's strings, which outlive the parse.
  for (const auto& s : argv) ptrs.push_back(s.c_str());
  try {
    app.parse(static_cast<int>(ptrs.size()), ptrs.data());
  } catch (const CLI::CallForHelp&) {
    out << layout_help(app, help_width());
    out.flush();
    return 0;
  } catch (const CLI::ParseError& e) {
    // The parser quotes the offending argument, which may carry escape sequences meant for
    // the terminal; the message is cleaned line by line like every other text from outside.
    std::ostringstream message;
    // app.exit writes version output to `out` and error text to `message`. It returns CLI11's exit
    // code, which is 0 for version.
    const int code = app.exit(e, out, message);
    std::istringstream lines(message.str());
    for (std::string line; std::getline(lines, line);) err << clean_for_display(line) << '\n';
    err.flush();
    // Every non-zero CLI11 code is folded into 2, the documented usage-error status.
    return code == 0 ? 0 : 2;
  }
  // Recorded so merge_config leaves these settings alone even when the given value equals the
  // default, e.g. `--interval 1.5` against a file's interval = 3.
  a.given.interval = app.count("--interval") > 0;
  a.given.sort = app.count("--sort") > 0;
  a.given.tokens = app.count("--tokens") > 0;
  a.given.no_color = app.count("--no-color") > 0;
  // A bare --line leaves the optional empty or holding an empty string; both become "plain".
  if (app.count("--line") > 0 && (!a.line || a.line->empty())) a.line = "plain";
  return a;
}

// Declares the options on a fresh App with default Args, so the text and its captured defaults
// match what -h prints.
std::string help_text(size_t width) {
  Args a;
  CLI::App app("", "korvo");
  declare(app, a);
  return layout_help(app, width);
}

}  // namespace korvo
