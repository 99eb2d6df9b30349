// How agent lists are chosen and ordered for display: the sort keys, the token metric, the
// agents filter. The text output and the screen share these; where their rules differ the
// difference is a parameter, not a second copy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/agent.hpp"

namespace korvo {

// Declaration order is the cycle order of the screen's sort key.
enum class SortKey : uint8_t { Smart, Cpu, Mem, Tokens, Cost, Uptime, Agent };
enum class TokenMetric : uint8_t { Cumulative, Fresh };

// Names accepted by --sort and --tokens (and the config file), in help order.
const std::vector<std::string>& sort_key_names();
const std::vector<std::string>& token_metric_names();

// Unknown text means smart / cumulative.
SortKey sort_key_from(std::string_view name);
std::string_view sort_key_name(SortKey key);
// smart -> cpu -> mem -> tokens -> cost -> uptime -> agent -> smart
SortKey next_sort_key(SortKey key);
TokenMetric token_metric_from(std::string_view name);

// The token figure shown and sorted by: tokens_total, or for the fresh metric the non-cache
// input plus output, saturating.
uint64_t token_metric(const AgentRecord& a, TokenMetric metric);

// Text filter over label, command line, cwd and project.
struct FilterRules {
  // Full Unicode lowercasing on both sides; otherwise ASCII letters only.
  bool unicode_lowercase = false;
  // The filter also keeps the agent whose pid, in decimal, equals the filter text exactly.
  bool exact_pid = false;
};

class AgentFilter {
 public:
  // An empty text keeps every agent.
  AgentFilter(std::string_view text, FilterRules rules);
  bool keeps(const AgentRecord& a) const;

 private:
  std::string raw_;
  std::string needle_;
  FilterRules rules_;
};

struct SortRules {
  // NaN figures sort below every number; otherwise a comparison with NaN is a tie.
  bool nan_smallest = false;
  // Agents with equal labels come in pid order under the agent key; otherwise they keep
  // their order.
  bool label_ties_by_pid = false;
};

// Stable sort: numbers largest first, labels byte-wise ascending, smart leaves the order.
void sort_agents(std::vector<AgentRecord>& agents, SortKey key, TokenMetric metric,
                 SortRules rules);
// The same order over records held elsewhere (the screen sorts views of its snapshot).
void sort_agents(std::vector<const AgentRecord*>& agents, SortKey key, TokenMetric metric,
                 SortRules rules);

}  // namespace korvo
