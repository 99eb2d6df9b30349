// Goose session reader. Sessions are parsed only when their modification time or size
// changed; JSON-lines sessions are read from their last 256 KiB, whole documents up to
// 16 MiB by a simpler set of rules (they carry no tool records).
#include "sessions/goose_reader.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "sessions/goose_db.hpp"
#include "sessions/reader_util.hpp"
#include "util/format.hpp"
#include "util/saturating.hpp"
#include "util/utf8.hpp"

namespace korvo {

namespace {

using namespace reader;
using simdjson::dom::element;

struct GooseDigest : SessionTexts {
  std::optional<std::string> cwd;       // cleaned for display
  std::optional<std::string> tie_dir;   // as written, to compare with agents' directories
  uint32_t pending = 0;
  bool finished = false;
};

ParseCache<GooseDigest> g_cache;

void add_usage(GooseDigest& d, element record) {
  auto usage = json::object_member(record, "usage");
  if (!usage) return;
  d.input = sat_add(d.input, json::first_count(*usage, {"input_tokens"}));
  d.output = sat_add(d.output, json::first_count(*usage, {"output_tokens"}));
}

struct LineState {
  GooseDigest d;
  std::set<std::string> calls, answered;
};

void interpret_record(LineState& st, element rec) {
  GooseDigest& d = st.d;
  if (auto wd = json::first_string(rec, {"cwd", "workspace"})) {
    if (auto c = display_dir(*wd)) {
      d.cwd = std::move(c);
      d.tie_dir = std::string(*wd);
    }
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
    d.activity.add(message_line(text));
  } else if (*kind == "tool_use" || *kind == "tool_call" || *kind == "tool_request" ||
             *kind == "function_call") {
    std::string name(json::string_member(rec, "name").value_or("tool"));
    d.last_tool = d.current_tool = name;
    if (auto id = json::string_member(rec, "id")) st.calls.emplace(*id);
    std::string_view detail = json::first_string(rec, {"arguments", "input"}).value_or("");
    d.activity.add(tool_line(name, shape_text(detail)));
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
    d.activity.add(result_line(shape_text(text)));
  } else if (*kind == "stop" || *kind == "session_end") {
    d.finished = true;
  }
}

GooseDigest parse_lines(const std::string& path) {
  LineState st;
  simdjson::dom::parser parser;
  json::for_each_tail_value(path, parser, [&](element v) {
    if (v.is_object()) interpret_record(st, v);
  });
  st.d.pending = count_unanswered(st.calls, st.answered);
  return std::move(st.d);
}

GooseDigest parse_document(const std::string& path) {
  GooseDigest d;
  simdjson::dom::parser parser;
  auto root = json::object_document(path, kDocumentBytes, parser);
  if (!root) return d;
  if (auto meta = json::object_member(*root, "metadata")) {
    if (auto wd = json::first_string(*meta, {"working_dir", "cwd"})) {
      d.cwd = display_dir(*wd);
      if (d.cwd) d.tie_dir = std::string(*wd);
    }
    if (auto m = json::string_member(*meta, "model")) d.model = std::string(*m);
  }
  auto messages = json::member(*root, "messages");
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

// `task`: the recent-task text, already shaped.
void add_session(SessionsBlock& block, SessionSummary s, const std::optional<std::string>& task,
                 uint32_t pending) {
  if (s.live_pid) {
    // A pending call only counts once the session has gone quiet, and then reads as spawning.
    s.status = recency_first_status(s.age_ms, pending);
    store_by_pid(block, *s.live_pid, s);
  } else {
    s.status = untied_status(s.stop_reason.has_value(), s.age_ms);
  }
  if (s.age_ms < kDayMs && task) block.recent_tasks.push_back(recent_task_as_is(s, *task));
  block.sessions.push_back(std::move(s));
}

struct DbRow {
  std::string db;
  std::shared_ptr<const goose::DbSession> session;
};

// What a database session shows, built once per version of the session: an unchanged
// session costs a copy on later passes, not the shaping and cleaning of its texts again.
struct DbSummary {
  std::shared_ptr<const goose::DbSession> from;
  SessionSummary base;  // everything but age, tie and status
  std::optional<std::string> dir, task;  // task: the recent-task text
  std::optional<std::string> tie_dir;    // the working directory as written
  uint32_t pending = 0;
};

class DbSummaries {
 public:
  DbSummaries() : lock_(mutex_) {}
  // Entries of sessions no longer read go with the pass that stopped reading them.
  ~DbSummaries() { std::erase_if(entries_, [&](const auto& kv) { return !seen_.count(kv.first); }); }

  const DbSummary& get(const DbRow& row) {
    std::string key = row.db + '\n' + row.session->id;
    DbSummary& d = entries_[key];
    seen_.insert(std::move(key));
    if (d.from != row.session) d = build(row);
    return d;
  }

 private:
  static DbSummary build(const DbRow& row) {
    const goose::DbSession& r = *row.session;
    DbSummary d;
    d.from = row.session;
    SessionSummary& s = d.base;
    s = file_summary(row.db, r.updated_ms, 0, 0);
    s.id = clean_for_display(r.id);
    d.dir = display_dir(r.working_dir);
    if (d.dir) d.tie_dir = r.working_dir;
    s.project = d.dir.value_or("");
    s.project_short = project_short(s.project);
    r.fill(s);
    std::optional<std::string> raw = r.last_task();
    if (!raw && !r.description.empty()) {
      raw = r.description;  // already cut to one line when read
      s.last_task = cleaned(raw);
    }
    if (raw) d.task = recent_task_text(*raw);
    s.in_flight_tasks = d.pending = r.pending;
    s.is_most_recent = true;
    return d;
  }

  static inline std::mutex mutex_;
  static inline std::unordered_map<std::string, DbSummary> entries_;
  std::lock_guard<std::mutex> lock_;
  std::unordered_set<std::string> seen_;
};

SessionsBlock read_goose(const std::vector<AgentView>& agents, uint64_t now_ms) {
  SessionsBlock block;
  AgentGroups groups = group_agents(agents, {"goose", "block-goose"});
  std::vector<std::string> roots = session_roots(
      {".config/goose/sessions", ".local/share/goose/sessions", "AppData/Roaming/Block/goose/sessions"});
  std::vector<ListedFile> files =
      list_session_files(roots, {"json", "jsonl"}, now_ms, !groups.empty(), false);

  // Goose 1.10 and later keep their sessions in one database instead; a session there is
  // kept while a day old or while an agent runs in its directory.
  std::vector<DbRow> rows;
  std::vector<std::string> dbs;
  for (const std::string& root : roots) {
    const std::string db = join_path(root, "sessions.db");
    dbs.push_back(db);
    auto wanted = [&](const std::string& dir, uint64_t updated_ms) {
      return age_ms(now_ms, updated_ms) <= kDayMs || groups.count(dir) > 0;
    };
    for (auto& session : goose::read_sessions_db(db, wanted)) rows.push_back({db, std::move(session)});
  }
  goose::keep_only(dbs);
  std::stable_sort(rows.begin(), rows.end(), [](const DbRow& a, const DbRow& b) {
    return a.session->updated_ms > b.session->updated_ms;
  });
  DbSummaries summaries;

  // Files and database sessions newest first, so each agent is tied to its newest session.
  DirectoryTies ties(groups);
  size_t fi = 0, ri = 0;
  while (fi < files.size() || ri < rows.size()) {
    if (ri == rows.size() || (fi < files.size() && files[fi].mtime_ms >= rows[ri].session->updated_ms)) {
      const ListedFile& f = files[fi++];
      GooseDigest d = g_cache.get(f.path, f.stamp, [&] {
        return f.ext == "jsonl" ? parse_lines(f.path) : parse_document(f.path);
      });
      SessionSummary s = file_summary(f.path, f.mtime_ms, f.size, now_ms);
      s.project = d.cwd.value_or("");
      s.project_short = project_short(s.project);
      if (d.finished) s.stop_reason = "session_end";
      d.fill(s);
      s.in_flight_tasks = d.pending;
      s.is_most_recent = true;
      s.live_pid = ties.next(d.tie_dir);
      std::optional<std::string> task;
      if (d.last_task()) task = recent_task_text(*d.last_task());
      add_session(block, std::move(s), task, d.pending);
      continue;
    }
    const DbSummary& d = summaries.get(rows[ri++]);
    SessionSummary s = d.base;
    s.age_ms = age_ms(now_ms, s.mtime_ms);
    s.live_pid = ties.next(d.tie_dir);
    add_session(block, std::move(s), d.task, d.pending);
  }

  g_cache.prune();
  finish_block(block, true);
  return block;
}

}  // namespace

SessionsBlock read_goose_sessions(const std::vector<AgentView>& agents, uint64_t now_ms) {
  return never_failing([&] { return read_goose(agents, now_ms); });
}

}  // namespace korvo
