// One collection pass: sample the processes, read the transcripts, tie sessions to agents,
// price them, keep the rolling histories and the activity log, and assemble the Snapshot.
#include "collect/collector.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "model/ordering.hpp"
#include "pricing/price_table.hpp"
#include "collect/attention.hpp"
#include "collect/write_activity.hpp"
#include "sampling/gpu.hpp"
#include "sampling/matchers.hpp"
#include "sampling/proc_sampler.hpp"
#include "sessions/aider_reader.hpp"
#include "sessions/claude_reader.hpp"
#include "sessions/codex_reader.hpp"
#include "sessions/gemini_reader.hpp"
#include "sessions/goose_reader.hpp"
#include "sessions/homes.hpp"
#include "sessions/skills_plugins.hpp"
#include "util/saturating.hpp"

namespace korvo {
namespace {

// kAgentRing is the length of each per-agent ring (CPU, token growth, context samples).
// kHistoryRing is the length of the snapshot-wide histories. kActivityLog is the number of spawn
// and exit events kept. kRecentTasks caps the merged recent-task list.
constexpr size_t kAgentRing = 24;
constexpr size_t kHistoryRing = 240;
constexpr size_t kActivityLog = 300;
constexpr size_t kRecentTasks = 30;

// Drops the oldest entry once the ring is at its cap, so the ring never grows past the cap and
// always keeps the newest values.
template <class T>
void push_capped(std::deque<T>& ring, T value, size_t cap) {
  if (ring.size() >= cap) ring.pop_front();
  ring.push_back(std::move(value));
}

template <class T>
std::vector<T> to_vector(const std::deque<T>& ring) {
  return std::vector<T>(ring.begin(), ring.end());
}

// A clock before the epoch gives a negative count, which is clamped to 0.
uint64_t wall_clock_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}


// A spawning agent counts toward the busy aggregate as well.
bool is_busy(AgentStatus s) { return s == AgentStatus::busy || s == AgentStatus::spawning; }

// The previous pass's cumulative read and write counters and their time, from which the next pass
// derives byte rates.
struct PrevIo {
  uint64_t t_ms = 0;
  uint64_t read_bytes = 0;
  uint64_t write_bytes = 0;
};

}  // namespace

// State that lives across passes. Each per-pid map is trimmed when its pid is no longer sampled.
struct CollectorState::Impl {
  // Owned here so the sampler's pointer stays valid for as long as the state lives, even
  // on a detached collector thread that outlives the caller's copy.
  std::vector<Matcher> builtins;
  SamplerState sampler;
  PriceTable prices;

  std::unordered_map<uint32_t, std::deque<double>> cpu_history;
  std::unordered_map<uint32_t, std::deque<double>> tokens_history;
  std::unordered_map<uint32_t, uint64_t> prev_tokens;
  std::unordered_map<uint32_t, std::deque<collector_steps::ContextSample>> context_samples;
  std::unordered_map<uint32_t, PrevIo> prev_io;
  // Ordered so exit events of one pass come out in pid order.
  std::map<uint32_t, std::string> known_agents;
  GpuCache gpu;

  std::deque<ActivityEvent> activity;
  std::deque<double> h_total, h_active, h_busy, h_cpu, h_mem, h_tokens_rate;
  // Zero stands for no previous total, so the next pass records a rate of 0 instead of the whole
  // total.
  uint64_t prev_aggregate_tokens = 0;
  // Counts passes that got as far as sampling agents, for the GPU refresh cadence.
  uint32_t pass_counter = 0;
  // Only the first pass reads Claude transcripts without a budget, unless whole_every_pass is set.
  bool first_pass_done = false;
  bool whole_every_pass = false;
  bool tied_only = false;

  Snapshot pass();
  void track_activity(const std::vector<AgentRecord>& agents, uint64_t now);
  SessionsBlock read_sessions(const std::vector<AgentRecord>& agents, uint64_t now);
  void enrich(std::vector<AgentRecord>& agents, const SessionsBlock& merged, uint64_t now);
};

// The sampler is replaced first and only then pointed at the copied built-ins. Setting the pointer
// before the assignment would lose it.
CollectorState::CollectorState(const std::vector<Matcher>& builtins, std::vector<Matcher> user,
                               PriceTable prices)
    : impl_(std::make_unique<Impl>()) {
  impl_->sampler = make_sampler_state(std::move(user));
  impl_->builtins = builtins;
  impl_->sampler.builtins = &impl_->builtins;
  impl_->prices = std::move(prices);
}
CollectorState::~CollectorState() = default;
// A move transfers the unique_ptr and leaves Impl where it is, so the sampler's pointer to
// builtins stays valid.
CollectorState::CollectorState(CollectorState&&) noexcept = default;
CollectorState& CollectorState::operator=(CollectorState&&) noexcept = default;

// Both flags are read on every pass, so they take effect from the next collect call.
void CollectorState::read_transcripts_whole_every_pass() noexcept { impl_->whole_every_pass = true; }
void CollectorState::read_tied_sessions_only() noexcept { impl_->tied_only = true; }

Snapshot collect(CollectorState& state) { return state.impl_->pass(); }

// A pid seen for the first time logs a spawn under its label. A known pid missing from this pass
// logs an exit under the label remembered at spawn, with no cwd. It also drops its sampler state,
// context samples and I/O baseline. A pid present in consecutive passes is taken as the same
// agent.
void CollectorState::Impl::track_activity(const std::vector<AgentRecord>& agents, uint64_t now) {
  std::unordered_set<uint32_t> present;
  present.reserve(agents.size());
  for (const AgentRecord& a : agents) {
    present.insert(a.pid);
    if (known_agents.try_emplace(a.pid, a.label).second)
      push_capped(activity, ActivityEvent{now, ActivityKind::spawn, a.label, a.pid, a.cwd},
                  kActivityLog);
  }
  for (auto it = known_agents.begin(); it != known_agents.end();) {
    if (present.count(it->first)) {
      ++it;
      continue;
    }
    uint32_t pid = it->first;
    push_capped(activity, ActivityEvent{now, ActivityKind::exit, it->second, pid, std::nullopt},
                kActivityLog);
    forget_pid(sampler, pid);
    context_samples.erase(pid);
    prev_io.erase(pid);
    it = known_agents.erase(it);
  }
}

// Readers run in a fixed order because merge_blocks keeps the first session tied to a pid. Claude
// therefore wins over Codex, and the write-activity block loses to all the others. tied_only
// reaches only the Claude and Codex readers.
SessionsBlock CollectorState::Impl::read_sessions(const std::vector<AgentRecord>& agents,
                                                  uint64_t now) {
  std::vector<AgentView> views;
  views.reserve(agents.size());
  for (const AgentRecord& a : agents) views.push_back(AgentView{a.files_cwd(), a.label, a.uptime_sec, a.pid});

  // Block order is precedence order for sessions tied to the same pid.
  std::vector<SessionsBlock> blocks;
  blocks.reserve(6);
  // The first pass reads whole even when whole_every_pass is off. The flag is set before reading,
  // so later passes use the budget.
  const bool whole = whole_every_pass || !first_pass_done;
  first_pass_done = true;
  blocks.push_back(
      read_claude_sessions(views, now, whole ? kUnlimitedReads : kTranscriptPassBudget, tied_only));
  blocks.push_back(read_codex_sessions(views, now, tied_only));
  blocks.push_back(read_goose_sessions(views, now));
  blocks.push_back(read_gemini_sessions(views, now));
  blocks.push_back(read_aider_sessions(views, now));
  blocks.push_back(read_write_activity(agents));
  return collector_steps::merge_blocks(std::move(blocks), prices);
}

// Copies each tied session's figures onto its agent, then derives status, attention, cost, context
// figures and, for Claude agents, skills and plugins. The home directory and plugins are looked up
// at most once per pass, and skills once per distinct files_cwd.
void CollectorState::Impl::enrich(std::vector<AgentRecord>& agents, const SessionsBlock& merged,
                                  uint64_t now) {
  std::optional<std::string> home;
  bool home_known = false;
  std::unordered_map<std::string, std::vector<std::string>> skills_by_cwd;
  std::optional<std::vector<std::string>> plugins;

  for (AgentRecord& a : agents) {
    std::optional<AgentStatus> session_status;
    const SessionSummary* tied = nullptr;
    if (auto it = merged.by_pid.find(a.pid); it != merged.by_pid.end()) {
      const SessionSummary& s = it->second;
      tied = &s;
      session_status = s.status;
      a.current_tool = s.current_tool;
      a.current_task = s.last_task;
      a.subagents = s.in_flight_tasks;
      a.in_flight_subagents = s.in_flight_subagents;
      a.recent_activity = s.recent_activity;
      a.session_id = s.id;
      a.session_age_ms = s.age_ms;
      a.tokens_total = s.tokens_total;
      a.tokens_input = s.tokens_input;
      a.tokens_output = s.tokens_output;
      a.tokens_cache_read = s.tokens_cache_read;
      a.tokens_cache_write = s.tokens_cache_write;
      a.tokens_cache_write_1h = s.tokens_cache_write_1h;
      a.cost_usd = s.cost_usd;
      a.model = s.model;
      a.tool_counts = s.tool_counts;
      a.session_started_ms = s.session_started_ms;
      a.context_used = s.context_used;
    }
    // Status and attention come after the session fields are copied. decide_attention gets a null
    // session for an untied agent and then returns no attention.
    a.status = apply_status_rule(session_status, a.cpu);
    AttentionDecision need = decide_attention(tied, a, now);
    a.attention = need.attention;
    a.limit_resets_at = need.limit_resets_at;
    a.attention_detail = std::move(need.detail);
    a.attention_since_ms = need.since_ms;

    // A session that already carries a cost keeps it.
    if (a.model && a.cost_usd == 0.0)
      a.cost_usd = model_cost(prices, *a.model, a.tokens_input, a.tokens_output,
                              a.tokens_cache_read, a.tokens_cache_write, a.tokens_cache_write_1h);
    // An agent without a model is asked for the cost basis of an empty name.
    a.cost_basis = std::string(cost_basis(prices, a.model ? std::string_view(*a.model) : ""));

    a.context_limit = a.model ? context_limit(prices, *a.model, 0) : 0;
    a.context_limit = grow_context_window(a.context_limit, a.context_used);

    // Samples are recorded only while a context count is known, so an agent reporting 0 keeps its
    // older samples and gets no new figures this pass.
    if (a.context_used > 0) {
      auto& ring = context_samples[a.pid];
      push_capped(ring, collector_steps::ContextSample{now, a.context_used}, kAgentRing);
      auto figures = collector_steps::context_figures(ring, a.context_limit);
      a.time_to_compaction_secs = figures.time_to_compaction_secs;
      a.ctx_growth_per_min = figures.ctx_growth_per_min;
    }

    if (is_claude_label(a.label)) {
      if (!home_known) {
        std::string h = user_home();
        if (!h.empty()) home = std::move(h);
        home_known = true;
      }
      auto sk = skills_by_cwd.find(a.files_cwd());
      if (sk == skills_by_cwd.end())
        sk = skills_by_cwd.emplace(a.files_cwd(), read_skills(a.files_cwd(), home)).first;
      a.loaded_skills = sk->second;
      if (!plugins) plugins = read_plugins(home);
      a.loaded_plugins = *plugins;
    }
  }

  forget_unasked_skills_and_plugins();

  // Tokens history: growth of tokens_total per pass, 0 on a pid's first pass.
  std::unordered_set<uint32_t> present;
  present.reserve(agents.size());
  for (AgentRecord& a : agents) {
    present.insert(a.pid);
    uint64_t delta = 0;
    if (auto it = prev_tokens.find(a.pid); it != prev_tokens.end()) {
      delta = sat_sub(a.tokens_total, it->second);
      it->second = a.tokens_total;
    } else {
      prev_tokens.emplace(a.pid, a.tokens_total);
    }
    auto& ring = tokens_history[a.pid];
    push_capped(ring, static_cast<double>(delta), kAgentRing);
    a.tokens_history = to_vector(ring);
  }
  // Entries of pids absent from this pass are removed, so a pid that returns starts again with a
  // growth of 0.
  std::erase_if(tokens_history, [&](const auto& kv) { return !present.count(kv.first); });
  std::erase_if(prev_tokens, [&](const auto& kv) { return !present.count(kv.first); });
}

// Sampling, histories, activity, I/O and GPU figures come first, then sessions and enrichment,
// sorting, projects, session attention, aggregates and history rings. When the backend is
// unavailable, only the time, platform and note are filled and no history moves.
Snapshot CollectorState::Impl::pass() {
  const uint64_t now = wall_clock_ms();
  SampleResult sampled = sample(sampler, now);
  Snapshot snap;
  snap.now = now;
  snap.platform = sampled.totals.platform;
  if (sampled.backend_unavailable) {
    snap.note = sampled.totals.note;
    return snap;
  }
  std::vector<AgentRecord>& agents = sampled.agents;

  // CPU history.
  {
    std::unordered_set<uint32_t> present;
    present.reserve(agents.size());
    for (AgentRecord& a : agents) {
      present.insert(a.pid);
      auto& ring = cpu_history[a.pid];
      push_capped(ring, a.cpu, kAgentRing);
      a.cpu_history = to_vector(ring);
    }
    std::erase_if(cpu_history, [&](const auto& kv) { return !present.count(kv.first); });
  }

  track_activity(agents, now);
  // Kept for the next sample call, so it must follow this pass's sampling.
  sampler.prev_total_jiffies = sampled.totals.jiffies_total;

  // GPU figures are refreshed on every fourth pass only: the tool is slow to start.
  if (pass_counter % 4 == 0 && !agents.empty()) gpu = sample_gpu();
  ++pass_counter;
  for (AgentRecord& a : agents) {
    // Bytes per second over the time since the last sample. 3000 bytes in 1500 ms give 3000 * 1000
    // / 1500 = 2000. Counters that go backwards give 0, and without a baseline or elapsed time the
    // rate is left as sampled.
    if (auto it = prev_io.find(a.pid); it != prev_io.end() && now > it->second.t_ms) {
      uint64_t dt = now - it->second.t_ms;
      a.read_rate_bps = sat_mul(sat_sub(a.read_bytes, it->second.read_bytes), 1000) / dt;
      a.write_rate_bps = sat_mul(sat_sub(a.write_bytes, it->second.write_bytes), 1000) / dt;
    }
    prev_io[a.pid] = PrevIo{now, a.read_bytes, a.write_bytes};
    if (auto it = gpu.find(a.pid); it != gpu.end()) {
      a.gpu_pct = it->second.pct;
      a.gpu_mem_bytes = it->second.bytes;
    }
  }

  SessionsBlock merged = read_sessions(agents, now);
  enrich(agents, merged, now);

  // Sorting happens after enrich, so agent_order can see every field enrich fills in.
  std::stable_sort(agents.begin(), agents.end(), agent_order);

  // Projects are keyed by name in the sorted agent order. Each project takes the cwd of its first
  // agent, and its totals saturate or add across its agents.
  std::vector<ProjectSummary> projects;
  {
    std::unordered_map<std::string, size_t> index;
    for (const AgentRecord& a : agents) {
      auto [it, fresh] = index.try_emplace(a.project, projects.size());
      if (fresh) {
        ProjectSummary p;
        p.project = a.project;
        p.cwd = a.cwd;
        projects.push_back(std::move(p));
      }
      ProjectSummary& p = projects[it->second];
      p.agents += 1;
      p.cpu += a.cpu;
      p.rss = sat_add(p.rss, a.rss);
      p.subagents += a.subagents;
      p.tokens_total = sat_add(p.tokens_total, a.tokens_total);
      p.cost_usd += a.cost_usd;
      p.statuses[std::string(status_text(a.status))] += 1;
    }
    std::stable_sort(projects.begin(), projects.end(), project_order);
  }

  // Each tied session shows its agent's attention; a session no agent writes needs no one.
  {
    // Only the session actually tied to the pid, matched by file, takes the agent's attention.
    // Other sessions of the same pid keep theirs.
    std::unordered_map<uint32_t, const AgentRecord*> by_pid;
    for (const AgentRecord& a : agents) by_pid.emplace(a.pid, &a);
    for (SessionSummary& s : merged.sessions) {
      if (!s.live_pid) continue;
      auto a = by_pid.find(*s.live_pid);
      auto tied = merged.by_pid.find(*s.live_pid);
      if (a == by_pid.end() || tied == merged.by_pid.end() || tied->second.file != s.file) continue;
      s.attention = a->second->attention;
      s.limit_resets_at = a->second->limit_resets_at;
    }
  }

  // CPU and memory are the sampler's totals, not sums over the agent rows.
  Aggregates agg;
  agg.cpu = sampled.totals.total_cpu;
  agg.mem_bytes = sampled.totals.total_mem;
  agg.active = static_cast<uint32_t>(agents.size());
  agg.waiting = merged.waiting;
  agg.completed = merged.completed;
  agg.project_count = static_cast<uint32_t>(projects.size());
  for (const AgentRecord& a : agents) {
    if (is_busy(a.status)) ++agg.busy;
    if (a.attention != Attention::none) ++agg.needs_you;
    agg.subagents += a.subagents;  // wraps, like the per-agent counter it sums
    agg.tokens_input = sat_add(agg.tokens_input, a.tokens_input);
    agg.tokens_output = sat_add(agg.tokens_output, a.tokens_output);
    agg.cost_usd += a.cost_usd;
  }
  // Input plus output: cache tokens are already part of the input counts.
  agg.tokens_total = sat_add(agg.tokens_input, agg.tokens_output);

  push_capped(h_total, static_cast<double>(agents.size()), kHistoryRing);
  // The active history counts waiting sessions on top of the sampled agents.
  push_capped(h_active, static_cast<double>(agents.size()) + merged.waiting, kHistoryRing);
  push_capped(h_busy, static_cast<double>(agg.busy), kHistoryRing);
  // CPU is rounded to one decimal, and memory is stored in MiB to one decimal: 1572864 bytes give
  // 1.5.
  push_capped(h_cpu, std::round(agg.cpu * 10.0) / 10.0, kHistoryRing);
  push_capped(h_mem, std::round(static_cast<double>(agg.mem_bytes) / 1048576.0 * 10.0) / 10.0,
              kHistoryRing);
  // Per-pass growth of the aggregate total. It is 0 when there is no earlier total and saturates
  // at 0 when the total falls.
  double rate = prev_aggregate_tokens == 0
                    ? 0.0
                    : static_cast<double>(sat_sub(agg.tokens_total, prev_aggregate_tokens));
  push_capped(h_tokens_rate, rate, kHistoryRing);
  prev_aggregate_tokens = agg.tokens_total;

  snap.sys_cpus = sampled.totals.sys_cpus;
  snap.mem_total = sampled.totals.mem_total;
  snap.mem_available = sampled.totals.mem_available;
  snap.aggregates = agg;
  snap.agents = std::move(agents);
  snap.projects = std::move(projects);
  // The map is emptied before the move, so the snapshot does not carry it.
  merged.by_pid.clear();  // only needed inside the pass
  snap.sessions = std::move(merged);
  snap.history.total = to_vector(h_total);
  snap.history.active = to_vector(h_active);
  snap.history.busy = to_vector(h_busy);
  snap.history.cpu = to_vector(h_cpu);
  snap.history.mem = to_vector(h_mem);
  snap.history.tokens_rate = to_vector(h_tokens_rate);
  snap.activity = to_vector(activity);
  return snap;
}

namespace collector_steps {

// Needs at least three samples with both time and tokens growing across the ring. For example,
// 50000 tokens rising to 80000 over 60 s is growth of 30000 per minute. With a 200000 limit the 95
// percent mark is 190000, so (190000 - 80000) / 500 per second gives 220 seconds. At or past the
// mark the time is 0. A zero limit leaves it unset.
ContextFigures context_figures(const std::deque<ContextSample>& samples, uint64_t limit) {
  ContextFigures out;
  if (samples.size() < 3) return out;
  const ContextSample& first = samples.front();
  const ContextSample& last = samples.back();
  if (last.t_ms <= first.t_ms || last.tokens <= first.tokens) return out;
  double grown = static_cast<double>(last.tokens - first.tokens);
  double elapsed_ms = static_cast<double>(last.t_ms - first.t_ms);
  out.ctx_growth_per_min = saturating_u64(grown / (elapsed_ms / 60000.0));
  if (limit > 0) {
    double threshold = static_cast<double>(limit) * 0.95;
    double current = static_cast<double>(last.tokens);
    if (threshold <= current) {
      out.time_to_compaction_secs = 0;
    } else {
      double per_sec = grown / (elapsed_ms / 1000.0);
      out.time_to_compaction_secs = saturating_u64((threshold - current) / per_sec);
    }
  }
  return out;
}

// Sessions and tasks are concatenated in block order. A pid keeps the first block's session, while
// a plan field set in a later block replaces an earlier one. Tasks are cut to the newest
// kRecentTasks after sorting. Sessions with no cost but a model are priced here.
SessionsBlock merge_blocks(std::vector<SessionsBlock> blocks, const PriceTable& prices) {
  SessionsBlock out;
  for (SessionsBlock& b : blocks) {
    std::move(b.sessions.begin(), b.sessions.end(), std::back_inserter(out.sessions));
    std::move(b.recent_tasks.begin(), b.recent_tasks.end(), std::back_inserter(out.recent_tasks));
    for (auto& [pid, s] : b.by_pid) out.by_pid.try_emplace(pid, std::move(s));
    if (b.plan.claude_block) out.plan.claude_block = b.plan.claude_block;
    if (b.plan.claude_max_block_tokens) out.plan.claude_max_block_tokens = b.plan.claude_max_block_tokens;
    if (b.plan.claude_max_block_cost_usd) out.plan.claude_max_block_cost_usd = b.plan.claude_max_block_cost_usd;
    if (b.plan.codex) out.plan.codex = b.plan.codex;
  }
  sort_newest_first(out.sessions);
  sort_newest_first(out.recent_tasks);
  if (out.recent_tasks.size() > kRecentTasks) out.recent_tasks.resize(kRecentTasks);
  for (SessionSummary& s : out.sessions) {
    count_session_status(out, s.status);
    if (s.cost_usd == 0.0 && s.model)
      s.cost_usd = model_cost(prices, *s.model, s.tokens_input, s.tokens_output,
                              s.tokens_cache_read, s.tokens_cache_write, s.tokens_cache_write_1h);
  }
  return out;
}

}  // namespace collector_steps

}  // namespace korvo
