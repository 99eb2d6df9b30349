// Transition detection for the "waiting for you" alerts. Statuses alone rarely show it: a
// live agent whose turn ended keeps a process and so reads as active or idle, never waiting.
// The tied session's stop reason tells instead, checked together with the rest of the session
// because Claude keeps the last stop reason through lines that carry none: only a turn whose
// last word is the agent's own text, with no tool or sub-agent pending, counts as ended.
#include "ui/notify.hpp"

#include <optional>

namespace korvo::ui {
namespace {

bool working(AgentStatus s) {
  return s == AgentStatus::busy || s == AgentStatus::spawning || s == AgentStatus::active;
}

const SessionSummary* tied_session(const Snapshot& s, uint32_t pid) {
  for (const auto& ss : s.sessions.sessions)  // newest first
    if (ss.live_pid == pid) return &ss;
  return nullptr;
}

bool turn_ended(const SessionSummary& s) {
  if (s.current_tool || s.in_flight_tasks > 0 || !s.stop_reason) return false;
  if (*s.stop_reason == "session_end") return true;
  if (*s.stop_reason != "end_turn" && *s.stop_reason != "stop_sequence") return false;
  return s.recent_activity.empty() || s.recent_activity.back().starts_with("\xE2\x80\xBA ");  // "› "
}

const AgentRecord* find_agent(const Snapshot& s, uint32_t pid) {
  for (const auto& a : s.agents)
    if (a.pid == pid) return &a;
  return nullptr;
}

// Terminal controls in the text would end the OSC string early or do worse.
std::string printable(const std::string& s) {
  std::string out;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
  return out;
}

}  // namespace

std::vector<WaitingAlert> waiting_alerts(const Snapshot* prev, const Snapshot& next,
                                         std::map<uint32_t, uint64_t>& last_notify_ms) {
  std::vector<WaitingAlert> out;
  for (auto it = last_notify_ms.begin(); it != last_notify_ms.end();)
    it = find_agent(next, it->first) ? std::next(it) : last_notify_ms.erase(it);
  if (!prev) return out;

  for (const auto& a : next.agents) {
    const AgentRecord* before = find_agent(*prev, a.pid);
    if (!before) continue;
    bool now_waiting = working(before->status) && a.status == AgentStatus::waiting;
    if (!now_waiting) {
      const SessionSummary* was = tied_session(*prev, a.pid);
      const SessionSummary* is = tied_session(next, a.pid);
      now_waiting = was && is && !turn_ended(*was) && turn_ended(*is);
    }
    if (!now_waiting) continue;
    auto last = last_notify_ms.find(a.pid);
    // A clock that went back does not mute the agent until it catches up.
    if (last != last_notify_ms.end() && next.now >= last->second &&
        next.now - last->second < kNotifyGapMs)
      continue;
    last_notify_ms[a.pid] = next.now;
    out.push_back({a.pid, "korvo: " + a.label + " in " + a.project + " is waiting for you"});
  }
  return out;
}

std::string alert_bytes(const std::vector<WaitingAlert>& alerts) {
  if (alerts.empty()) return {};
  std::string out = "\a";
  for (const auto& a : alerts) out += "\x1b]9;" + printable(a.text) + "\a";
  return out;
}

}  // namespace korvo::ui
