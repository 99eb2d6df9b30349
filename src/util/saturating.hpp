// Saturating arithmetic for token, byte and time counters: differences never go below
// zero and sums stop at the largest value instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace korvo {

constexpr uint64_t sat_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

constexpr uint64_t sat_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

constexpr uint64_t sat_mul(uint64_t a, uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > std::numeric_limits<uint64_t>::max() / b ? std::numeric_limits<uint64_t>::max()
                                                      : a * b;
}

constexpr uint32_t sat_add32(uint32_t a, uint32_t b) {
  return a > std::numeric_limits<uint32_t>::max() - b ? std::numeric_limits<uint32_t>::max()
                                                      : a + b;
}

constexpr uint16_t sat_add16(uint16_t a, uint16_t b) {
  return a > std::numeric_limits<uint16_t>::max() - b ? std::numeric_limits<uint16_t>::max()
                                                      : static_cast<uint16_t>(a + b);
}

// A double as u64: truncated; NaN and negatives 0; at or beyond 2^64 the largest value.
constexpr uint64_t saturating_u64(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(x);
}

constexpr uint16_t sat_sub16(uint16_t a, uint16_t b) {
  return a > b ? static_cast<uint16_t>(a - b) : 0;
}

}  // namespace korvo
