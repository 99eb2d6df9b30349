// Transition detection for the "needs you" alerts: an alert rings when an agent's
// attention, decided by the collector, turns into one of its kinds. The rows draw the same
// value, so an alert never names an agent its row does not show as needing its user.
#include "ui/notify.hpp"

#include <optional>

#include "model/attention_words.hpp"

namespace korvo::ui {
namespace {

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
    if (a.attention == Attention::none || a.attention == before->attention) continue;
    auto last = last_notify_ms.find(a.pid);
    // A clock that went back does not mute the agent until it catches up.
    if (last != last_notify_ms.end() && next.now >= last->second &&
        next.now - last->second < kNotifyGapMs)
      continue;
    last_notify_ms[a.pid] = next.now;
    out.push_back({a.pid, attention_notice(a, next.now)});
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
