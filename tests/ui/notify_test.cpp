// The "needs you" transitions: an alert on the change into each attention kind with its own
// words, the once-per-30-seconds limit, and the bytes written for them.
#include "ui/notify.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace korvo::ui {
namespace {

Snapshot snap(uint64_t now, Attention at, uint32_t pid = 7) {
  Snapshot s;
  s.now = now;
  AgentRecord a;
  a.pid = pid;
  a.status = AgentStatus::busy;
  a.attention = at;
  a.label = "claude";
  a.project = "webshop";
  if (at == Attention::approval) a.attention_detail = "Bash: rm -rf build";
  if (at == Attention::limit) a.limit_resets_at = now + 3'600'000;
  s.agents.push_back(a);
  return s;
}

TEST(NeedsYouAlerts, OneForEachChangeIntoAKindWithItsWords) {
  setenv("TZ", "UTC", 1);
  tzset();
  // 1765000000000 is 05:46:40 UTC; an hour later the limit resets at 06:46.
  const uint64_t t = 1'765'000'000'000;
  struct Case {
    const char* name;
    Attention before, after;
    const char* text;  // nullptr: no alert
  } cases[] = {
      {"working to approval", Attention::none, Attention::approval,
       "korvo: claude in webshop needs your approval (Bash)"},
      {"working to limit", Attention::none, Attention::limit,
       "korvo: claude in webshop hit its usage limit (resets 06:46)"},
      {"working to login", Attention::none, Attention::login, "korvo: claude in webshop needs you to log in"},
      {"working to your turn", Attention::none, Attention::your_turn,
       "korvo: claude in webshop finished its turn"},
      {"approval to your turn", Attention::approval, Attention::your_turn,
       "korvo: claude in webshop finished its turn"},
      {"still your turn", Attention::your_turn, Attention::your_turn, nullptr},
      {"back to work", Attention::approval, Attention::none, nullptr},
  };
  for (const Case& c : cases) {
    std::map<uint32_t, uint64_t> last;
    Snapshot prev = snap(t, c.before), next = snap(t + 1000, c.after);
    auto alerts = waiting_alerts(&prev, next, last);
    ASSERT_EQ(alerts.size(), c.text ? 1u : 0u) << c.name;
    if (c.text) {
      EXPECT_EQ(alerts[0].pid, 7u);
      EXPECT_EQ(alerts[0].text, c.text) << c.name;
    }
  }
  // An agent new in this snapshot has no change to tell.
  std::map<uint32_t, uint64_t> last;
  Snapshot other = snap(t, Attention::none, 8);
  EXPECT_TRUE(waiting_alerts(&other, snap(t + 1000, Attention::your_turn), last).empty());
  unsetenv("TZ");
  tzset();
}

TEST(NeedsYouAlerts, NeverForTheFirstSnapshotAndAtMostOncePer30Seconds) {
  std::map<uint32_t, uint64_t> last;
  EXPECT_TRUE(waiting_alerts(nullptr, snap(1000, Attention::your_turn), last).empty());

  auto cycle = [&](uint64_t t) {
    Snapshot working = snap(t, Attention::none);
    Snapshot ended = snap(t + 1000, Attention::your_turn);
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
  Snapshot other = snap(100'000, Attention::none, 9);
  (void)waiting_alerts(nullptr, other, last);
  EXPECT_TRUE(last.empty());
}

TEST(NeedsYouAlerts, BellThenOneNotificationEach) {
  EXPECT_EQ(alert_bytes({}), "");
  EXPECT_EQ(alert_bytes({{1, "korvo: claude in web finished its turn"},
                         {2, "korvo: codex in a\x1b]\x07z needs you to log in"}}),
            "\a\x1b]9;korvo: claude in web finished its turn\a"
            "\x1b]9;korvo: codex in a]z needs you to log in\a");
}

}  // namespace
}  // namespace korvo::ui
