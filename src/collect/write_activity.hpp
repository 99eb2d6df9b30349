// Sessions for agents without a transcript reader of their own, built from what they
// currently hold open for writing.
#pragma once

#include <vector>

#include "model/agent.hpp"
#include "model/session.hpp"

namespace korvo {

// For every agent no transcript reader covers, a session built from the newest file it has
// open for writing; entered in `by_pid` only, so it never shows in the session list.
SessionsBlock read_write_activity(const std::vector<AgentRecord>& agents);

}  // namespace korvo
