// Gemini session reader. Each session is a whole JSON document rewritten as the chat goes
// on, so a changed document is parsed again in full (up to 16 MiB) and an unchanged one is
// served from the parse cache.
#include "sessions/gemini_reader.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "sessions/homes.hpp"
#include "sessions/reader_util.hpp"
#include "util/format.hpp"
#include "util/saturating.hpp"
#include "util/utf8.hpp"

namespace korvo {

namespace {

using namespace reader;
using simdjson::dom::element;

struct GeminiDigest {
  std::vector<std::string> activity;
  std::optional<std::string> last_user, last_assistant, cwd, model;
  uint64_t input = 0, output = 0;
};

struct CacheEntry {
  uint64_t mtime_ms = 0;
  uint64_t size = 0;
  GeminiDigest digest;
};

// Parsed documents by listed path; reused while mtime and size are unchanged.
std::mutex g_cache_mutex;
std::unordered_map<std::string, CacheEntry> g_cache;

struct SessionFile {
  std::string path;
  uint64_t mtime_ms = 0;
  uint64_t size = 0;
};

GeminiDigest parse_document(const std::string& path) {
  GeminiDigest d;
  std::string text = lossy_utf8(read_prefix(path, kDocumentBytes));
  simdjson::dom::parser parser;
  element root;
  if (parser.parse(text).get(root) != simdjson::SUCCESS || !root.is_object()) return d;
  if (auto meta = json::object_member(root, "metadata")) {
    if (auto cwd = json::string_member(*meta, "cwd")) {
      std::string c = clean_for_display(*cwd);
      if (!c.empty()) d.cwd = std::move(c);
    }
    if (auto m = json::string_member(*meta, "model")) d.model = std::string(*m);
  }
  auto messages = json::member(root, "messages");
  simdjson::dom::array list;
  if (!messages || messages->get(list) != simdjson::SUCCESS) return d;
  ActivityLog log;
  for (element msg : list) {
    if (!msg.is_object()) continue;
    std::string_view role = json::string_member(msg, "role").value_or("");
    std::string text = shape_text(json::first_string(msg, {"content", "text"}).value_or(""));
    if (!text.empty()) {
      if (role == "user") {
        d.last_user = text;
        log.append(message_line(text));
      } else if (role == "model" || role == "assistant") {
        d.last_assistant = text;
        log.append(message_line(text));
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
  log.trim();
  d.activity = std::move(log.lines);
  return d;
}

GeminiDigest digest_of(const SessionFile& f) {
  {
    std::lock_guard lock(g_cache_mutex);
    auto it = g_cache.find(f.path);
    if (it != g_cache.end() && it->second.mtime_ms == f.mtime_ms && it->second.size == f.size)
      return it->second.digest;
  }
  GeminiDigest d = parse_document(f.path);
  std::lock_guard lock(g_cache_mutex);
  g_cache[f.path] = CacheEntry{f.mtime_ms, f.size, d};
  return d;
}

SessionsBlock read_gemini(const std::vector<AgentView>& agents, uint64_t now_ms) {
  SessionsBlock block;
  AgentGroups groups = group_agents(agents, {"gemini", "gemini-cli"});
  const bool agent_running = !groups.empty();

  std::vector<std::string> roots;
  for (const std::string& home : home_list()) {
    std::string root = join_path(join_path(home, ".gemini"), "sessions");
    if (!file_facts(root)) continue;
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
  }

  std::vector<SessionFile> files;
  std::unordered_set<std::string> seen;
  for (const std::string& root : roots) {
    for (const std::string& name : list_dir(root)) {
      std::string path = join_path(root, name);
      if (!seen.insert(canonical_or_self(path)).second) continue;
      if (file_extension(name) != "json") continue;
      auto f = file_facts(path);
      if (!f) continue;
      if (age_ms(now_ms, f->mtime_ms) > kDayMs && !agent_running) continue;
      files.push_back(SessionFile{std::move(path), f->mtime_ms, f->size});
    }
  }
  std::stable_sort(files.begin(), files.end(), [](const SessionFile& a, const SessionFile& b) {
    return a.mtime_ms > b.mtime_ms;
  });

  std::map<std::string, size_t> next_agent;  // per working directory
  for (const SessionFile& f : files) {
    GeminiDigest d = digest_of(f);
    SessionSummary s;
    s.id = clean_for_display(file_stem(f.path));
    s.project = d.cwd.value_or("");
    s.project_short = project_short(s.project);
    s.file = lossy_utf8(f.path);
    s.size_bytes = f.size;
    s.mtime_ms = f.mtime_ms;
    s.age_ms = age_ms(now_ms, f.mtime_ms);
    const std::optional<std::string>& task = d.last_assistant ? d.last_assistant : d.last_user;
    if (task) s.last_task = clean_for_display(*task);
    for (const std::string& line : d.activity) s.recent_activity.push_back(clean_for_display(line));
    s.is_most_recent = true;
    s.tokens_input = d.input;
    s.tokens_output = d.output;
    s.tokens_total = sat_add(d.input, d.output);
    if (d.model) s.model = clean_for_display(*d.model);

    if (d.cwd) {
      auto g = groups.find(*d.cwd);
      if (g != groups.end()) {
        size_t& k = next_agent[*d.cwd];
        if (k < g->second.size()) s.live_pid = g->second[k++].pid;
      }
    }
    if (s.live_pid) {
      s.status = s.age_ms < kBusyMs     ? AgentStatus::busy
                 : s.age_ms < kActiveMs ? AgentStatus::active
                                        : AgentStatus::idle;
      store_by_pid(block, *s.live_pid, s);
    } else {
      s.status = s.age_ms >= kDayMs ? AgentStatus::stale : AgentStatus::waiting;
    }
    if (s.age_ms < kDayMs && s.last_task) {
      RecentTask t;
      t.project = s.project;
      t.project_short = s.project_short;
      t.task = *s.last_task;
      t.mtime_ms = s.mtime_ms;
      t.status = s.status;
      block.recent_tasks.push_back(std::move(t));
    }
    block.sessions.push_back(std::move(s));
  }

  finish_block(block, false);
  return block;
}

}  // namespace

SessionsBlock read_gemini_sessions(const std::vector<AgentView>& agents, uint64_t now_ms) {
  try {
    return read_gemini(agents, now_ms);
  } catch (...) {
    return {};
  }
}

}  // namespace korvo
