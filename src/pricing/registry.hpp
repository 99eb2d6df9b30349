// The registry's model prices as constant data, generated at build time from registry.tsv
// (cmake/registry.cmake), so nothing is read from disk at run time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace korvo {

struct RegistryRow {
  std::string_view name;
  double input_per_mtok;
  double output_per_mtok;
  uint64_t max_input_tokens;  // 0 when the registry gives no context window
};

// Sorted by name in byte order, names unique.
std::span<const RegistryRow> registry_rows();

}  // namespace korvo
