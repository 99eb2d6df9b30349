// Claude's five-hour blocks over the usage events of every recent transcript.
#include "sessions/claude_blocks.hpp"

#include <algorithm>

#include "util/saturating.hpp"

namespace korvo {

namespace {

constexpr int64_t kHourMs = 3'600'000;

// Rounds down for negative times too: -1 gives r = -1, so the result is -3'600'000, not 0.
int64_t floor_hour(int64_t ms) {
  const int64_t r = ms % kHourMs;
  return ms - (r < 0 ? r + kHourMs : r);
}

struct Block {
  int64_t start = 0;
  uint64_t tokens = 0;
  double cost = 0.0;
};

}  // namespace

// Clears all three outputs first, so a call with no events or no running block leaves none of the
// last call's values behind.
void fill_claude_blocks(const std::vector<UsageEvent>& events, int64_t now_ms, PlanState& plan) {
  plan.claude_block.reset();
  plan.claude_max_block_tokens.reset();
  plan.claude_max_block_cost_usd.reset();
  const int64_t since = now_ms - kBlockHistoryMs;

  std::optional<Block> block;
  int64_t last = 0;
  uint64_t recent_tokens = 0;
  double recent_cost = 0.0;
  // Only blocks started within the last eight days count toward the largest totals.
  auto close = [&] {
    if (!block || block->start < since) return;
    plan.claude_max_block_tokens = std::max(plan.claude_max_block_tokens.value_or(0), block->tokens);
    plan.claude_max_block_cost_usd = std::max(plan.claude_max_block_cost_usd.value_or(0.0), block->cost);
  };
  for (const UsageEvent& e : events) {
    if (e.ms > now_ms) break;  // written by a clock ahead of ours
    // Example: events at 10:30 and 15:40 are over five hours apart, so the second opens a block
    // starting at 15:00.
    if (!block || e.ms - last >= kBlockMs || e.ms >= block->start + kBlockMs) {
      close();
      block = Block{floor_hour(e.ms), 0, 0.0};
      // The rate counts only events of the current block.
      recent_tokens = 0;
      recent_cost = 0.0;
    }
    last = e.ms;
    block->tokens = sat_add(block->tokens, e.tokens);
    block->cost += e.cost_usd;
    if (e.ms > now_ms - kBurnWindowMs) {
      recent_tokens = sat_add(recent_tokens, e.tokens);
      recent_cost += e.cost_usd;
    }
  }
  close();
  // If the last block ended before now, there is no current block.
  if (!block || now_ms >= block->start + kBlockMs) return;

  ClaudeBlock b;
  b.start_ms = static_cast<uint64_t>(block->start);
  b.end_ms = static_cast<uint64_t>(block->start + kBlockMs);
  b.tokens = block->tokens;
  b.cost_usd = block->cost;
  // Over the last ten minutes, or the block's time so far when it is younger.
  const double window_min =
      static_cast<double>(std::clamp<int64_t>(now_ms - block->start, 60'000, kBurnWindowMs)) / 60'000.0;
  // Example: a block started 3 minutes ago divides by 3; one started 20 seconds ago divides by 1.
  b.tokens_per_min = static_cast<double>(recent_tokens) / window_min;
  b.cost_per_hour = recent_cost / window_min * 60.0;
  const double left_min = static_cast<double>(block->start + kBlockMs - now_ms) / 60'000.0;
  // Example: 1000 tokens/min with 60 minutes left adds 60000 tokens.
  b.projected_tokens = sat_add(b.tokens, saturating_u64(b.tokens_per_min * left_min));
  b.projected_cost_usd = b.cost_usd + b.cost_per_hour / 60.0 * left_min;
  plan.claude_block = b;
}

}  // namespace korvo
