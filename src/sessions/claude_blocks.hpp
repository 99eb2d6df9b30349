// Claude's five-hour blocks: spending grouped the way a Claude plan meters it.
#pragma once

#include <cstdint>
#include <vector>

#include "model/plan.hpp"
#include "sessions/transcript.hpp"

namespace korvo {

inline constexpr int64_t kBlockMs = 5 * 3'600'000;
inline constexpr int64_t kBlockHistoryMs = 8 * 86'400'000;
inline constexpr int64_t kBurnWindowMs = 10 * 60'000;

// The blocks of `events` (ordered by time): a block starts at the hour (UTC, floored) of a
// message that follows five hours or more without one, or that comes after the block in
// progress has ended, and lasts five hours. Fills the block containing `now_ms` (with its
// spending rate over its last ten minutes and what that rate leads to at its end) and the
// largest block totals among those started in the last eight days.
void fill_claude_blocks(const std::vector<UsageEvent>& events, int64_t now_ms, PlanState& plan);

}  // namespace korvo
