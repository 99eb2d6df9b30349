// Agent status: declaration order is the sort order.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvo {

enum class AgentStatus : uint8_t { busy = 0, spawning, active, idle, waiting, completed, stale };

inline constexpr AgentStatus kAllStatuses[] = {
    AgentStatus::busy,    AgentStatus::spawning,  AgentStatus::active, AgentStatus::idle,
    AgentStatus::waiting, AgentStatus::completed, AgentStatus::stale};

constexpr unsigned status_index(AgentStatus s) { return static_cast<unsigned>(s); }

constexpr std::string_view status_text(AgentStatus s) {
  switch (s) {
    case AgentStatus::busy: return "busy";
    case AgentStatus::spawning: return "spawning";
    case AgentStatus::active: return "active";
    case AgentStatus::idle: return "idle";
    case AgentStatus::waiting: return "waiting";
    case AgentStatus::completed: return "completed";
    case AgentStatus::stale: return "stale";
  }
  return "idle";
}

constexpr std::optional<AgentStatus> status_from_text(std::string_view t) {
  for (AgentStatus s : kAllStatuses)
    if (status_text(s) == t) return s;
  return std::nullopt;
}

}  // namespace korvo
