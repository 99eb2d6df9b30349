// Session records every transcript reader returns, and the agent view the readers are given.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "model/attention.hpp"
#include "model/plan.hpp"
#include "model/status.hpp"
#include "util/shared_list.hpp"

namespace korvo {

// One detected agent as the session readers see it.
struct AgentView {
  std::string cwd;
  std::string label;
  uint64_t uptime_sec = 0;
  uint32_t pid = 0;
};

struct ToolCount {
  std::string name;
  uint32_t count = 0;
  bool operator==(const ToolCount&) const = default;
};

// One transcript. Field order is the JSON key order.
struct SessionSummary {
  std::string id;
  std::string project;
  std::string project_short;
  std::string file;
  uint64_t size_bytes = 0;
  uint64_t mtime_ms = 0;
  uint64_t age_ms = 0;
  AgentStatus status = AgentStatus::idle;
  // The tied agent's attention; none for a session no live agent writes.
  Attention attention = Attention::none;
  std::optional<uint64_t> limit_resets_at;
  std::optional<std::string> stop_reason;
  std::optional<std::string> last_task;
  std::optional<std::string> last_tool;
  std::optional<std::string> current_tool;
  uint32_t in_flight_tasks = 0;
  std::vector<std::string> in_flight_subagents;
  SharedList<std::string> recent_activity;  // shared with the reader's cache, not copied
  std::optional<uint32_t> live_pid;
  bool is_most_recent = false;
  uint64_t tokens_total = 0;
  uint64_t tokens_input = 0;
  uint64_t tokens_output = 0;
  uint64_t tokens_cache_read = 0;
  uint64_t tokens_cache_write = 0;
  uint64_t tokens_cache_write_1h = 0;  // part of tokens_cache_write
  double cost_usd = 0.0;
  std::optional<std::string> model;
  uint64_t context_used = 0;
  uint64_t session_started_ms = 0;
  SharedList<ToolCount> tool_counts;  // shared like the activity lines
  // Not serialised: what the newest records say of the turn, for the attention.
  SessionTurn turn;
  bool operator==(const SessionSummary&) const = default;
};

struct RecentTask {
  std::string project;
  std::string project_short;
  std::string task;
  uint64_t mtime_ms = 0;
  AgentStatus status = AgentStatus::idle;
  bool operator==(const RecentTask&) const = default;
};

// The result of one reader call (and, merged, the snapshot's `sessions`).
struct SessionsBlock {
  std::vector<SessionSummary> sessions;
  std::vector<RecentTask> recent_tasks;
  uint32_t active = 0;
  uint32_t busy = 0;
  uint32_t waiting = 0;
  uint32_t completed = 0;
  // Not serialised: a copy of each session tied to a live agent, keyed by its pid.
  std::map<uint32_t, SessionSummary> by_pid;
  // Serialised on its own, as the snapshot's "plan".
  PlanState plan;
  bool operator==(const SessionsBlock&) const = default;
};

// Adds one session's status to a block's four counts: active (busy to idle), busy (busy or
// spawning), waiting and completed.
inline void count_session_status(SessionsBlock& block, AgentStatus status) {
  const unsigned i = status_index(status);
  if (i <= status_index(AgentStatus::idle)) ++block.active;
  if (i <= status_index(AgentStatus::spawning)) ++block.busy;
  if (status == AgentStatus::waiting) ++block.waiting;
  if (status == AgentStatus::completed) ++block.completed;
}

// Orders sessions or recent tasks by mtime_ms, newest first, equal times keeping their
// order. Each record is moved once, where sorting the records themselves would move the
// large session records many times over.
template <typename T>
void sort_newest_first(std::vector<T>& items) {
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return items[a].mtime_ms > items[b].mtime_ms; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

}  // namespace korvo
