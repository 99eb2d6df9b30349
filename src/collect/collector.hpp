// The collector: one pass over processes and transcripts becomes one immutable Snapshot.
// The state that must survive between passes (CPU smoothing, histories, rates, the
// activity log) lives in CollectorState.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "model/agent.hpp"
#include "model/session.hpp"

namespace korvo {

struct Matcher;
struct PriceTable;

// Everything kept from one pass to the next. Created once before the first pass (the
// sampler's start-up values are read then); movable into the collector thread.
class CollectorState {
 public:
  CollectorState(const std::vector<Matcher>& builtins, std::vector<Matcher> user,
                 PriceTable prices);
  ~CollectorState();
  CollectorState(CollectorState&&) noexcept;
  CollectorState& operator=(CollectorState&&) noexcept;
  CollectorState(const CollectorState&) = delete;
  CollectorState& operator=(const CollectorState&) = delete;

  // Transcripts are read to their end before the first snapshot of every mode, so its totals
  // are exact; later passes share a read budget so none of them stalls. A mode that prints
  // every snapshot it takes and then ends wants every pass read to the end.
  void read_transcripts_whole_every_pass() noexcept;
  // A mode that shows only the live agents reads only the sessions tied to them: the Claude
  // transcripts and Codex rollouts no live agent writes are neither read nor listed.
  void read_tied_sessions_only() noexcept;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  friend Snapshot collect(CollectorState& state);
};

// One complete pass. Never throws: unreadable files and vanished processes leave fields empty.
Snapshot collect(CollectorState& state);

// Single steps of a pass, exposed so they can be checked with exact figures.
namespace collector_steps {

struct ContextSample {
  uint64_t t_ms = 0;
  uint64_t tokens = 0;
};
struct ContextFigures {
  std::optional<uint64_t> time_to_compaction_secs;
  std::optional<uint64_t> ctx_growth_per_min;
};
// From the pid's samples (oldest first) and the agent's context window.
ContextFigures context_figures(const std::deque<ContextSample>& samples, uint64_t limit);

// Merges the readers' blocks in precedence order: sessions newest first, recent tasks newest
// first (30 kept), counts recomputed, and for each pid the earliest block's session kept.
// Merged sessions with a model but no cost are priced with `prices`.
SessionsBlock merge_blocks(std::vector<SessionsBlock> blocks, const PriceTable& prices);

}  // namespace collector_steps

}  // namespace korvo
