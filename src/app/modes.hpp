// The three run modes the run sequence dispatches to, and what start-up prepared for them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/cli.hpp"
#include "collect/collector.hpp"
#include "pricing/price_table.hpp"
#include "sampling/matchers.hpp"

namespace korvo {

// Everything start-up settled before the dispatch; each mode builds its collector state
// from it.
struct Prepared {
  Args args;  // after the configuration merge
  std::vector<Matcher> builtins;
  std::vector<Matcher> user_matchers;
  // The installed price table; the interactive screen keeps this copy.
  PriceTable prices;
  // Palette chosen at start-up: "no-color", a theme name, or nothing for the default.
  std::optional<std::string> palette;
};

// The collector state for a mode, built from what start-up prepared (takes the user
// matchers).
CollectorState make_collector_state(Prepared& prepared);

// --prom-file: writes the file after each pass it is given (nothing without the option). A
// failure is reported once on standard error, or on the screen (`on_screen`) as the
// snapshot's note for as long as it lasts.
std::function<void(Snapshot&)> prom_file_hook(const Args& args, bool on_screen);

// --watch: one summary line (or JSON object) per interval; 0, 3, 4 or 5.
int run_watch_mode(Prepared& prepared);
// --once / --json: -n snapshots as a text table or JSON.
int run_oneshot_mode(Prepared& prepared);
// --line: one pass, one status line.
int run_line_mode(Prepared& prepared);
// The full-screen interactive screen.
int run_interactive_mode(Prepared& prepared);

}  // namespace korvo
