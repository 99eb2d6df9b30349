// Goose session reader. Sessions are parsed only when their modification time or size
// changed; JSON-lines sessions are read from their last 256 KiB, whole documents up to
// 16 MiB by a simpler set of rules (they carry no tool records).
#include "sessions/goose_reader.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>

#include "sessions/homes.hpp"
#include "sessions/reader_util.hpp"
#include "util/format.hpp"
#include "util/saturating.hpp"
#include "util/utf8.hpp"

namespace korvo {

namespace {

using namespace reader;
using simdjson::dom::element;

struct GooseDigest {
  std::vector<std::string> activity;
  std::optional<std::string> last_user, last_assistant, last_tool, current_tool, model, cwd;
  uint64_t input = 0, output = 0;
  uint32_t pending = 0;
  bool finished = false;
};

struct CacheEntry {
  uint64_t mtime_ms = 0;
  uint64_t size = 0;
  GooseDigest digest;
};

// Parsed sessions by path; an entry is reused while mtime and size are unchanged.
std::mutex g_cache_mutex;
std::unordered_map<std::string, CacheEntry> g_cache;

struct SessionFile {
  std::string path;
  std::string ext;
  uint64_t mtime_ms = 0;
  uint64_t size = 0;
};

void add_usage(GooseDigest& d, element record) {
  auto usage = json::object_member(record, "usage");
  if (!usage) return;
  d.input = sat_add(d.input, json::first_count(*usage, {"input_tokens"}));
  d.output = sat_add(d.output, json::first_count(*usage, {"output_tokens"}));
}

struct LineState {
  GooseDigest d;
  ActivityLog activity;
  std::set<std::string> calls, answered;
};

void interpret_record(LineState& st, element rec) {
  GooseDigest& d = st.d;
  if (auto wd = json::first_string(rec, {"cwd", "workspace"})) {
    std::string c = clean_for_display(*wd);
    if (!c.empty()) d.cwd = std::move(c);
  }
  if (auto m = json::string_member(rec, "model")) d.model = std::string(*m);
  add_usage(d, rec);

  auto kind = json::first_string(rec, {"type", "role"});
  if (!kind) return;
  if (*kind == "user" || *kind == "human" || *kind == "assistant" || *kind == "model") {
    auto content = json::string_member(rec, "content");
    if (!content) return;
    std::string text = shape_text(*content);
    if (text.empty()) return;
    bool user = *kind == "user" || *kind == "human";
    (user ? d.last_user : d.last_assistant) = text;
    st.activity.add(message_line(text));
  } else if (*kind == "tool_use" || *kind == "tool_call" || *kind == "tool_request" ||
             *kind == "function_call") {
    std::string name(json::string_member(rec, "name").value_or("tool"));
    d.last_tool = d.current_tool = name;
    if (auto id = json::string_member(rec, "id")) st.calls.emplace(*id);
    std::string_view detail = json::first_string(rec, {"arguments", "input"}).value_or("");
    st.activity.add(tool_line(name, shape_text(detail)));
  } else if (*kind == "tool_result" || *kind == "tool_response" ||
             *kind == "function_call_output") {
    if (auto id = json::first_string(rec, {"id", "tool_use_id"})) st.answered.emplace(*id);
    d.current_tool.reset();
    std::string_view text;
    if (auto out = json::string_member(rec, "output")) {
      text = *out;
    } else if (auto content = json::member(rec, "content")) {
      text = json::content_text(*content);
    }
    st.activity.add(result_line(shape_text(text)));
  } else if (*kind == "stop" || *kind == "session_end") {
    d.finished = true;
  }
}

GooseDigest parse_lines(const std::string& path) {
  LineState st;
  std::string text = lossy_utf8(read_tail_lines(path, kTailBytes));
  simdjson::dom::parser parser;
  for (std::string_view line : split_lines(text)) {
    element v;
    if (parser.parse(line.data(), line.size()).get(v) != simdjson::SUCCESS) continue;
    if (!v.is_object()) continue;
    interpret_record(st, v);
  }
  for (const std::string& id : st.calls)
    if (!st.answered.count(id)) st.d.pending = sat_add32(st.d.pending, 1);
  st.d.activity = std::move(st.activity.lines);
  return std::move(st.d);
}

GooseDigest parse_document(const std::string& path) {
  GooseDigest d;
  std::string text = lossy_utf8(read_prefix(path, kDocumentBytes));
  simdjson::dom::parser parser;
  element root;
  if (parser.parse(text).get(root) != simdjson::SUCCESS || !root.is_object()) return d;
  if (auto meta = json::object_member(root, "metadata")) {
    if (auto wd = json::first_string(*meta, {"working_dir", "cwd"})) {
      std::string c = clean_for_display(*wd);
      if (!c.empty()) d.cwd = std::move(c);
    }
    if (auto m = json::string_member(*meta, "model")) d.model = std::string(*m);
  }
  auto messages = json::member(root, "messages");
  simdjson::dom::array list;
  if (!messages || messages->get(list) != simdjson::SUCCESS) return d;
  for (element msg : list) {
    if (!msg.is_object()) continue;
    std::string_view role = json::string_member(msg, "role").value_or("");
    std::string text = shape_text(json::string_member(msg, "content").value_or(""));
    if (role == "user") {
      d.last_user = std::move(text);
    } else if (role == "assistant") {
      d.last_assistant = std::move(text);
    }
    add_usage(d, msg);
  }
  return d;
}

GooseDigest digest_of(const SessionFile& f) {
  {
    std::lock_guard lock(g_cache_mutex);
    auto it = g_cache.find(f.path);
    if (it != g_cache.end() && it->second.mtime_ms == f.mtime_ms && it->second.size == f.size)
      return it->second.digest;
  }
  GooseDigest d = f.ext == "jsonl" ? parse_lines(f.path) : parse_document(f.path);
  std::lock_guard lock(g_cache_mutex);
  g_cache[f.path] = CacheEntry{f.mtime_ms, f.size, d};
  return d;
}

std::optional<std::string> cleaned(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return clean_for_display(*s);
}

SessionsBlock read_goose(const std::vector<AgentView>& agents, uint64_t now_ms) {
  SessionsBlock block;
  AgentGroups groups = group_agents(agents, {"goose", "block-goose"});
  const bool agent_running = !groups.empty();

  std::vector<std::string> roots;
  for (const std::string& home : home_list()) {
    for (const char* rel : {".config/goose/sessions", ".local/share/goose/sessions",
                            "AppData/Roaming/Block/goose/sessions"}) {
      std::string root = join_path(home, rel);
      if (!file_facts(root)) continue;
      if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
    }
  }

  std::vector<SessionFile> files;
  for (const std::string& root : roots) {
    for (const std::string& name : list_dir(root)) {
      std::string ext = file_extension(name);
      if (ext != "json" && ext != "jsonl") continue;
      std::string path = join_path(root, name);
      auto f = file_facts(path);
      if (!f) continue;
      if (age_ms(now_ms, f->mtime_ms) > kDayMs && !agent_running) continue;
      files.push_back(SessionFile{std::move(path), std::move(ext), f->mtime_ms, f->size});
    }
  }
  std::stable_sort(files.begin(), files.end(), [](const SessionFile& a, const SessionFile& b) {
    return a.mtime_ms > b.mtime_ms;
  });

  std::map<std::string, size_t> next_agent;  // per working directory
  for (const SessionFile& f : files) {
    GooseDigest d = digest_of(f);
    SessionSummary s;
    s.id = clean_for_display(file_stem(f.path));
    s.project = d.cwd.value_or("");
    s.project_short = project_short(s.project);
    s.file = lossy_utf8(f.path);
    s.size_bytes = f.size;
    s.mtime_ms = f.mtime_ms;
    s.age_ms = age_ms(now_ms, f.mtime_ms);
    if (d.finished) s.stop_reason = "session_end";
    const std::optional<std::string>& task = d.last_assistant ? d.last_assistant : d.last_user;
    s.last_task = cleaned(task);
    s.last_tool = cleaned(d.last_tool);
    s.current_tool = cleaned(d.current_tool);
    s.model = cleaned(d.model);
    s.in_flight_tasks = d.pending;
    for (const std::string& line : d.activity) s.recent_activity.push_back(clean_for_display(line));
    s.is_most_recent = true;
    s.tokens_input = d.input;
    s.tokens_output = d.output;
    s.tokens_total = sat_add(d.input, d.output);

    if (d.cwd) {
      auto g = groups.find(*d.cwd);
      if (g != groups.end()) {
        size_t& k = next_agent[*d.cwd];
        if (k < g->second.size()) s.live_pid = g->second[k++].pid;
      }
    }
    if (s.live_pid) {
      // A pending call only counts once the file has gone quiet, and then reads as spawning.
      s.status = s.age_ms < kBusyMs ? AgentStatus::busy
                 : d.pending > 0    ? AgentStatus::spawning
                 : s.age_ms < kActiveMs ? AgentStatus::active
                                        : AgentStatus::idle;
      store_by_pid(block, *s.live_pid, s);
    } else {
      s.status = d.finished ? AgentStatus::completed
                 : s.age_ms >= kDayMs ? AgentStatus::stale
                                      : AgentStatus::waiting;
    }
    if (s.age_ms < kDayMs && task) block.recent_tasks.push_back(recent_task(s, *task));
    block.sessions.push_back(std::move(s));
  }

  finish_block(block, true);
  return block;
}

}  // namespace

SessionsBlock read_goose_sessions(const std::vector<AgentView>& agents, uint64_t now_ms) {
  try {
    return read_goose(agents, now_ms);
  } catch (...) {
    return {};
  }
}

}  // namespace korvo
