// Gemini session readers. A JSON session document is rewritten whole as the chat goes on,
// so a changed document is parsed again in full; a JSON-lines chat grows, and only its new
// lines are read; an unchanged file of either kind is served from a parse cache. Two
// layouts: documents under .gemini/sessions naming their working directory, and the chats
// Gemini CLI keeps per project under .gemini/tmp/<SHA-256 of the project root>/chats, tied
// through that hash.
#include "sessions/gemini_reader.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "sessions/json_repair.hpp"
#include "sessions/reader_util.hpp"
#include "sessions/transcript.hpp"
#include "util/format.hpp"
#include "util/fs.hpp"
#include "util/saturating.hpp"
#include "util/utf8.hpp"

namespace korvo {

namespace {

using namespace reader;
using simdjson::dom::element;

struct GeminiDigest : SessionTexts {
  std::optional<std::string> cwd;      // cleaned for display
  std::optional<std::string> tie_dir;  // as written, to compare with agents' directories
  SessionTurn turn;
};

uint64_t message_time(element msg) {
  if (auto ts = json::string_member(msg, "timestamp"))
    if (auto ms = parse_rfc3339_ms(*ts); ms && *ms > 0) return static_cast<uint64_t>(*ms);
  return 0;
}

ParseCache<GeminiDigest> g_cache;

GeminiDigest parse_document(const std::string& path) {
  GeminiDigest d;
  simdjson::dom::parser parser;
  auto root = json::object_document(path, kDocumentBytes, parser);
  if (!root) return d;
  if (auto meta = json::object_member(*root, "metadata")) {
    if (auto cwd = json::string_member(*meta, "cwd")) {
      d.cwd = display_dir(*cwd);
      if (d.cwd) d.tie_dir = std::string(*cwd);
    }
    if (auto m = json::string_member(*meta, "model")) d.model = std::string(*m);
  }
  auto messages = json::member(*root, "messages");
  simdjson::dom::array list;
  if (!messages || messages->get(list) != simdjson::SUCCESS) return d;
  for (element msg : list) {
    if (!msg.is_object()) continue;
    std::string_view role = json::string_member(msg, "role").value_or("");
    std::string text = shape_text(json::first_string(msg, {"content", "text"}).value_or(""));
    if (!text.empty()) {
      if (role == "user") {
        d.last_user = text;
        d.activity.append(message_line(text));
        d.turn = SessionTurn{};
      } else if (role == "model" || role == "assistant") {
        d.last_assistant = text;
        d.activity.append(message_line(text));
        d.turn = SessionTurn{};
        d.turn.state = TurnState::ended;
        d.turn.at_ms = message_time(msg);
      }
    }
    // "usage" wins whenever present, even when it is not an object.
    auto usage = json::member(msg, "usage");
    if (!usage) usage = json::member(msg, "usageMetadata");
    if (usage && usage->is_object()) {
      d.input = sat_add(d.input, json::first_count(*usage, {"promptTokenCount", "input_tokens"}));
      d.output =
          sat_add(d.output, json::first_count(*usage, {"candidatesTokenCount", "output_tokens"}));
    }
  }
  d.activity.trim();
  return d;
}

// ---------------------------------------------------------------- Gemini CLI chats

// Chats can grow past the 16 MiB of the older documents when tool output is large.
constexpr size_t kChatBytes = 64u << 20;

struct ChatDigest : SessionTexts {
  SessionTurn turn;
  uint64_t cached = 0;
  uint64_t started_ms = 0;
  std::map<std::string, uint32_t> tool_counts;
};

// What a chat shows but its age, project, tie and status, built once per change of the
// file: an unchanged chat costs a copy, not the shaping and cleaning of its texts again.
ParseCache<SessionSummary> g_chat_cache;

// Project roots met as the working directory of a Gemini agent, by their hash: the chats
// name only the hash, and they keep their project once the agent is gone, for as long as
// the hash's directory is there.
std::mutex g_roots_mutex;
std::unordered_map<std::string, std::string> g_roots_by_hash;

// The text of a message's "content": a string, or the "text" of its parts.
std::string content_text(element msg) {
  auto content = json::member(msg, "content");
  if (!content) return {};
  std::string_view s;
  if (content->get(s) == simdjson::SUCCESS) return std::string(s);
  if (auto text = json::string_member(*content, "text")) return std::string(*text);
  simdjson::dom::array parts;
  if (content->get(parts) != simdjson::SUCCESS) return {};
  std::string joined;
  for (element part : parts) {
    auto text = json::string_member(part, "text");
    if (!text || text->empty()) continue;
    if (!joined.empty()) joined.push_back(' ');
    joined += *text;
  }
  return joined;
}

// One call of a message's "toolCalls", as far as a chat shows it.
struct ChatCall {
  std::string name;
  std::string detail;  // shaped
  bool done = true;    // a call still running when the chat was written has no outcome yet
  std::string result;  // shaped
};

// What one message record adds to a chat.
struct ChatRecord {
  bool from_user = false;
  std::string text;  // shaped
  std::optional<std::string> model;
  uint64_t input = 0, cached = 0, output = 0;
  std::vector<ChatCall> calls;
  uint64_t at_ms = 0;  // the message's timestamp
};

// The record of a user or model message; nothing for info, error and warning notes.
std::optional<ChatRecord> record_of(element msg) {
  std::string_view type = json::string_member(msg, "type").value_or("");
  const bool from_user = type == "user";
  const bool from_model = type == "gemini" || type == "model" || type == "assistant";
  if (!from_user && !from_model) return std::nullopt;
  ChatRecord r;
  r.from_user = from_user;
  r.text = shape_text(content_text(msg));
  r.at_ms = message_time(msg);
  if (from_user) return r;
  if (auto model = json::string_member(msg, "model"); model && !model->empty()) r.model = std::string(*model);
  if (auto tokens = json::object_member(msg, "tokens")) {
    // "input" already holds the cached part; thoughts are billed as output.
    r.input = json::first_count(*tokens, {"input"});
    r.cached = json::first_count(*tokens, {"cached"});
    r.output = sat_add(json::first_count(*tokens, {"output"}), json::first_count(*tokens, {"thoughts"}));
  }
  auto calls = json::member(msg, "toolCalls");
  simdjson::dom::array list;
  if (!calls || calls->get(list) != simdjson::SUCCESS) return r;
  for (element call : list) {
    auto name = json::string_member(call, "name");
    if (!name || name->empty()) continue;
    ChatCall c;
    c.name = std::string(*name);
    if (auto args = json::object_member(call, "args")) {
      c.detail = shape_text(json::first_string(*args, {"command", "file_path", "absolute_path", "path",
                                                       "dir_path", "pattern", "query", "url", "description"})
                                .value_or(""));
    }
    auto status = json::string_member(call, "status");
    c.done = !status || *status == "success" || *status == "error" || *status == "cancelled";
    if (c.done) c.result = shape_text(json::string_member(call, "resultDisplay").value_or(""));
    r.calls.push_back(std::move(c));
  }
  return r;
}

void add_record(ChatDigest& d, const ChatRecord& r) {
  if (!r.text.empty()) {
    (r.from_user ? d.last_user : d.last_assistant) = r.text;
    d.activity.append(message_line(r.text));
  }
  d.turn = SessionTurn{};
  if (r.from_user) return;
  if (r.model) d.model = r.model;
  d.input = sat_add(d.input, r.input);
  d.cached = sat_add(d.cached, r.cached);
  d.output = sat_add(d.output, r.output);
  for (const ChatCall& c : r.calls) {
    d.last_tool = c.name;
    uint32_t& n = d.tool_counts[c.name];
    n = sat_add32(n, 1);
    d.activity.append(tool_line(c.name, c.detail));
    if (c.done) {
      d.current_tool.reset();
      d.activity.append(result_line(c.result));
    } else {
      d.current_tool = c.name;
      d.turn.state = TurnState::pending_call;
      d.turn.call = c.detail.empty() ? c.name : c.name + ": " + c.detail;
      d.turn.call_in_process = c.name == "web_fetch" || c.name == "google_web_search";
      d.turn.call_uses_network = d.turn.call_in_process;
    }
  }
  // An answer with no call left pending hands the turn back.
  if (d.turn.state == TurnState::pending_call) {
    d.turn.at_ms = r.at_ms;
  } else if (!r.text.empty() && r.calls.empty()) {
    d.turn.state = TurnState::ended;
    d.turn.at_ms = r.at_ms;
  }
}

void set_start_time(ChatDigest& d, element obj) {
  if (auto start = json::string_member(obj, "startTime")) {
    if (auto ms = parse_rfc3339_ms(*start); ms && *ms > 0) d.started_ms = static_cast<uint64_t>(*ms);
  }
}

ChatDigest parse_chat(const std::string& path) {
  ChatDigest d;
  simdjson::dom::parser parser;
  auto root = json::object_document(path, kChatBytes, parser);
  if (!root) return d;
  set_start_time(d, *root);
  auto messages = json::member(*root, "messages");
  simdjson::dom::array list;
  if (!messages || messages->get(list) != simdjson::SUCCESS) return d;
  for (element msg : list) {
    if (!msg.is_object()) continue;
    if (auto r = record_of(msg)) add_record(d, *r);
  }
  d.activity.trim();
  return d;
}

// ---------------------------------------------------------------- JSON-lines chats

// A session-*.jsonl chat as read so far: the session line, then message records, each
// written again under its id when it changes, and "$set" updates of the session's fields.
// Only the lines appended since the last read are read; a file replaced, shortened or
// rewritten before the read offset is read afresh.
struct ChatLines {
  FileStamp stamp;
  uint64_t offset = 0;
  std::string before_offset;  // the last bytes before `offset`
  std::vector<ChatRecord> records;  // first-written order
  std::unordered_map<std::string, size_t> by_id;
  ChatDigest head;  // the session's fields: its start time
  uint64_t pass = 0;
};

constexpr size_t kBeforeOffset = 32;

std::mutex g_lines_mutex;
std::unordered_map<std::string, ChatLines> g_lines;
uint64_t g_lines_pass = 0;

ChatLines fresh_chat_lines() {
  ChatLines c;
  c.pass = g_lines_pass;
  return c;
}

void read_chat_line(ChatLines& c, simdjson::dom::parser& parser, std::string_view line) {
  element doc;
  if (parse_json(parser, line, doc) != simdjson::SUCCESS || !doc.is_object()) return;
  if (auto set = json::object_member(doc, "$set")) {
    set_start_time(c.head, *set);
    return;
  }
  std::optional<ChatRecord> r;
  if (json::member(doc, "type")) {
    r = record_of(doc);
  } else {
    set_start_time(c.head, doc);  // the session line
    return;
  }
  std::optional<std::string_view> id = json::string_member(doc, "id");
  if (id) {
    if (auto it = c.by_id.find(std::string(*id)); it != c.by_id.end()) {
      // Written again: the newer record replaces the earlier one where it stood.
      if (r) {
        c.records[it->second] = std::move(*r);
      } else {
        c.records[it->second] = ChatRecord{};
        c.records[it->second].from_user = true;  // a note now: it adds nothing
      }
      return;
    }
  }
  if (!r) return;
  if (id) c.by_id.emplace(std::string(*id), c.records.size());
  c.records.push_back(std::move(*r));
}

// Brings the chat at `f` up to date and returns its digest.
ChatDigest read_chat_lines(const ListedFile& f) {
  std::lock_guard lock(g_lines_mutex);
  ChatLines& c = g_lines[f.path];
  c.pass = g_lines_pass;
  if (!c.stamp.same_file(f.stamp) || f.size < c.offset) c = fresh_chat_lines();
  const uint64_t from = c.offset - std::min<uint64_t>(c.offset, c.before_offset.size());
  std::string bytes = read_range(f.path, from, from + kChatBytes);
  if (bytes.compare(0, c.offset - from, c.before_offset) != 0) {
    // Emptied and written again: what was read no longer holds.
    c = fresh_chat_lines();
    bytes = read_range(f.path, 0, kChatBytes);
  }
  const uint64_t from_now = c.offset == 0 ? 0 : from;
  c.stamp = f.stamp;
  simdjson::dom::parser parser;
  size_t start = c.offset - from_now;
  for (size_t nl; (nl = bytes.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string_view line = trim_unicode_space(std::string_view(bytes).substr(start, nl - start));
    if (!line.empty()) read_chat_line(c, parser, line);
  }
  // A last line without its newline is still being written: left for the next read.
  const size_t consumed = start;
  const size_t keep = std::min<size_t>(consumed, kBeforeOffset);
  c.before_offset = bytes.substr(consumed - keep, keep);
  c.offset = from_now + consumed;

  ChatDigest d;
  d.started_ms = c.head.started_ms;
  for (const ChatRecord& r : c.records) add_record(d, r);
  d.activity.trim();
  return d;
}

void forget_unlisted_chat_lines() {
  std::lock_guard lock(g_lines_mutex);
  std::erase_if(g_lines, [](const auto& kv) { return kv.second.pass != g_lines_pass; });
  ++g_lines_pass;
}

SessionSummary chat_summary(const ListedFile& f) {
  SessionSummary s = file_summary(f.path, f.mtime_ms, f.size, 0);
  s.is_most_recent = true;
  if (f.ext != "jsonl" && f.size > kChatBytes) {
    // Not read at all rather than cut: half a document is no document. Say so instead of
    // listing it empty.
    s.last_task = "chat too large to read (" + std::to_string(f.size >> 20) + " MiB)";
    return s;
  }
  ChatDigest d = f.ext == "jsonl" ? read_chat_lines(f) : parse_chat(f.path);
  d.fill(s);
  s.tokens_cache_read = d.cached;
  s.session_started_ms = d.started_ms;
  s.tool_counts = top_tools(d.tool_counts);
  s.is_most_recent = true;
  s.turn = d.turn;
  s.turn.call = clean_for_display(first_chars(s.turn.call, 80));
  return s;
}

struct ChatFile {
  ListedFile file;
  std::string hash;
};

// session-*.json and session-*.jsonl under <root>/<hash>/chats for every root; kept while a day old, or
// whatever their age in the project of a running agent (where they may be tied). `hashes`
// gets every hash directory met.
std::vector<ChatFile> list_chats(const AgentGroups& by_hash, uint64_t now_ms,
                                 std::unordered_set<std::string>& hashes) {
  std::vector<ChatFile> chats;
  for (const std::string& root : session_roots({".gemini/tmp"})) {
    for (std::string& hash : list_dir(root)) {
      hashes.insert(hash);
      const std::string dir = join_path(join_path(root, hash), "chats");
      for (ListedFile& f :
           list_session_files({dir}, {"json", "jsonl"}, now_ms, by_hash.count(hash) > 0, false)) {
        if (file_stem(f.path).starts_with("session-")) chats.push_back(ChatFile{std::move(f), hash});
      }
    }
  }
  std::stable_sort(chats.begin(), chats.end(), [](const ChatFile& a, const ChatFile& b) {
    return a.file.mtime_ms > b.file.mtime_ms;
  });
  return chats;
}

// ---------------------------------------------------------------- one pass

void add_session(SessionsBlock& block, SessionSummary s) {
  s.turn.files_mtime_ms = s.mtime_ms;
  if (s.live_pid) {
    s.status = recency_first_status(s.age_ms, 0);
    store_by_pid(block, *s.live_pid, s);
  } else {
    s.status = untied_status(false, s.age_ms);
  }
  if (s.age_ms < kDayMs && s.last_task) block.recent_tasks.push_back(recent_task_as_is(s, *s.last_task));
  block.sessions.push_back(std::move(s));
}

SessionsBlock read_gemini(const std::vector<AgentView>& agents, uint64_t now_ms) {
  SessionsBlock block;
  AgentGroups groups = group_agents(agents, {"gemini", "gemini-cli"});
  std::vector<ListedFile> files = list_session_files(session_roots({".gemini/sessions"}), {"json"},
                                                     now_ms, !groups.empty(), true);
  AgentGroups by_hash;
  {
    std::lock_guard lock(g_roots_mutex);
    for (const auto& [cwd, slots] : groups) {
      std::string hash = sha256_hex(cwd);
      by_hash[hash] = slots;
      if (auto dir = display_dir(cwd)) g_roots_by_hash[hash] = *dir;
    }
  }
  std::unordered_set<std::string> hashes;
  std::vector<ChatFile> chats = list_chats(by_hash, now_ms, hashes);
  {
    std::lock_guard lock(g_roots_mutex);
    std::erase_if(g_roots_by_hash,
                  [&](const auto& kv) { return !hashes.count(kv.first) && !by_hash.count(kv.first); });
  }

  // Both layouts newest first, so an agent with files in both is tied to its newest.
  DirectoryTies ties(groups), chat_ties(by_hash);
  size_t fi = 0, ci = 0;
  while (fi < files.size() || ci < chats.size()) {
    if (ci == chats.size() || (fi < files.size() && files[fi].mtime_ms >= chats[ci].file.mtime_ms)) {
      const ListedFile& f = files[fi++];
      GeminiDigest d =
          g_cache.get(f.path, f.stamp, [&] { return parse_document(f.path); });
      SessionSummary s = file_summary(f.path, f.mtime_ms, f.size, now_ms);
      s.project = d.cwd.value_or("");
      s.project_short = project_short(s.project);
      d.fill(s);
      s.turn = d.turn;
      s.is_most_recent = true;
      s.live_pid = ties.next(d.tie_dir);
      add_session(block, std::move(s));
      continue;
    }
    const ChatFile& c = chats[ci++];
    const ListedFile& f = c.file;
    SessionSummary s = g_chat_cache.get(f.path, f.stamp, [&] { return chat_summary(f); });
    s.age_ms = age_ms(now_ms, s.mtime_ms);
    {
      std::lock_guard lock(g_roots_mutex);
      if (auto it = g_roots_by_hash.find(c.hash); it != g_roots_by_hash.end()) s.project = it->second;
    }
    s.project_short = project_short(s.project);
    s.live_pid = chat_ties.next(c.hash);
    add_session(block, std::move(s));
  }

  g_cache.prune();
  g_chat_cache.prune();
  forget_unlisted_chat_lines();
  finish_block(block, false);
  return block;
}

}  // namespace

SessionsBlock read_gemini_sessions(const std::vector<AgentView>& agents, uint64_t now_ms) {
  return never_failing([&] { return read_gemini(agents, now_ms); });
}

}  // namespace korvo
