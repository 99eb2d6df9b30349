// Status rule and list orderings shared by the collector and every output.
#include "model/ordering.hpp"

#include <string_view>

namespace korvo {

AgentStatus apply_status_rule(std::optional<AgentStatus> session_status, double cpu) {
  AgentStatus s = session_status.value_or(AgentStatus::idle);
  if (cpu >= 10.0) return AgentStatus::busy;
  if (cpu >= 3.0 && (s == AgentStatus::idle || s == AgentStatus::stale)) return AgentStatus::active;
  return s;
}

bool agent_order(const AgentRecord& a, const AgentRecord& b) {
  if (a.status != b.status) return status_index(a.status) < status_index(b.status);
  // std::string's compare is char_traits<char>, which compares as unsigned char: byte-wise.
  if (int c = a.project.compare(b.project); c != 0) return c < 0;
  if (a.cpu != b.cpu) return a.cpu > b.cpu;
  if (a.rss != b.rss) return a.rss > b.rss;
  return a.pid < b.pid;
}

static uint32_t busy_count(const ProjectSummary& p) {
  auto it = p.statuses.find(std::string(status_text(AgentStatus::busy)));
  return it == p.statuses.end() ? 0 : it->second;
}

bool project_order(const ProjectSummary& a, const ProjectSummary& b) {
  uint32_t ba = busy_count(a), bb = busy_count(b);
  if (ba != bb) return ba > bb;
  if (a.cpu != b.cpu) return a.cpu > b.cpu;
  return a.project.compare(b.project) < 0;
}

}  // namespace korvo
