// Snapshot serialisation: key order of every object kind, nulls, number forms and the
// pretty/compact documents describing the same data.
#include "app/json_output.hpp"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace korvo {
namespace {

using simdjson::dom::element;
using simdjson::dom::object;

// Fields are returned in document order, which is what the key-order tests compare.
std::vector<std::string> keys_of(object o) {
  std::vector<std::string> ks;
  for (auto field : o) ks.emplace_back(field.key);
  return ks;
}

// A snapshot where every list has one element, so every object kind appears.
Snapshot full_snapshot() {
  // The memory sizes are 16 and 8 GiB; the values only need to be recognisable in the output text.
  Snapshot s;
  s.now = 1765000000000;
  s.platform = "linux";
  s.sys_cpus = 8;
  s.mem_total = 16ull << 30;
  s.mem_available = 8ull << 30;
  s.aggregates.cpu = 12.5;
  s.aggregates.active = 1;
  s.aggregates.tokens_total = 1234;

  AgentRecord with;  // agent with a session attached
  with.pid = 4242;
  with.status = AgentStatus::busy;
  with.label = "claude";
  with.project = "korvo";
  with.current_tool = "Bash";
  with.session_id = "abc";
  with.session_age_ms = 2000;
  with.model = "claude-sonnet-4-5";
  with.tool_counts = {{"Bash", 3}, {"Read", 1}};
  with.children = {{77, "node"}};
  // The NaN must be written as null.
  with.cpu_history = {1.0, std::nan(""), 2.5};
  with.time_to_compaction_secs = 90;
  // The escape sequences must be gone from the output, leaving the visible text.
  with.cmdline = "claude \x1b[31m--resume\x1b[0m";
  s.agents.push_back(with);

  // Only pid and label are set, so every session-related field of this agent should serialise as
  // null or empty.
  AgentRecord without;  // bare process, no session
  without.pid = 5;
  without.label = "aider";
  s.agents.push_back(without);

  ProjectSummary p;
  p.project = "korvo";
  p.agents = 2;
  // The zero count for waiting is left out of the written object.
  p.statuses = {{"busy", 1}, {"idle", 1}, {"waiting", 0}};
  s.projects.push_back(p);

  SessionSummary ss;
  ss.id = "abc";
  ss.live_pid = 4242;
  ss.tool_counts = {{"Bash", 3}};
  s.sessions.sessions.push_back(ss);
  s.sessions.recent_tasks.push_back(RecentTask{"/w/korvo", "korvo", "fix it", 9, AgentStatus::waiting});
  // Infinity, like NaN, must become null.
  s.history.cpu = {0.0, std::numeric_limits<double>::infinity(), 3.0};
  s.activity.push_back(ActivityEvent{1, ActivityKind::spawn, "claude", 4242, "/w/korvo"});
  // An activity event without a cwd must get a null cwd.
  s.activity.push_back(ActivityEvent{2, ActivityKind::exit, "claude", 4242, std::nullopt});
  return s;
}

TEST(JsonOutput, EveryObjectKindHasItsKeysInOrder) {
  // Compact output is parsed back with simdjson's DOM so each object's keys can be listed in
  // order.
  std::string doc = write_json_compact(full_snapshot());
  simdjson::dom::parser parser;
  object root = parser.parse(doc).get_object();

  // The whole key sequence must match, so adding, removing or moving a field in any object kind
  // means updating the matching list here.
  EXPECT_EQ(keys_of(root),
            (std::vector<std::string>{"now", "platform", "note", "sys_cpus", "mem_total",
                                      "mem_available", "aggregates", "agents", "projects",
                                      "sessions", "plan", "history", "activity"}));
  EXPECT_EQ(keys_of(root["aggregates"].get_object()),
            (std::vector<std::string>{"cpu", "mem_bytes", "active", "busy", "waiting",
                                      "completed", "needs_you", "subagents", "project_count", "tokens_total",
                                      "tokens_input", "tokens_output", "cost_usd"}));
  EXPECT_EQ(
      keys_of(root["agents"].at(0).get_object()),
      (std::vector<std::string>{
          "pid", "status", "attention", "limit_resets_at", "label", "project", "current_tool", "current_task", "subagents",
          "in_flight_subagents", "recent_activity", "session_id", "session_age_ms",
          "tokens_total", "tokens_input", "tokens_output", "tokens_cache_read",
          "tokens_cache_write", "tokens_cache_write_1h", "cost_usd", "cost_basis", "model", "context_used",
          "context_limit", "time_to_compaction_secs", "ctx_growth_per_min", "loaded_skills",
          "loaded_plugins", "tool_counts", "ppid_name", "session_started_ms", "dangerous_flag",
          "dangerous", "cpu_history", "tokens_history", "cpu", "cpu_raw", "rss", "vsize",
          "threads", "state", "ppid", "uptime_sec", "cwd", "exe", "cmdline", "read_bytes",
          "write_bytes", "writing_files", "writing_dirs", "reading_files", "children",
          "net_established", "read_rate_bps", "write_rate_bps", "gpu_pct", "gpu_mem_bytes",
          "host"}));
  EXPECT_EQ(keys_of(root["projects"].at(0).get_object()),
            (std::vector<std::string>{"project", "agents", "cpu", "rss", "subagents",
                                      "tokens_total", "cost_usd", "statuses", "cwd"}));
  object sessions = root["sessions"].get_object();
  EXPECT_EQ(keys_of(sessions), (std::vector<std::string>{"sessions", "recent_tasks", "active",
                                                         "busy", "waiting", "completed"}));
  EXPECT_EQ(keys_of(sessions["sessions"].at(0).get_object()),
            (std::vector<std::string>{
                "id", "project", "project_short", "file", "size_bytes", "mtime_ms", "age_ms",
                "status", "attention", "limit_resets_at", "stop_reason", "last_task", "last_tool", "current_tool",
                "in_flight_tasks", "in_flight_subagents", "recent_activity", "live_pid",
                "is_most_recent", "tokens_total", "tokens_input", "tokens_output",
                "tokens_cache_read", "tokens_cache_write", "tokens_cache_write_1h", "cost_usd", "model", "context_used",
                "session_started_ms", "tool_counts"}));
  EXPECT_EQ(keys_of(sessions["recent_tasks"].at(0).get_object()),
            (std::vector<std::string>{"project", "project_short", "task", "mtime_ms", "status"}));
  EXPECT_EQ(keys_of(root["history"].get_object()),
            (std::vector<std::string>{"total", "active", "busy", "cpu", "mem", "tokens_rate"}));
  EXPECT_EQ(keys_of(root["activity"].at(0).get_object()),
            (std::vector<std::string>{"t", "kind", "label", "pid", "cwd"}));
}

TEST(JsonOutput, ValuesNullsAndSpecialShapes) {
  std::string doc = write_json_compact(full_snapshot());
  // Spot checks on the raw text: number forms and shapes are part of the wire format.
  EXPECT_NE(doc.find("\"cpu_history\":[1.0,null,2.5]"), std::string::npos);
  EXPECT_NE(doc.find("\"cpu\":[0.0,null,3.0]"), std::string::npos);
  EXPECT_NE(doc.find("\"tool_counts\":[[\"Bash\",3],[\"Read\",1]]"), std::string::npos);
  EXPECT_NE(doc.find("\"children\":[[77,\"node\"]]"), std::string::npos);
  EXPECT_NE(doc.find("\"statuses\":{\"busy\":1,\"idle\":1}"), std::string::npos);
  EXPECT_EQ(doc.find('\x1b'), std::string::npos);  // escape sequences cleaned away

  simdjson::dom::parser parser;
  element root = parser.parse(doc);
  element bare = root["agents"].at(1);
  EXPECT_TRUE(bare["session_id"].is_null());
  EXPECT_TRUE(bare["model"].is_null());
  EXPECT_TRUE(bare["current_tool"].is_null());
  EXPECT_TRUE(bare["session_age_ms"].is_null());
  EXPECT_EQ(bare["tool_counts"].get_array().size(), 0u);
  // An agent whose status was never set reports "active".
  EXPECT_EQ(std::string_view(bare["status"]), "active");  // the record default
  EXPECT_EQ(std::string_view(root["agents"].at(0)["cmdline"]), "claude --resume");
  EXPECT_EQ(uint64_t(root["agents"].at(0)["time_to_compaction_secs"]), 90u);
  // note was never set and is still present, as null.
  EXPECT_TRUE(root["note"].is_null());
  EXPECT_EQ(uint64_t(root["sessions"]["sessions"].at(0)["live_pid"]), 4242u);
  EXPECT_EQ(std::string_view(root["activity"].at(0)["cwd"]), "/w/korvo");
  EXPECT_EQ(std::string_view(root["activity"].at(1)["kind"]), "exit");
  EXPECT_TRUE(root["activity"].at(1)["cwd"].is_null());
  EXPECT_EQ(std::string_view(root["sessions"]["recent_tasks"].at(0)["status"]), "waiting");
}

TEST(JsonOutput, PrettyAndCompactCarryTheSameDocument) {
  Snapshot s = full_snapshot();
  std::string pretty = write_json_pretty(s);
  std::string compact = write_json_compact(s);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  // Pretty output puts each key on its own line with two-space indentation and ": " after the key;
  // an empty array stays on one line as [].
  EXPECT_EQ(pretty.rfind("{\n  \"now\": 1765000000000,\n  \"platform\": \"linux\",\n", 0), 0u);
  EXPECT_NE(pretty.find("\"in_flight_subagents\": [],\n"), std::string::npos);
  EXPECT_NE(pretty.find("\"statuses\": {\n"), std::string::npos);

  // Removing the layout whitespace (none of the strings here hold ": " or newlines) gives
  // the compact text back.
  std::string squeezed;
  bool in_string = false;
  for (size_t i = 0; i < pretty.size(); ++i) {
    char c = pretty[i];
    // A quote not preceded by a backslash starts or ends a string; spaces and newlines outside
    // strings are dropped, so the result must equal the compact text byte for byte.
    if (c == '"' && (i == 0 || pretty[i - 1] != '\\')) in_string = !in_string;
    if (!in_string && (c == ' ' || c == '\n')) continue;
    squeezed += c;
  }
  EXPECT_EQ(squeezed, compact);
}

TEST(JsonOutput, PlanObject) {
  Snapshot s;
  PlanState& plan = s.sessions.plan;
  // The eight positional values fill start_ms, end_ms, tokens, cost_usd, tokens_per_min,
  // cost_per_hour, projected_tokens and projected_cost_usd in that order, as the expected text
  // shows; tokens_per_min is written with ".0".
  plan.claude_block = ClaudeBlock{1797120000000, 1797138000000, 1'200'000, 4.1, 320'000, 2.5, 1'500'000, 6.8};
  plan.claude_max_block_tokens = 3'000'000;
  plan.claude_max_block_cost_usd = 9.0;
  // The 300-minute window is labelled "5h", the integer 37 is written as 37.0, and the missing
  // secondary window as null.
  plan.codex = CodexPlan{PlanWindow{37, 300, 1771890497000}, std::nullopt, 1771880000000};
  const std::string doc = write_json_compact(s);
  EXPECT_NE(doc.find("\"plan\":{\"claude_block\":{\"start_ms\":1797120000000,\"end_ms\":1797138000000,"
                     "\"tokens\":1200000,\"cost_usd\":4.1,\"tokens_per_min\":320000.0,\"cost_per_hour\":2.5,"
                     "\"projected_tokens\":1500000,\"projected_cost_usd\":6.8,\"max_tokens_8d\":3000000,"
                     "\"max_cost_usd_8d\":9.0},"
                     "\"codex\":{\"primary\":{\"window\":\"5h\",\"used_percent\":37.0,\"window_minutes\":300,"
                     "\"resets_at_ms\":1771890497000},\"secondary\":null,\"observed_ms\":1771880000000}}"),
            std::string::npos)
      << doc;
}

TEST(JsonOutput, EmptySnapshotStillHasEveryKey) {
  // A default Snapshot still writes every key: zero numbers, an empty platform string, null note
  // and plan parts, and empty arrays.
  std::string doc = write_json_compact(Snapshot{});
  EXPECT_EQ(doc.rfind("{\"now\":0,\"platform\":\"\",\"note\":null,\"sys_cpus\":0,", 0), 0u);
  EXPECT_NE(doc.find("\"agents\":[],\"projects\":[],\"sessions\":{\"sessions\":[],"
                     "\"recent_tasks\":[],\"active\":0,\"busy\":0,\"waiting\":0,\"completed\":0},"
                     "\"plan\":{\"claude_block\":null,\"codex\":null},"
                     "\"history\":{\"total\":[],\"active\":[],\"busy\":[],\"cpu\":[],\"mem\":[],"
                     "\"tokens_rate\":[]},\"activity\":[]}"),
            std::string::npos);
}

}  // namespace
}  // namespace korvo
