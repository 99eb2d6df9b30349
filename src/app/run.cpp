// The run sequence. Start-up is the same for every mode, so configuration and price-file
// warnings appear whichever mode runs, and always before any other output.
#include "app/run.hpp"

#include <cstdlib>
#include <iostream>
#include <optional>

#include "app/cli.hpp"
#include "app/config.hpp"
#include "app/modes.hpp"
#include "pricing/price_file.hpp"
#include "pricing/price_table.hpp"
#include "sampling/matchers.hpp"
#include "ui/palette.hpp"
#include "util/format.hpp"

namespace korvo {

namespace {

void append_chain(const std::exception& e, std::string& out) {
  if (!out.empty()) out += ": ";
  out += e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    append_chain(inner, out);
  } catch (...) {
    out += ": unknown error";
  }
}

}  // namespace

std::optional<std::string> choose_palette(const Args& args, const char* no_color_env) {
  // The colourless request wins over any theme, wherever the theme came from.
  if (args.no_color || (no_color_env && *no_color_env)) return std::string("no-color");
  return args.theme;
}

std::string error_chain(const std::exception& e) {
  std::string out;
  append_chain(e, out);
  return out;
}

int run(const std::vector<std::string>& argv) {
  auto parsed = parse_args(argv, std::cout, std::cerr);
  if (const int* status = std::get_if<int>(&parsed)) return *status;

  Prepared prepared;
  prepared.args = std::move(std::get<Args>(parsed));
  Args& args = prepared.args;

  if (const auto path = locate_config(args)) {
    const FileConfig file = load_config(*path);
    for (const auto& warning : file.warnings) {
      // Keys, values and paths in the warning come from the file; keep them harmless.
      std::cerr << "korvo: config: " << clean_for_display(warning) << '\n';
    }
    std::cerr.flush();
    merge_config(file, args);
  }

  prepared.palette = choose_palette(args, std::getenv("NO_COLOR"));
  if (prepared.palette) ui::select_theme(*prepared.palette);

  if (args.list_builtins) {
    print_builtins(std::cout);
    std::cout.flush();
    return 0;
  }

  prepared.builtins = builtin_matchers();
  prepared.user_matchers = parse_user_matchers(args.match, std::getenv("KORVO_MATCH"));

  prepared.prices = prepare_prices(args.prices);
  install_price_table(prepared.prices);

  if (args.line) return run_line_mode(prepared);
  if (args.watch) return run_watch_mode(prepared);
  if (!args.json && !args.once) return run_interactive_mode(prepared);
  return run_oneshot_mode(prepared);
}

}  // namespace korvo
