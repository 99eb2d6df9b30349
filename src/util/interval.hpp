// The refresh interval as every mode uses it: raised to a floor so a tiny or invalid value
// cannot turn a wait into a busy loop, and converted to whole milliseconds for waits.
#pragma once

#include <cstdint>

#include "util/saturating.hpp"

namespace korvo {

inline constexpr double kMinIntervalSecs = 0.1;

// The interval actually used: at least 0.1 s (NaN counts as too small).
constexpr double effective_interval(double secs) {
  return secs >= kMinIntervalSecs ? secs : kMinIntervalSecs;
}

// Whole milliseconds of an interval in seconds, truncated, saturating at the u64 range.
constexpr uint64_t interval_ms(double secs) { return saturating_u64(secs * 1000.0); }

}  // namespace korvo
