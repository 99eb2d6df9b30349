// What the agents' plans have left: the Codex plan's rate-limit windows and the Claude
// five-hour block in progress. Carried by the sessions block and shown beside the agents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvo {

// One rate-limit window of a plan as the agent last reported it.
struct PlanWindow {
  double used_percent = 0.0;
  uint64_t window_minutes = 0;
  std::optional<uint64_t> resets_at_ms;
  bool operator==(const PlanWindow&) const = default;
};

// "5h" for a five-hour window, "week" for a seven-day one, else its length ("90m", "2d").
std::string plan_window_name(uint64_t window_minutes);

struct CodexPlan {
  std::optional<PlanWindow> primary;    // the short window (five hours)
  std::optional<PlanWindow> secondary;  // the long window (a week)
  uint64_t observed_ms = 0;             // when the token count that carried them was written
  bool operator==(const CodexPlan&) const = default;
};

// The Claude five-hour block that contains now.
struct ClaudeBlock {
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  uint64_t tokens = 0;
  double cost_usd = 0.0;
  // Over the block's last ten minutes.
  double tokens_per_min = 0.0;
  double cost_per_hour = 0.0;
  // At the block's end, if spending goes on at that rate.
  uint64_t projected_tokens = 0;
  double projected_cost_usd = 0.0;
  bool operator==(const ClaudeBlock&) const = default;
};

struct PlanState {
  std::optional<ClaudeBlock> claude_block;
  // The largest block of the last eight days (the current one included), as a yardstick.
  std::optional<uint64_t> claude_max_block_tokens;
  std::optional<double> claude_max_block_cost_usd;
  std::optional<CodexPlan> codex;
  bool operator==(const PlanState&) const = default;
};

inline std::string plan_window_name(uint64_t window_minutes) {
  if (window_minutes == 300) return "5h";
  if (window_minutes == 10080) return "week";
  if (window_minutes != 0 && window_minutes % 1440 == 0) return std::to_string(window_minutes / 1440) + "d";
  if (window_minutes != 0 && window_minutes % 60 == 0) return std::to_string(window_minutes / 60) + "h";
  return std::to_string(window_minutes) + "m";
}

}  // namespace korvo
