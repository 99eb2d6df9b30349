// "Needs you" alerts: which agents' attention turned into one of its kinds between two
// snapshots, and the bytes that ring the terminal bell and raise a desktop
// notification (OSC 9) for them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model/agent.hpp"

namespace korvo::ui {

// At most one notification per agent in this many milliseconds of snapshot time.
inline constexpr uint64_t kNotifyGapMs = 30'000;

struct WaitingAlert {
  uint32_t pid = 0;
  std::string text;  // "korvo: {label} in {project} needs your approval (Bash)", …
};

// Agents of `next` whose attention is a kind other than none and other than it was in
// `prev` (approval, limit, login, your turn, each with its own words). Nothing for the first snapshot (`prev` absent). `last_notify_ms`
// holds, per pid, the snapshot time of the agent's last notification: an agent notified less
// than kNotifyGapMs ago is skipped, the time is recorded for each alert returned, and pids
// that are gone are forgotten.
std::vector<WaitingAlert> waiting_alerts(const Snapshot* prev, const Snapshot& next,
                                         std::map<uint32_t, uint64_t>& last_notify_ms);

// One bell, then one OSC 9 notification per alert; empty when there is none.
std::string alert_bytes(const std::vector<WaitingAlert>& alerts);

}  // namespace korvo::ui
