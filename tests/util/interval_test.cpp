// The interval floor and the saturating conversion to whole milliseconds that every mode
// waits with.
#include "util/interval.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvo {
namespace {

TEST(Interval, FloorAndWholeMilliseconds) {
  struct Case {
    double secs;
    double effective;
    uint64_t ms;  // of the effective interval
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.05, 0.1, 100}, {0.01, 0.1, 100}, {0.1, 0.1, 100},   {2.5, 2.5, 2500},
      {0.0, 0.1, 100},  {-3.0, 0.1, 100}, {nan, 0.1, 100},   {1.2345, 1.2345, 1234},
      {1.5, 1.5, 1500}, {1e30, 1e30, std::numeric_limits<uint64_t>::max()},
      {inf, inf, std::numeric_limits<uint64_t>::max()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(effective_interval(c.secs), c.effective) << c.secs;
    EXPECT_EQ(interval_ms(effective_interval(c.secs)), c.ms) << c.secs;
  }
  EXPECT_EQ(interval_ms(0.0019), 1u);  // truncated, not rounded
}

TEST(Saturating, DoubleToU64) {
  EXPECT_EQ(saturating_u64(-5), 0u);
  EXPECT_EQ(saturating_u64(std::nan("")), 0u);
  EXPECT_EQ(saturating_u64(1e30), UINT64_MAX);
  EXPECT_EQ(saturating_u64(18446744073709551616.0), UINT64_MAX);
  EXPECT_EQ(saturating_u64(12.9), 12u);
}

}  // namespace
}  // namespace korvo
