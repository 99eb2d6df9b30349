// The user's price file: a TOML document whose "models" table corrects or adds model
// prices on top of the built-in table. Loading is all or nothing.
//
//   [models]
//   gpt-5 = { input_per_mtok = 2, output_per_mtok = 12 }       # window unknown
//   "gpt-4.1" = [2.0, 8.0, 1047576]                            # input, output, window
//   claude-opus-4-5 = { input_per_mtok = 5, output_per_mtok = 25,
//                       cache_write_5m = 6.25, cache_write_1h = 10 }  # $ per M written
#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "pricing/price_table.hpp"

namespace korvo {

using PriceEntries = std::map<std::string, ModelPrice>;

// Parses price-file text. Throws std::runtime_error (possibly with nested causes) naming
// the offending model and key; no partial result is ever returned.
PriceEntries parse_price_text(std::string_view text);

// Reads and parses the file at `path`. Throws like parse_price_text, plus read errors.
PriceEntries load_price_file(const std::string& path);

// Inserts every entry, replacing a known model's whole price.
void apply_price_entries(PriceTable& table, const PriceEntries& entries);

// load_price_file then apply_price_entries: on any error `table` is left untouched.
void apply_price_file(PriceTable& table, const std::string& path);

// The run sequence's price step: the built-in table with the price file applied. The path
// is `prices_option`, else KORVO_PRICES when set. When loading fails it writes the single
// warning "korvo: --prices <path>: <error>: <causes...>" to standard error and returns the
// built-in table. It does NOT install the result: the caller passes it to
// install_price_table() (keeping a copy for the screen) before any reader runs.
PriceTable prepare_prices(const std::optional<std::string>& prices_option);

// Same, with the environment value and the warning stream given (`prices_env` may be null).
PriceTable prepare_prices(const std::optional<std::string>& prices_option, const char* prices_env,
                          std::ostream& warnings);

}  // namespace korvo
