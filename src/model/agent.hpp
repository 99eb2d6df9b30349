// The values every consumer of the collector sees: one agent, one snapshot and the nested
// records. Field names are the JSON keys and field order is the serialisation order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/attention.hpp"
#include "model/session.hpp"
#include "model/status.hpp"

namespace korvo {

struct ChildProcess {
  uint32_t pid = 0;
  std::string name;
  // Not serialised: when the child started (ms since the epoch, 0 = unknown) and its CPU
  // use since the previous pass (percent of one CPU, 0 on its first pass).
  uint64_t start_ms = 0;
  double cpu = 0.0;
};

struct AgentRecord {
  uint32_t pid = 0;
  // A freshly sampled record is active until the collector classifies it.
  AgentStatus status = AgentStatus::active;
  Attention attention = Attention::none;
  std::optional<uint64_t> limit_resets_at;
  std::string label;
  std::string project;
  std::optional<std::string> current_tool;
  std::optional<std::string> current_task;
  uint32_t subagents = 0;
  std::vector<std::string> in_flight_subagents;
  std::vector<std::string> recent_activity;
  std::optional<std::string> session_id;
  std::optional<uint64_t> session_age_ms;
  uint64_t tokens_total = 0;
  uint64_t tokens_input = 0;
  uint64_t tokens_output = 0;
  uint64_t tokens_cache_read = 0;
  uint64_t tokens_cache_write = 0;
  uint64_t tokens_cache_write_1h = 0;  // part of tokens_cache_write
  double cost_usd = 0.0;
  std::string cost_basis = "unknown";
  std::optional<std::string> model;
  uint64_t context_used = 0;
  uint64_t context_limit = 0;
  std::optional<uint64_t> time_to_compaction_secs;
  std::optional<uint64_t> ctx_growth_per_min;
  std::vector<std::string> loaded_skills;
  std::vector<std::string> loaded_plugins;
  std::vector<ToolCount> tool_counts;
  std::string ppid_name;
  uint64_t session_started_ms = 0;
  std::string dangerous_flag;
  bool dangerous = false;
  std::vector<double> cpu_history;
  std::vector<double> tokens_history;
  double cpu = 0.0;
  double cpu_raw = 0.0;
  uint64_t rss = 0;
  uint64_t vsize = 0;
  uint64_t threads = 0;
  std::string state = "?";
  uint32_t ppid = 0;
  uint64_t uptime_sec = 0;
  std::string cwd = "?";  // cleaned for display
  // The working directory exactly as the system gave it, for finding the agent's files:
  // cleaning may drop characters (a zero-width joiner) that the directory's name holds.
  // Empty where the sampler did not set it; cwd then stands for it.
  std::string cwd_raw;
  std::string exe = "?";
  std::string cmdline;
  uint64_t read_bytes = 0;
  uint64_t write_bytes = 0;
  std::vector<std::string> writing_files;
  std::vector<std::string> writing_dirs;
  std::vector<std::string> reading_files;
  std::vector<ChildProcess> children;
  uint32_t net_established = 0;
  uint64_t read_rate_bps = 0;
  uint64_t write_rate_bps = 0;
  double gpu_pct = 0.0;
  uint64_t gpu_mem_bytes = 0;
  std::string host;
  // Not serialised: the kernel's start time of the process (clock ticks after boot), so a
  // signal sent seconds after the sample can check that the pid still names it.
  uint64_t start_time_ticks = 0;
  // Not serialised: what goes with the attention: the pending call for approval ("Bash: rm
  // -rf build"), and since when it holds (the call, the end of the turn, the limit or login
  // record; ms since the epoch).
  std::string attention_detail;
  uint64_t attention_since_ms = 0;

  // The directory to look for the agent's files in (cwd_raw, else cwd).
  const std::string& files_cwd() const { return cwd_raw.empty() ? cwd : cwd_raw; }
};

struct Aggregates {
  double cpu = 0.0;
  uint64_t mem_bytes = 0;
  uint32_t active = 0;
  uint32_t busy = 0;
  uint32_t waiting = 0;
  uint32_t completed = 0;
  uint32_t needs_you = 0;
  uint32_t subagents = 0;
  uint32_t project_count = 0;
  uint64_t tokens_total = 0;
  uint64_t tokens_input = 0;
  uint64_t tokens_output = 0;
  double cost_usd = 0.0;
};

struct ProjectSummary {
  std::string project;
  uint32_t agents = 0;
  double cpu = 0.0;
  uint64_t rss = 0;
  uint32_t subagents = 0;
  uint64_t tokens_total = 0;
  double cost_usd = 0.0;
  // status JSON text -> number of the project's agents with that status
  std::map<std::string, uint32_t> statuses;
  std::string cwd;
};

struct History {
  std::vector<double> total;
  std::vector<double> active;
  std::vector<double> busy;
  std::vector<double> cpu;
  std::vector<double> mem;
  std::vector<double> tokens_rate;
};

enum class ActivityKind : uint8_t { spawn, exit };

struct ActivityEvent {
  uint64_t t = 0;
  ActivityKind kind = ActivityKind::spawn;
  std::string label;
  uint32_t pid = 0;
  std::optional<std::string> cwd;
};

struct Snapshot {
  uint64_t now = 0;
  std::string platform;
  std::optional<std::string> note;
  uint32_t sys_cpus = 0;
  uint64_t mem_total = 0;
  uint64_t mem_available = 0;
  Aggregates aggregates;
  std::vector<AgentRecord> agents;
  std::vector<ProjectSummary> projects;
  SessionsBlock sessions;
  History history;
  std::vector<ActivityEvent> activity;
};

}  // namespace korvo
