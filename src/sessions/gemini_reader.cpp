// Gemini session readers. Each session is a whole JSON document rewritten as the chat goes
// on, so a changed document is parsed again in full and an unchanged one is served from a
// parse cache. Two layouts: documents under .gemini/sessions naming their working
// directory, and the chats Gemini CLI keeps per project under
// .gemini/tmp/<SHA-256 of the project root>/chats, tied through that hash.
#include "sessions/gemini_reader.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "sessions/reader_util.hpp"
#include "sessions/transcript.hpp"
#include "util/format.hpp"
#include "util/saturating.hpp"
#include "util/utf8.hpp"

namespace korvo {

namespace {

using namespace reader;
using simdjson::dom::element;

struct GeminiDigest : SessionTexts {
  std::optional<std::string> cwd;      // cleaned for display
  std::optional<std::string> tie_dir;  // as written, to compare with agents' directories
};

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
      } else if (role == "model" || role == "assistant") {
        d.last_assistant = text;
        d.activity.append(message_line(text));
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

void add_tool_calls(ChatDigest& d, element msg) {
  auto calls = json::member(msg, "toolCalls");
  simdjson::dom::array list;
  if (!calls || calls->get(list) != simdjson::SUCCESS) return;
  for (element call : list) {
    auto name = json::string_member(call, "name");
    if (!name || name->empty()) continue;
    d.last_tool = std::string(*name);
    uint32_t& n = d.tool_counts[std::string(*name)];
    n = sat_add32(n, 1);
    std::string_view detail;
    if (auto args = json::object_member(call, "args")) {
      detail = json::first_string(*args, {"command", "file_path", "absolute_path", "path",
                                          "dir_path", "pattern", "query", "url", "description"})
                   .value_or("");
    }
    d.activity.append(tool_line(*name, shape_text(detail)));
    // A call still running when the chat was written has no outcome yet.
    auto status = json::string_member(call, "status");
    const bool done =
        !status || *status == "success" || *status == "error" || *status == "cancelled";
    if (done) {
      d.current_tool.reset();
      d.activity.append(
          result_line(shape_text(json::string_member(call, "resultDisplay").value_or(""))));
    } else {
      d.current_tool = std::string(*name);
    }
  }
}

ChatDigest parse_chat(const std::string& path) {
  ChatDigest d;
  simdjson::dom::parser parser;
  auto root = json::object_document(path, kChatBytes, parser);
  if (!root) return d;
  if (auto start = json::string_member(*root, "startTime")) {
    if (auto ms = parse_rfc3339_ms(*start); ms && *ms > 0) d.started_ms = static_cast<uint64_t>(*ms);
  }
  auto messages = json::member(*root, "messages");
  simdjson::dom::array list;
  if (!messages || messages->get(list) != simdjson::SUCCESS) return d;
  for (element msg : list) {
    if (!msg.is_object()) continue;
    std::string_view type = json::string_member(msg, "type").value_or("");
    const bool from_user = type == "user";
    const bool from_model = type == "gemini" || type == "model" || type == "assistant";
    if (!from_user && !from_model) continue;  // info, error and warning notes
    std::string text = shape_text(content_text(msg));
    if (!text.empty()) {
      (from_user ? d.last_user : d.last_assistant) = text;
      d.activity.append(message_line(text));
    }
    if (!from_model) continue;
    if (auto model = json::string_member(msg, "model"); model && !model->empty())
      d.model = std::string(*model);
    if (auto tokens = json::object_member(msg, "tokens")) {
      // "input" already holds the cached part; thoughts are billed as output.
      d.input = sat_add(d.input, json::first_count(*tokens, {"input"}));
      d.cached = sat_add(d.cached, json::first_count(*tokens, {"cached"}));
      d.output = sat_add(d.output, sat_add(json::first_count(*tokens, {"output"}),
                                           json::first_count(*tokens, {"thoughts"})));
    }
    add_tool_calls(d, msg);
  }
  d.activity.trim();
  return d;
}

SessionSummary chat_summary(const ListedFile& f) {
  SessionSummary s = file_summary(f.path, f.mtime_ms, f.size, 0);
  s.is_most_recent = true;
  if (f.size > kChatBytes) {
    // Not read at all rather than cut: half a document is no document. Say so instead of
    // listing it empty.
    s.last_task = "chat too large to read (" + std::to_string(f.size >> 20) + " MiB)";
    return s;
  }
  ChatDigest d = parse_chat(f.path);
  d.fill(s);
  s.tokens_cache_read = d.cached;
  s.session_started_ms = d.started_ms;
  s.tool_counts = top_tools(d.tool_counts);
  s.is_most_recent = true;
  return s;
}

struct ChatFile {
  ListedFile file;
  std::string hash;
};

// session-*.json under <root>/<hash>/chats for every root; kept while a day old, or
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
           list_session_files({dir}, {"json"}, now_ms, by_hash.count(hash) > 0, false)) {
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
  finish_block(block, false);
  return block;
}

}  // namespace

SessionsBlock read_gemini_sessions(const std::vector<AgentView>& agents, uint64_t now_ms) {
  return never_failing([&] { return read_gemini(agents, now_ms); });
}

}  // namespace korvo
