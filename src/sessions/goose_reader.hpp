// Goose sessions: one JSON document or one JSON-lines file per session in the per-user
// sessions directories, tied to running Goose agents by working directory.
#pragma once

#include <cstdint>
#include <vector>

#include "model/session.hpp"

namespace korvo {

// Never fails: unreadable roots and files give empty summaries or drop out.
SessionsBlock read_goose_sessions(const std::vector<AgentView>& agents, uint64_t now_ms);

}  // namespace korvo
