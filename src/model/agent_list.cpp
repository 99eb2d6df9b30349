// Sort keys, token metric, filter and sort for agent lists.
#include "model/agent_list.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/saturating.hpp"
#include "util/utf8.hpp"

namespace korvo {
namespace {

bool contains(std::string_view hay, std::string_view needle, bool unicode) {
  std::string lowered = unicode ? lowercase_unicode(hay) : lowercase_ascii(hay);
  return lowered.find(needle) != std::string::npos;
}

}  // namespace

const std::vector<std::string>& sort_key_names() {
  static const std::vector<std::string> names = {"smart", "cpu",    "mem",  "tokens",
                                                 "cost",  "uptime", "agent"};
  return names;
}

const std::vector<std::string>& token_metric_names() {
  static const std::vector<std::string> names = {"cumulative", "fresh"};
  return names;
}

// Looks the name up in sort_key_names, whose order matches the SortKey declaration, so the index
// is the enum value: "cost" sits at index 4 and gives SortKey::Cost. Any name not in the list
// gives Smart.
SortKey sort_key_from(std::string_view name) {
  const auto& names = sort_key_names();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<SortKey>(i);
  }
  return SortKey::Smart;
}

std::string_view sort_key_name(SortKey key) {
  const auto i = static_cast<size_t>(key);
  const auto& names = sort_key_names();
  // A key value outside the name list, which only a cast could produce, reads as "smart".
  return i < names.size() ? std::string_view(names[i]) : std::string_view("smart");
}

SortKey next_sort_key(SortKey key) {
  // Steps to the next enum value and wraps around: from Agent (index 6) the next index is 7, which
  // equals the list size, so the result is Smart.
  const auto i = static_cast<size_t>(key) + 1;
  return i < sort_key_names().size() ? static_cast<SortKey>(i) : SortKey::Smart;
}

TokenMetric token_metric_from(std::string_view name) {
  return name == "fresh" ? TokenMetric::Fresh : TokenMetric::Cumulative;
}

uint64_t token_metric(const AgentRecord& a, TokenMetric metric) {
  if (metric == TokenMetric::Cumulative) return a.tokens_total;
  // The fresh figure subtracts cache reads from input, stopping at zero, then adds output. For
  // example, input 1000, cache_read 1200 and output 50 give 0 + 50 = 50.
  return sat_add(sat_sub(a.tokens_input, a.tokens_cache_read), a.tokens_output);
}

// The needle is lowered once, by the same rule that contains() later applies to each field, so
// both sides compare in the same case.
AgentFilter::AgentFilter(std::string_view text, FilterRules rules)
    : raw_(text),
      needle_(rules.unicode_lowercase ? lowercase_unicode(text) : lowercase_ascii(text)),
      rules_(rules) {}

bool AgentFilter::keeps(const AgentRecord& a) const {
  if (raw_.empty()) return true;
  const bool u = rules_.unicode_lowercase;
  if (contains(a.label, needle_, u) || contains(a.cmdline, needle_, u) ||
      contains(a.cwd, needle_, u) || contains(a.project, needle_, u))
    return true;
  // The pid test compares the unlowered text, so it matches only when the filter is exactly the
  // decimal pid, such as "4821".
  return rules_.exact_pid && std::to_string(a.pid) == raw_;
}

namespace {

// These overloads let one template sort both values and pointers. The pointer form dereferences,
// so the list must not hold a null.
const AgentRecord& record(const AgentRecord& a) { return a; }
const AgentRecord& record(const AgentRecord* a) { return *a; }

template <typename T>
void sort_list(std::vector<T>& agents, SortKey key, TokenMetric metric, SortRules rules) {
  auto number = [&](double v) {
    // With nan_smallest set, NaN becomes minus infinity, so under the descending order below it
    // sorts after every number.
    return rules.nan_smallest && std::isnan(v) ? -std::numeric_limits<double>::infinity() : v;
  };
  // Sorts largest first. Because the sort is stable, records with equal values keep the order they
  // came in.
  auto by = [&](auto value) {
    std::stable_sort(agents.begin(), agents.end(), [&](const T& a, const T& b) {
      return value(record(a)) > value(record(b));
    });
  };
  switch (key) {
    case SortKey::Smart:
      // Agents that need their user first, by kind, the longest waiting first.
      std::stable_sort(agents.begin(), agents.end(), [](const T& x, const T& y) {
        const AgentRecord &a = record(x), &b = record(y);
        // Sorts by ascending attention index, so approval comes first and none last. Within one
        // kind other than none, the earlier attention_since_ms, meaning the longest wait, comes
        // first. Agents whose attention is none tie and keep their order.
        if (a.attention != b.attention) return attention_index(a.attention) < attention_index(b.attention);
        return a.attention != Attention::none && a.attention_since_ms < b.attention_since_ms;
      });
      break;
    case SortKey::Cpu:
      by([&](const AgentRecord& a) { return number(a.cpu); });
      break;
    case SortKey::Mem:
      by([](const AgentRecord& a) { return a.rss; });
      break;
    case SortKey::Tokens:
      by([&](const AgentRecord& a) { return token_metric(a, metric); });
      break;
    case SortKey::Cost:
      by([&](const AgentRecord& a) { return number(a.cost_usd); });
      break;
    case SortKey::Uptime:
      by([](const AgentRecord& a) { return a.uptime_sec; });
      break;
    case SortKey::Agent:
      // std::string compares as unsigned char: byte-wise, a shorter prefix first.
      std::stable_sort(agents.begin(), agents.end(), [&](const T& x, const T& y) {
        const AgentRecord &a = record(x), &b = record(y);
        if (a.label != b.label) return a.label < b.label;
        // Equal labels are ordered by ascending pid only when the rule asks for it. Otherwise they
        // tie, and the stable sort keeps their order.
        return rules.label_ties_by_pid && a.pid < b.pid;
      });
      break;
  }
}

}  // namespace

void sort_agents(std::vector<AgentRecord>& agents, SortKey key, TokenMetric metric,
                 SortRules rules) {
  sort_list(agents, key, metric, rules);
}

void sort_agents(std::vector<const AgentRecord*>& agents, SortKey key, TokenMetric metric,
                 SortRules rules) {
  sort_list(agents, key, metric, rules);
}

}  // namespace korvo
