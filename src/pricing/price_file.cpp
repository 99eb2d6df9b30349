// Loading the user's price file and laying it over the built-in table.
#include "pricing/price_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <toml++/toml.h>

#include "util/format.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace korvo {
namespace {

// A price file is a handful of lines; the cap keeps a path such as /dev/zero from eating
// memory.
constexpr size_t kMaxFileBytes = 16u << 20;

// Only builds the exception; every caller throws it itself.
std::runtime_error error(const std::string& text) { return std::runtime_error(text); }

// Gives the TOML type word that error messages quote.
std::string_view type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
    case toml::node_type::none: break;
  }
  return "nothing";
}

// std::to_string prints six decimals; trailing zeros are trimmed and a bare point gets one zero
// back. For example, 2.0 becomes "2.000000", then "2.", then "2.0".
std::string float_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string s = std::to_string(v);
  // "1.500000" -> "1.5"
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s += '0';
  return s;
}

// Integers are converted to double. Floats must be finite, and the sign is not checked. Any other
// node type throws an error naming the field and the type found.
double price_value(const toml::node& node, std::string_view field) {
  if (auto i = node.as_integer()) return static_cast<double>(i->get());
  if (auto f = node.as_floating_point()) {
    double v = f->get();
    // A nan or inf price would spread into every total and break sorting by cost.
    if (!std::isfinite(v)) {
      throw error("`" + std::string(field) + "`: invalid value: " + float_text(v) +
                  ", expected a finite number");
    }
    return v;
  }
  throw error("`" + std::string(field) + "`: invalid type: " + std::string(type_name(node)) +
              ", expected a number");
}

// Accepts only an integer of zero or more. A float gets its own message that quotes its value.
uint64_t window_value(const toml::node& node) {
  constexpr std::string_view kExpected = ", expected a non-negative integer";
  if (auto i = node.as_integer()) {
    int64_t v = i->get();
    if (v < 0) {
      throw error("`max_input_tokens`: invalid value: " + std::to_string(v) +
                  std::string(kExpected));
    }
    return static_cast<uint64_t>(v);
  }
  if (auto f = node.as_floating_point()) {
    throw error("`max_input_tokens`: invalid type: float " + float_text(f->get()) +
                std::string(kExpected));
  }
  throw error("`max_input_tokens`: invalid type: " + std::string(type_name(node)) +
              std::string(kExpected));
}

// Both per-million prices are required. The missing-field checks run before either value is
// parsed. The window and the two cache-write prices stay at the ModelPrice defaults when their
// keys are absent.
ModelPrice entry_from_table(const toml::table& t) {
  const toml::node* in = t.get("input_per_mtok");
  if (!in) throw error("missing field `input_per_mtok`");
  const toml::node* out = t.get("output_per_mtok");
  if (!out) throw error("missing field `output_per_mtok`");
  ModelPrice price;
  price.input_per_mtok = price_value(*in, "input_per_mtok");
  price.output_per_mtok = price_value(*out, "output_per_mtok");
  if (const toml::node* window = t.get("max_input_tokens")) {
    price.max_input_tokens = window_value(*window);
  }
  if (const toml::node* w = t.get("cache_write_5m")) {
    price.cache_write_5m_per_mtok = price_value(*w, "cache_write_5m");
  }
  if (const toml::node* w = t.get("cache_write_1h")) {
    price.cache_write_1h_per_mtok = price_value(*w, "cache_write_1h");
  }
  return price;
}

// The array form is positional: input price, output price, window. It has no way to give
// cache-write prices.
ModelPrice entry_from_array(const toml::array& a) {
  // Extra values are refused too: a fourth number is more likely a typo than intent.
  if (a.size() != 3) {
    throw error("invalid length " + std::to_string(a.size()) +
                ", expected struct ModelPrice with 3 elements");
  }
  ModelPrice price;
  price.input_per_mtok = price_value(*a.get(0), "input_per_mtok");
  price.output_per_mtok = price_value(*a.get(1), "output_per_mtok");
  price.max_input_tokens = window_value(*a.get(2));
  return price;
}

ModelPrice entry_from_node(const toml::node& node) {
  if (auto t = node.as_table()) return entry_from_table(*t);
  if (auto a = node.as_array()) return entry_from_array(*a);
  throw error("invalid type: " + std::string(type_name(node)) +
              ", expected struct ModelPrice (a table or an array of 3 values)");
}

// Walks the nested exceptions from the outermost inward, joining their messages with ": ". For
// example, "cannot read the price file: No such file or directory".
void append_chain(std::string& out, const std::exception& e) {
  out += e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    out += ": ";
    append_chain(out, inner);
  } catch (...) {
    out += ": unknown error";
  }
}

}  // namespace

// A document without a "models" key yields no entries and no error. The first model that fails
// stops the whole parse, wrapped with that model's name, so no partial map escapes.
PriceEntries parse_price_text(std::string_view text) {
  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const toml::parse_error& e) {
    // The toml++ parse error stays nested under this message, so its own text follows the line and
    // column in the warning chain.
    const auto& at = e.source().begin;
    std::throw_with_nested(error("invalid TOML at line " + std::to_string(at.line) +
                                 ", column " + std::to_string(at.column)));
  }

  PriceEntries entries;
  const toml::node* models_node = doc.get("models");
  if (!models_node) return entries;
  const toml::table* models = models_node->as_table();
  if (!models) {
    throw error("`models`: invalid type: " + std::string(type_name(*models_node)) +
                ", expected a table of model prices");
  }
  for (const auto& [key, value] : *models) {
    std::string name(key.str());
    try {
      entries.insert_or_assign(name, entry_from_node(value));
    } catch (const std::exception&) {
      std::throw_with_nested(error("model `" + name + "`"));
    }
  }
  return entries;
}

PriceEntries load_price_file(const std::string& path) {
  std::string text;
  int err = 0;
  try {
    // Each read outcome other than ok becomes an error. The catch below nests each one under
    // "cannot read the price file".
    switch (read_whole_capped(path, kMaxFileBytes, text, err)) {
      case ReadStatus::ok: break;
      case ReadStatus::failed: throw error(std::strerror(err));
      case ReadStatus::not_regular: throw error("not a regular file");
      case ReadStatus::too_large:
        // kMaxFileBytes >> 20 is 16, so the message reads "larger than 16 MiB".
        throw error("file is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB");
    }
  } catch (const std::exception&) {
    std::throw_with_nested(error("cannot read the price file"));
  }
  // This check sits outside the read wrapper, so its message carries no "cannot read" prefix.
  if (!is_valid_utf8(text)) throw error("the price file is not valid UTF-8");
  return parse_price_text(text);
}

void apply_price_entries(PriceTable& table, const PriceEntries& entries) {
  for (const auto& [name, price] : entries) table.insert(name, price);
}

void apply_price_file(PriceTable& table, const std::string& path) {
  PriceEntries entries = load_price_file(path);  // may throw; the table is not touched yet
  apply_price_entries(table, entries);
}

// The explicit option wins over the environment value. With neither, the built-in table is
// returned without touching the file system. Any error becomes a single warning line, and the
// returned table then holds only the built-in prices.
PriceTable prepare_prices(const std::optional<std::string>& prices_option, const char* prices_env,
                          std::ostream& warnings) {
  PriceTable table = build_builtin_table();
  std::optional<std::string> path = prices_option;
  if (!path && prices_env) path = std::string(prices_env);
  if (!path) return table;

  try {
    apply_price_file(table, *path);
  } catch (const std::exception& e) {
    std::string chain;
    append_chain(chain, e);
    // Model names and parser messages quote the file's bytes; keep them off the terminal.
    warnings << "korvo: --prices " << clean_for_display(*path) << ": " << clean_for_display(chain)
             << "\n";
    warnings.flush();
  }
  return table;
}

// Reads KORVO_PRICES at call time and warns on std::cerr.
PriceTable prepare_prices(const std::optional<std::string>& prices_option) {
  return prepare_prices(prices_option, std::getenv("KORVO_PRICES"), std::cerr);
}

}  // namespace korvo
