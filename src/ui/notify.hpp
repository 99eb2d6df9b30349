// "Waiting for you" alerts: which agents just went from working to waiting for their user
// between two snapshots, and the bytes that ring the terminal bell and raise a desktop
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
  std::string text;  // "korvo: {label} in {project} is waiting for you"
};

// Agents of `next` that went from busy, spawning or active to waiting since `prev`, or whose
// tied session ended its turn (a Claude session whose last answer ended the turn, a Codex
// session marked finished). Nothing for the first snapshot (`prev` absent). `last_notify_ms`
// holds, per pid, the snapshot time of the agent's last notification: an agent notified less
// than kNotifyGapMs ago is skipped, the time is recorded for each alert returned, and pids
// that are gone are forgotten.
std::vector<WaitingAlert> waiting_alerts(const Snapshot* prev, const Snapshot& next,
                                         std::map<uint32_t, uint64_t>& last_notify_ms);

// One bell, then one OSC 9 notification per alert; empty when there is none.
std::string alert_bytes(const std::vector<WaitingAlert>& alerts);

}  // namespace korvo::ui
