// Gemini sessions: one JSON document each under a home's .gemini/sessions, tied to running
// Gemini agents by working directory.
#pragma once

#include <cstdint>
#include <vector>

#include "model/session.hpp"

namespace korvo {

// Never fails: unreadable roots and documents give empty summaries or drop out.
SessionsBlock read_gemini_sessions(const std::vector<AgentView>& agents, uint64_t now_ms);

}  // namespace korvo
