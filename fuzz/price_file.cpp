// The price file: parsing and laying the entries over the built-in table, then a lookup of
// every loaded name and of a name taken from the input's end.
#include <exception>

#include "pricing/price_file.hpp"
#include "pricing/price_table.hpp"

using namespace korvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const PriceTable builtin = build_builtin_table();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  PriceEntries entries;
  try {
    entries = parse_price_text(text);
  } catch (const std::exception&) {
    return 0;
  }
  PriceTable table = builtin;
  apply_price_entries(table, entries);
  for (const auto& [name, price] : entries) lookup_price(table, name);
  lookup_price(table, text.substr(text.size() > 64 ? text.size() - 64 : 0));
  return 0;
}
