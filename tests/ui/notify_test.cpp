// The "waiting for you" transitions: agent statuses, tied sessions that end their turn, the
// once-per-transition and once-per-30-seconds limits, and the bytes written for them.
#include "ui/notify.hpp"

#include <gtest/gtest.h>

namespace korvo::ui {
namespace {

struct Session {
  std::optional<std::string> stop;
  std::optional<std::string> tool;
  uint32_t tasks = 0;
  std::string last_activity;
};

Snapshot snap(uint64_t now, AgentStatus st, std::optional<Session> sess = std::nullopt,
              uint32_t pid = 7) {
  Snapshot s;
  s.now = now;
  AgentRecord a;
  a.pid = pid;
  a.status = st;
  a.label = "claude";
  a.project = "webshop";
  s.agents.push_back(a);
  if (sess) {
    SessionSummary ss;
    ss.live_pid = pid;
    ss.stop_reason = sess->stop;
    ss.current_tool = sess->tool;
    ss.in_flight_tasks = sess->tasks;
    if (!sess->last_activity.empty()) ss.recent_activity.push_back(sess->last_activity);
    s.sessions.sessions.push_back(ss);
  }
  return s;
}

const Session kToolPending{"tool_use", "Bash", 0, "→ Bash: npm test"};
const Session kEnded{"end_turn", std::nullopt, 0, "› All 42 tests pass."};

TEST(WaitingAlerts, Transitions) {
  struct Case {
    const char* name;
    Snapshot prev, next;
    bool alert;
  };
  const Case cases[] = {
      {"busy to waiting", snap(1000, AgentStatus::busy), snap(2000, AgentStatus::waiting), true},
      {"spawning to waiting", snap(1000, AgentStatus::spawning), snap(2000, AgentStatus::waiting),
       true},
      {"active to waiting", snap(1000, AgentStatus::active), snap(2000, AgentStatus::waiting), true},
      {"idle to waiting", snap(1000, AgentStatus::idle), snap(2000, AgentStatus::waiting), false},
      {"still waiting", snap(1000, AgentStatus::waiting), snap(2000, AgentStatus::waiting), false},
      {"busy to idle", snap(1000, AgentStatus::busy), snap(2000, AgentStatus::idle), false},
      {"pending tool call to an ended turn", snap(1000, AgentStatus::busy, kToolPending),
       snap(2000, AgentStatus::busy, kEnded), true},
      {"a sub-agent still in flight", snap(1000, AgentStatus::spawning, kToolPending),
       snap(2000, AgentStatus::spawning, Session{"end_turn", std::nullopt, 1, "› working"}), false},
      // Claude keeps an old end_turn through lines without a stop reason: a tool result after
      // it is not the end of a turn.
      {"stale end_turn after a tool result",
       snap(1000, AgentStatus::busy, Session{"end_turn", "Bash", 0, "→ Bash: ls"}),
       snap(2000, AgentStatus::busy, Session{"end_turn", std::nullopt, 0, "← (ok)"}), false},
      {"already ended", snap(1000, AgentStatus::active, kEnded),
       snap(2000, AgentStatus::active, kEnded), false},
      {"codex session finished", snap(1000, AgentStatus::busy, Session{std::nullopt, "shell", 0, ""}),
       snap(2000, AgentStatus::active, Session{"session_end", std::nullopt, 0, "› Done"}), true},
      {"session tied only now", snap(1000, AgentStatus::busy), snap(2000, AgentStatus::busy, kEnded),
       false},
      {"agent new in this snapshot", snap(1000, AgentStatus::busy, kToolPending, 8),
       snap(2000, AgentStatus::waiting, kEnded), false},
  };
  for (const auto& c : cases) {
    std::map<uint32_t, uint64_t> last;
    auto alerts = waiting_alerts(&c.prev, c.next, last);
    EXPECT_EQ(alerts.size(), c.alert ? 1u : 0u) << c.name;
    if (c.alert && !alerts.empty()) {
      EXPECT_EQ(alerts[0].pid, 7u);
      EXPECT_EQ(alerts[0].text, "korvo: claude in webshop is waiting for you");
      EXPECT_EQ(last[7], 2000u);
    }
  }
}

TEST(WaitingAlerts, NeverForTheFirstSnapshotAndAtMostOncePer30Seconds) {
  std::map<uint32_t, uint64_t> last;
  EXPECT_TRUE(waiting_alerts(nullptr, snap(1000, AgentStatus::waiting, kEnded), last).empty());

  auto cycle = [&](uint64_t t) {
    Snapshot working = snap(t, AgentStatus::busy, kToolPending);
    Snapshot ended = snap(t + 1000, AgentStatus::active, kEnded);
    (void)waiting_alerts(nullptr, working, last);
    return waiting_alerts(&working, ended, last).size();
  };
  EXPECT_EQ(cycle(10'000), 1u);   // notified at 11 s
  EXPECT_EQ(cycle(20'000), 0u);   // 21 s: too soon
  EXPECT_EQ(cycle(39'000), 0u);   // 40 s: still 29 s after the last one
  EXPECT_EQ(cycle(40'000), 1u);   // 41 s: 30 s later
  EXPECT_EQ(last.at(7), 41'000u);

  // A clock that jumped back does not mute the agent.
  EXPECT_EQ(cycle(5'000), 1u);

  // Agents that are gone are forgotten.
  Snapshot other = snap(100'000, AgentStatus::idle, std::nullopt, 9);
  (void)waiting_alerts(nullptr, other, last);
  EXPECT_TRUE(last.empty());
}

TEST(WaitingAlerts, BellThenOneNotificationEach) {
  EXPECT_EQ(alert_bytes({}), "");
  EXPECT_EQ(alert_bytes({{1, "korvo: claude in web is waiting for you"},
                         {2, "korvo: codex in a\x1b]\x07z is waiting for you"}}),
            "\a\x1b]9;korvo: claude in web is waiting for you\a"
            "\x1b]9;korvo: codex in a]z is waiting for you\a");
}

}  // namespace
}  // namespace korvo::ui
