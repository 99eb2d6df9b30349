// How an agent's status follows from its session and its CPU, and the order in which agents
// and projects are listed everywhere (tables, JSON, text output).
#pragma once

#include <optional>

#include "model/agent.hpp"
#include "model/status.hpp"

namespace korvo {

// The status of an agent: its tied session's status (idle without one), then overridden by
// CPU: at least 10 % is busy whatever the session says; at least 3 % wakes idle or stale
// to active.
AgentStatus apply_status_rule(std::optional<AgentStatus> session_status, double cpu);

// Strict weak order for a stable sort of agents: status, project (byte-wise), cpu
// descending, rss descending, pid.
bool agent_order(const AgentRecord& a, const AgentRecord& b);

// Strict weak order for projects: most busy agents first, then cpu descending, then name.
bool project_order(const ProjectSummary& a, const ProjectSummary& b);

}  // namespace korvo
