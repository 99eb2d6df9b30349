// What an agent needs from its user, decided once per pass from its tied session and its
// process; every output shows this value and nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/agent.hpp"
#include "model/session.hpp"

namespace korvo {

// A pending call is a permission prompt only once the session has been quiet this long and
// the agent with its children uses less CPU than this (percent of one CPU).
inline constexpr uint64_t kApprovalQuietMs = 3'000;
inline constexpr double kApprovalCpu = 2.0;
// Child start times are known to a second (the boot time is): a child started less than this
// before the call counts as started by it.
inline constexpr uint64_t kChildStartSlackMs = 1'000;

struct AttentionDecision {
  Attention attention = Attention::none;
  std::optional<uint64_t> limit_resets_at;
  std::string detail;     // the pending call, for approval
  uint64_t since_ms = 0;  // when the call, the end of the turn or the notice was written
};

// From the tied session (none: nothing to judge by) and the agent's sampled process.
AttentionDecision decide_attention(const SessionSummary* session, const AgentRecord& agent,
                                   uint64_t now_ms);

}  // namespace korvo
