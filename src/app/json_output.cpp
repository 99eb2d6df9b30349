// Snapshot -> JSON. Member order here is the wire order; keep it in step with the record types.
#include "app/json_output.hpp"

#include "util/format.hpp"
#include "util/json_writer.hpp"

namespace korvo {
namespace {

// Texts that came from processes or files are cleaned again here: the cleaner is idempotent,
// so this costs nothing in output but guarantees no control bytes reach a consumer.
void text(JsonWriter& w, std::string_view k, std::string_view s) {
  // The key is written even for an empty string, which goes out as "" rather than being skipped.
  w.key(k);
  w.value(clean_for_display(s));
}

// An absent optional still writes its key, with null, so every member is present; a present empty
// string stays "".
void opt_text(JsonWriter& w, std::string_view k, const std::optional<std::string>& s) {
  w.key(k);
  if (s) w.value(clean_for_display(*s));
  else w.null();
}

// An empty vector yields [] rather than null, so list members are never null; each element is
// cleaned on its own.
void text_list(JsonWriter& w, std::string_view k, const std::vector<std::string>& vs) {
  w.key(k);
  w.begin_array();
  for (const auto& s : vs) w.value(clean_for_display(s));
  w.end_array();
}

// Numeric series such as the CPU and token histories go straight to the writer's numbers call,
// uncleaned, since they carry no text.
void numbers(JsonWriter& w, std::string_view k, const std::vector<double>& vs) {
  w.key(k);
  w.numbers(vs);
}

// The enum goes out as its status_text word rather than as a number.
void status(JsonWriter& w, AgentStatus s) {
  w.key("status");
  w.value(status_text(s));
}

// Right after the status, for agents and sessions alike.
void attention(JsonWriter& w, Attention a, const std::optional<uint64_t>& resets_at) {
  // limit_resets_at comes right after attention in both agent and session objects; an empty
  // optional goes through member like any other absent value.
  w.key("attention");
  w.value(attention_text(a));
  w.member("limit_resets_at", resets_at);
}

// Each tool is a two-element array [name, count], such as [["Edit",4],["Grep",2]], in the vector's
// order; names are cleaned like other texts.
void tool_counts(JsonWriter& w, const std::vector<ToolCount>& tcs) {
  w.key("tool_counts");
  w.begin_array();
  for (const auto& tc : tcs) {
    w.begin_array();
    w.value(clean_for_display(tc.name));
    w.value(tc.count);
    w.end_array();
  }
  w.end_array();
}

// The usage run that agents and sessions share, in the same order in both.
template <class Usage>
void usage(JsonWriter& w, const Usage& u) {
  // Works for any type with these seven members; AgentRecord and SessionSummary both go through
  // it, so changing this order changes both objects at once.
  w.member("tokens_total", u.tokens_total);
  w.member("tokens_input", u.tokens_input);
  w.member("tokens_output", u.tokens_output);
  w.member("tokens_cache_read", u.tokens_cache_read);
  w.member("tokens_cache_write", u.tokens_cache_write);
  w.member("tokens_cache_write_1h", u.tokens_cache_write_1h);
  w.member("cost_usd", u.cost_usd);
}

// active / busy / waiting / completed, as both the aggregates and the sessions block count them.
template <class Counts>
void status_counts(JsonWriter& w, const Counts& c) {
  // Used for Aggregates and for the sessions block, and each of them must supply these four
  // members.
  w.member("active", c.active);
  w.member("busy", c.busy);
  w.member("waiting", c.waiting);
  w.member("completed", c.completed);
}

void write_agent(JsonWriter& w, const AgentRecord& a) {
  w.begin_object();
  w.member("pid", a.pid);
  status(w, a.status);
  attention(w, a.attention, a.limit_resets_at);
  text(w, "label", a.label);
  text(w, "project", a.project);
  opt_text(w, "current_tool", a.current_tool);
  opt_text(w, "current_task", a.current_task);
  w.member("subagents", a.subagents);
  text_list(w, "in_flight_subagents", a.in_flight_subagents);
  text_list(w, "recent_activity", a.recent_activity);
  opt_text(w, "session_id", a.session_id);
  w.member("session_age_ms", a.session_age_ms);
  // The seven usage members land between session_age_ms and cost_basis.
  usage(w, a);
  text(w, "cost_basis", a.cost_basis);
  opt_text(w, "model", a.model);
  w.member("context_used", a.context_used);
  w.member("context_limit", a.context_limit);
  w.member("time_to_compaction_secs", a.time_to_compaction_secs);
  w.member("ctx_growth_per_min", a.ctx_growth_per_min);
  text_list(w, "loaded_skills", a.loaded_skills);
  text_list(w, "loaded_plugins", a.loaded_plugins);
  tool_counts(w, a.tool_counts);
  text(w, "ppid_name", a.ppid_name);
  w.member("session_started_ms", a.session_started_ms);
  text(w, "dangerous_flag", a.dangerous_flag);
  w.member("dangerous", a.dangerous);
  numbers(w, "cpu_history", a.cpu_history);
  numbers(w, "tokens_history", a.tokens_history);
  w.member("cpu", a.cpu);
  w.member("cpu_raw", a.cpu_raw);
  w.member("rss", a.rss);
  w.member("vsize", a.vsize);
  w.member("threads", a.threads);
  text(w, "state", a.state);
  w.member("ppid", a.ppid);
  w.member("uptime_sec", a.uptime_sec);
  text(w, "cwd", a.cwd);
  text(w, "exe", a.exe);
  text(w, "cmdline", a.cmdline);
  w.member("read_bytes", a.read_bytes);
  w.member("write_bytes", a.write_bytes);
  text_list(w, "writing_files", a.writing_files);
  text_list(w, "writing_dirs", a.writing_dirs);
  text_list(w, "reading_files", a.reading_files);
  // Children are written as [pid, name] pairs rather than objects, such as [[4211,"node"]], and
  // only the name is cleaned.
  w.key("children");
  w.begin_array();
  for (const auto& c : a.children) {
    w.begin_array();
    w.value(c.pid);
    w.value(clean_for_display(c.name));
    w.end_array();
  }
  w.end_array();
  w.member("net_established", a.net_established);
  w.member("read_rate_bps", a.read_rate_bps);
  w.member("write_rate_bps", a.write_rate_bps);
  w.member("gpu_pct", a.gpu_pct);
  w.member("gpu_mem_bytes", a.gpu_mem_bytes);
  text(w, "host", a.host);
  w.end_object();
}

void write_project(JsonWriter& w, const ProjectSummary& p) {
  w.begin_object();
  text(w, "project", p.project);
  w.member("agents", p.agents);
  w.member("cpu", p.cpu);
  w.member("rss", p.rss);
  w.member("subagents", p.subagents);
  w.member("tokens_total", p.tokens_total);
  w.member("cost_usd", p.cost_usd);
  w.key("statuses");
  w.begin_object();
  // Names are cleaned because they become object keys; if every count is zero the result is an
  // empty {}.
  for (const auto& [name, count] : p.statuses) {
    if (count == 0) continue;  // a status with no agents is not "present"
    w.member(clean_for_display(name), count);
  }
  w.end_object();
  text(w, "cwd", p.cwd);
  w.end_object();
}

void write_session(JsonWriter& w, const SessionSummary& s) {
  w.begin_object();
  text(w, "id", s.id);
  text(w, "project", s.project);
  text(w, "project_short", s.project_short);
  text(w, "file", s.file);
  w.member("size_bytes", s.size_bytes);
  w.member("mtime_ms", s.mtime_ms);
  w.member("age_ms", s.age_ms);
  status(w, s.status);
  attention(w, s.attention, s.limit_resets_at);
  opt_text(w, "stop_reason", s.stop_reason);
  opt_text(w, "last_task", s.last_task);
  opt_text(w, "last_tool", s.last_tool);
  opt_text(w, "current_tool", s.current_tool);
  w.member("in_flight_tasks", s.in_flight_tasks);
  text_list(w, "in_flight_subagents", s.in_flight_subagents);
  text_list(w, "recent_activity", s.recent_activity);
  w.member("live_pid", s.live_pid);
  w.member("is_most_recent", s.is_most_recent);
  usage(w, s);
  opt_text(w, "model", s.model);
  w.member("context_used", s.context_used);
  w.member("session_started_ms", s.session_started_ms);
  tool_counts(w, s.tool_counts);
  w.end_object();
}

void write_recent_task(JsonWriter& w, const RecentTask& t) {
  w.begin_object();
  text(w, "project", t.project);
  text(w, "project_short", t.project_short);
  text(w, "task", t.task);
  w.member("mtime_ms", t.mtime_ms);
  status(w, t.status);
  w.end_object();
}

void write_window(JsonWriter& w, std::string_view key, const std::optional<PlanWindow>& win) {
  w.key(key);
  // A missing window writes null for the whole member, not an object full of nulls.
  if (!win) {
    w.null();
    return;
  }
  w.begin_object();
  // The window name is derived from window_minutes, which is also written raw two members later.
  w.member("window", plan_window_name(win->window_minutes));
  w.member("used_percent", win->used_percent);
  w.member("window_minutes", win->window_minutes);
  w.member("resets_at_ms", win->resets_at_ms);
  w.end_object();
}

// What the plans have left: the Claude block containing now and the Codex windows; null
// members when unknown.
void write_plan(JsonWriter& w, const PlanState& p) {
  w.key("plan");
  w.begin_object();
  w.key("claude_block");
  if (const auto& b = p.claude_block) {
    w.begin_object();
    w.member("start_ms", b->start_ms);
    w.member("end_ms", b->end_ms);
    w.member("tokens", b->tokens);
    w.member("cost_usd", b->cost_usd);
    w.member("tokens_per_min", b->tokens_per_min);
    w.member("cost_per_hour", b->cost_per_hour);
    w.member("projected_tokens", b->projected_tokens);
    w.member("projected_cost_usd", b->projected_cost_usd);
    // The eight-day maxima come from PlanState, not from the block, and they are written only
    // inside a present block; with no block they do not appear at all.
    w.member("max_tokens_8d", p.claude_max_block_tokens);
    w.member("max_cost_usd_8d", p.claude_max_block_cost_usd);
    w.end_object();
  } else {
    w.null();
  }
  w.key("codex");
  if (const auto& c = p.codex) {
    w.begin_object();
    write_window(w, "primary", c->primary);
    write_window(w, "secondary", c->secondary);
    w.member("observed_ms", c->observed_ms);
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
}

void write_activity(JsonWriter& w, const ActivityEvent& e) {
  w.begin_object();
  w.member("t", e.t);
  // Every kind other than spawn is written as exit.
  w.member("kind", e.kind == ActivityKind::spawn ? "spawn" : "exit");
  text(w, "label", e.label);
  w.member("pid", e.pid);
  opt_text(w, "cwd", e.cwd);
  w.end_object();
}

std::string write_snapshot(const Snapshot& s, bool pretty) {
  JsonWriter w(pretty);
  w.begin_object();
  // Top-level order: now, platform, note, system memory, aggregates, agents, projects, sessions,
  // plan, history, activity.
  w.member("now", s.now);
  text(w, "platform", s.platform);
  opt_text(w, "note", s.note);
  w.member("sys_cpus", s.sys_cpus);
  w.member("mem_total", s.mem_total);
  w.member("mem_available", s.mem_available);

  const Aggregates& g = s.aggregates;
  w.key("aggregates");
  w.begin_object();
  w.member("cpu", g.cpu);
  w.member("mem_bytes", g.mem_bytes);
  status_counts(w, g);
  w.member("needs_you", g.needs_you);
  w.member("subagents", g.subagents);
  w.member("project_count", g.project_count);
  w.member("tokens_total", g.tokens_total);
  w.member("tokens_input", g.tokens_input);
  w.member("tokens_output", g.tokens_output);
  w.member("cost_usd", g.cost_usd);
  w.end_object();

  w.key("agents");
  w.begin_array();
  for (const auto& a : s.agents) write_agent(w, a);
  w.end_array();

  w.key("projects");
  w.begin_array();
  for (const auto& p : s.projects) write_project(w, p);
  w.end_array();

  w.key("sessions");
  // The sessions member is an object that holds its own sessions array, so consumers reach the
  // list as sessions.sessions.
  w.begin_object();
  w.key("sessions");
  w.begin_array();
  for (const auto& ss : s.sessions.sessions) write_session(w, ss);
  w.end_array();
  w.key("recent_tasks");
  w.begin_array();
  for (const auto& t : s.sessions.recent_tasks) write_recent_task(w, t);
  w.end_array();
  status_counts(w, s.sessions);
  w.end_object();

  // plan sits at the top level, although its data lives in s.sessions.plan.
  write_plan(w, s.sessions.plan);

  w.key("history");
  w.begin_object();
  // history holds six parallel numeric series, each written as a plain array.
  numbers(w, "total", s.history.total);
  numbers(w, "active", s.history.active);
  numbers(w, "busy", s.history.busy);
  numbers(w, "cpu", s.history.cpu);
  numbers(w, "mem", s.history.mem);
  numbers(w, "tokens_rate", s.history.tokens_rate);
  w.end_object();

  w.key("activity");
  w.begin_array();
  for (const auto& e : s.activity) write_activity(w, e);
  w.end_array();

  w.end_object();
  return w.take();
}

}  // namespace

// Both wrappers share write_snapshot, so pretty and compact output differ only in layout, never in
// members or their order.
std::string write_json_pretty(const Snapshot& snap) { return write_snapshot(snap, true); }
std::string write_json_compact(const Snapshot& snap) { return write_snapshot(snap, false); }

}  // namespace korvo
