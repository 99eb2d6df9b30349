// The process sampler: one pass over every process of the machine, keeping those a matcher
// recognises as agents and measuring them. The Linux backend reads /proc directly; other
// systems get the fallback of sampler_fallback.hpp behind the same `sample` entry point.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/agent.hpp"

namespace korvo {

struct Matcher;
struct SamplerScratch;  // reusable read buffers, private to the sampler

// CPU time and start time of a process at the previous pass. The start time tells a
// reused pid apart from the process that had it before.
struct PrevTicks {
  uint64_t ticks = 0;
  uint64_t start_time = 0;
};

// Everything the sampler keeps from one pass to the next. Owned by the collector state and
// touched only by the thread that runs the passes.
struct SamplerState {
  bool use_library_backend = false;  // true where /proc is not available; fixed at start
  uint32_t sys_cpus = 1;             // fixed at start
  uint64_t boot_time_s = 0;          // seconds since the epoch, 0 = unknown; fixed at start
  uint64_t prev_total_jiffies = 0;   // system CPU-time total of the previous pass
  std::unordered_map<uint32_t, PrevTicks> prev_ticks;
  std::unordered_map<uint32_t, double> smoothed_cpu;
  // The matcher set. `builtins` points at the process-wide built-in list; `user_matchers`
  // holds the user's matchers (may be null = none).
  const std::vector<Matcher>* builtins = nullptr;
  std::shared_ptr<const std::vector<Matcher>> user_matchers;
  // Read buffers and the per-process verdicts (agent or not, kept while the process stays
  // the same). Copies of a state share them, so a state and its copies must stay on one
  // thread.
  std::shared_ptr<SamplerScratch> scratch;
};

// Builds the state with its start-up values (CPU count, boot time) read once, the built-in
// matchers and the given user matchers.
SamplerState make_sampler_state(std::vector<Matcher> user_matchers);

// Machine-wide figures of one pass.
struct SystemTotals {
  uint64_t now = 0;
  std::string platform;             // "linux" for the /proc backend
  std::optional<std::string> note;  // set only by the fallback backend
  uint32_t sys_cpus = 0;
  uint64_t mem_total = 0;
  uint64_t mem_available = 0;
  double total_cpu = 0.0;      // sum of the agents' `cpu`
  uint64_t total_mem = 0;      // sum of the agents' `rss`, saturating
  uint64_t jiffies_total = 0;  // this pass's system CPU-time total
};

struct SampleResult {
  std::vector<AgentRecord> agents;  // in /proc directory order, session fields empty
  SystemTotals totals;
  // The backend could not be used at all: the pass must end at once with a snapshot holding
  // only `now`, `platform` and `note` (see fallback_snapshot in sampler_fallback.hpp).
  bool backend_unavailable = false;
};

// One pass. `now_ms` is the wall clock of the pass (ms since the epoch). Never throws.
// Stores the pass's jiffies total in `prev_total_jiffies` before returning (the collector may
// store it again; it is the same value). Entries of pids that vanished stay in `prev_ticks` and
// `smoothed_cpu` until the collector calls forget_pid.
SampleResult sample(SamplerState& state, uint64_t now_ms);

// Drops the per-pid CPU state of a process that is no longer an agent.
void forget_pid(SamplerState& state, uint32_t pid);

// The project name of an agent from its (already cleaned) working directory, executable,
// command line and label. The result is cleaned for display.
std::string derive_project(std::string_view cwd, std::string_view exe, std::string_view cmdline,
                           std::string_view label);

}  // namespace korvo
