// The collector: one pass over processes and transcripts becomes one immutable Snapshot.
// The state that must survive between passes (CPU smoothing, histories, rates, the
// activity log) lives in CollectorState; the interactive mode runs the passes on the
// "korvo-collector" thread and ships each snapshot over a channel.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "model/agent.hpp"
#include "model/session.hpp"
#include "util/channel.hpp"

namespace korvo {

struct Matcher;
struct PriceTable;

// One byte sent by the UI to the collector thread.
enum class CollectorCommand : uint8_t { Resume = 0, Pause = 1, RefreshNow = 2, Stop = 4 };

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

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  friend Snapshot collect(CollectorState& state);
};

// One complete pass. Never throws: unreadable files and vanished processes leave fields empty.
Snapshot collect(CollectorState& state);

// The refresh interval in whole milliseconds: `secs` raised to at least 0.1, times 1000,
// truncated and saturating (NaN counts as the minimum).
uint64_t collector_interval_ms(double secs);

// Starts the "korvo-collector" thread: a pass at once, then one per interval (raised to at
// least 100 ms, like collector_interval_ms); commands
// pause, resume, force a pass or stop it. The thread also ends when the command channel
// is disconnected or a snapshot can no longer be sent. Throws std::runtime_error
// "spawn korvo-collector thread" (with the system error nested) when it cannot start.
// The interactive run detaches the returned thread; tests stop it and let it join.
std::jthread start_collector_thread(CollectorState state, uint64_t interval_ms,
                                    Sender<Snapshot> snapshots,
                                    Receiver<CollectorCommand> commands);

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
