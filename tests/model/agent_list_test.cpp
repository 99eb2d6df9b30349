// The agents filter and sort under both sets of rules: the text table's (ASCII lowercasing,
// NaN last, equal labels by pid) and the screen's (Unicode lowercasing, exact pid, NaN a
// tie).
#include "model/agent_list.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace korvo {
namespace {

AgentRecord agent(uint32_t pid, std::string label, double cpu = 0) {
  AgentRecord a;
  a.pid = pid;
  a.label = std::move(label);
  a.cpu = cpu;
  return a;
}

std::vector<uint32_t> pids(const std::vector<AgentRecord>& v) {
  std::vector<uint32_t> out;
  for (const auto& a : v) out.push_back(a.pid);
  return out;
}

TEST(AgentFilter, LowercasingAndPidRules) {
  AgentRecord greek = agent(4242, "claude");
  greek.cwd = "/home/u/ΠΡΟΤΖΕΚΤ";
  AgentRecord turkish = agent(77, "codex");
  turkish.project = "İstanbul";
  AgentRecord digits = agent(12345, "aider");

  const FilterRules text{.unicode_lowercase = false, .exact_pid = false};
  const FilterRules screen{.unicode_lowercase = true, .exact_pid = true};
  struct Case {
    const char* filter;
    FilterRules rules;
    const AgentRecord* a;
    bool kept;
  };
  const Case cases[] = {
      {"", text, &greek, true},
      {"CLAUDE", text, &greek, true},
      {"CLAUDE", screen, &greek, true},
      // Non-ASCII capitals only fold under the Unicode rule.
      {"πρότζεκτ", screen, &greek, false},
      {"προτζεκτ", screen, &greek, true},
      {"προτζεκτ", text, &greek, false},
      {"i̇stanbul", screen, &turkish, true},
      {"4242", screen, &greek, true},
      {"4242", text, &greek, false},
      // The pid must be equal, not merely start with the text.
      {"1234", screen, &digits, false},
      {"12345", screen, &digits, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AgentFilter(c.filter, c.rules).keeps(*c.a), c.kept) << c.filter << " " << c.a->label;
}

// Smart order: agents that need their user first (approval, login, limit, your turn, the
// longest waiting first), the others after them in the order they came.
TEST(SortAgents, SmartPutsWhoNeedsYouFirst) {
  struct Row {
    uint32_t pid;
    Attention attention;
    uint64_t since;
  } rows[] = {{1, Attention::none, 0},        {2, Attention::your_turn, 500},
              {3, Attention::limit, 900},     {4, Attention::your_turn, 100},
              {5, Attention::none, 0},        {6, Attention::approval, 700},
              {7, Attention::login, 800}};
  std::vector<AgentRecord> v;
  for (const Row& r : rows) {
    AgentRecord a = agent(r.pid, "claude", 1);
    a.attention = r.attention;
    a.attention_since_ms = r.since;
    v.push_back(a);
  }
  sort_agents(v, SortKey::Smart, TokenMetric::Cumulative, SortRules{});
  EXPECT_EQ(pids(v), (std::vector<uint32_t>{6, 7, 3, 4, 2, 1, 5}));
}

TEST(SortAgents, KeysAndTieRules) {
  std::vector<AgentRecord> base = {agent(3, "claude", 5), agent(1, "aider", NAN),
                                   agent(2, "claude", 80), agent(4, "aider", 5)};
  auto sorted = [&](SortKey k, SortRules r) {
    auto v = base;
    sort_agents(v, k, TokenMetric::Cumulative, r);
    return pids(v);
  };
  const SortRules text{.nan_smallest = true, .label_ties_by_pid = true};
  const SortRules screen{};
  EXPECT_EQ(sorted(SortKey::Smart, text), (std::vector<uint32_t>{3, 1, 2, 4}));
  EXPECT_EQ(sorted(SortKey::Cpu, text), (std::vector<uint32_t>{2, 3, 4, 1}));
  EXPECT_EQ(sorted(SortKey::Agent, text), (std::vector<uint32_t>{1, 4, 2, 3}));
  EXPECT_EQ(sorted(SortKey::Agent, screen), (std::vector<uint32_t>{1, 4, 3, 2}));
  std::vector<AgentRecord> no_nan = {agent(3, "a", 5), agent(2, "b", 80), agent(4, "c", 5)};
  sort_agents(no_nan, SortKey::Cpu, TokenMetric::Cumulative, screen);
  EXPECT_EQ(pids(no_nan), (std::vector<uint32_t>{2, 3, 4}));
}

TEST(SortKeys, NamesCycleAndMetric) {
  SortKey k = SortKey::Smart;
  std::string seen;
  for (int i = 0; i < 7; ++i) {
    seen += std::string(sort_key_name(k)) + " ";
    k = next_sort_key(k);
  }
  EXPECT_EQ(seen, "smart cpu mem tokens cost uptime agent ");
  EXPECT_EQ(k, SortKey::Smart);
  AgentRecord a;
  a.tokens_total = 100;
  a.tokens_input = 10;
  a.tokens_cache_read = 30;
  a.tokens_output = UINT64_MAX;
  EXPECT_EQ(token_metric(a, TokenMetric::Cumulative), 100u);
  EXPECT_EQ(token_metric(a, TokenMetric::Fresh), UINT64_MAX);
}

}  // namespace
}  // namespace korvo
