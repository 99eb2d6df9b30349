// Agent status: declaration order is the sort order.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvo {

// The underlying values run 0 to 6 in declaration order. status_index returns them directly, and
// callers compare indices with < and <= for sorting and counting. Reordering these enumerators
// therefore changes both the list order and the block counts.
enum class AgentStatus : uint8_t { busy = 0, spawning, active, idle, waiting, completed, stale };

// Lists every status in index order; status_from_text searches it.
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
  // Reached only for a value outside the seven enumerators, such as one cast from a stray byte.
  return "idle";
}

// How a status is shown wherever agents are listed: its icon, its four-letter code and
// whether it stands out (busy, spawning) or recedes (stale).
enum class Emphasis : uint8_t { None, Bold, Dim };
struct StatusBadge {
  std::string_view icon;
  std::string_view code;
  Emphasis emphasis = Emphasis::None;
};

// Only busy and spawning are bold, and only stale is dim.
constexpr StatusBadge status_badge(AgentStatus s) {
  switch (s) {
    case AgentStatus::busy: return {"●", "BUSY", Emphasis::Bold};
    case AgentStatus::spawning: return {"●", "SPWN", Emphasis::Bold};
    case AgentStatus::active: return {"●", "ACTV", Emphasis::None};
    case AgentStatus::idle: return {"○", "IDLE", Emphasis::None};
    case AgentStatus::waiting: return {"◌", "WAIT", Emphasis::None};
    case AgentStatus::completed: return {"✓", "DONE", Emphasis::None};
    case AgentStatus::stale: return {"·", "STAL", Emphasis::Dim};
  }
  return {"○", "IDLE", Emphasis::None};
}

// Matches exactly and case-sensitively against status_text, so "busy" gives busy but "Busy" gives
// nullopt.
constexpr std::optional<AgentStatus> status_from_text(std::string_view t) {
  for (AgentStatus s : kAllStatuses)
    if (status_text(s) == t) return s;
  return std::nullopt;
}

}  // namespace korvo
