// Gemini session reader. Each session is a whole JSON document rewritten as the chat goes
// on, so a changed document is parsed again in full (up to 16 MiB) and an unchanged one is
// served from the parse cache.
#include "sessions/gemini_reader.hpp"

#include <algorithm>

#include "sessions/reader_util.hpp"
#include "util/format.hpp"
#include "util/saturating.hpp"
#include "util/utf8.hpp"

namespace korvo {

namespace {

using namespace reader;
using simdjson::dom::element;

struct GeminiDigest : SessionTexts {
  std::optional<std::string> cwd;
};

ParseCache<GeminiDigest> g_cache;

GeminiDigest parse_document(const std::string& path) {
  GeminiDigest d;
  simdjson::dom::parser parser;
  auto root = json::object_document(path, kDocumentBytes, parser);
  if (!root) return d;
  if (auto meta = json::object_member(*root, "metadata")) {
    if (auto cwd = json::string_member(*meta, "cwd")) d.cwd = display_dir(*cwd);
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

SessionsBlock read_gemini(const std::vector<AgentView>& agents, uint64_t now_ms) {
  SessionsBlock block;
  AgentGroups groups = group_agents(agents, {"gemini", "gemini-cli"});
  std::vector<ListedFile> files = list_session_files(session_roots({".gemini/sessions"}), {"json"},
                                                     now_ms, !groups.empty(), true);

  DirectoryTies ties(groups);
  for (const ListedFile& f : files) {
    GeminiDigest d =
        g_cache.get(f.path, f.mtime_ms, f.size, [&] { return parse_document(f.path); });
    SessionSummary s = file_summary(f.path, f.mtime_ms, f.size, now_ms);
    s.project = d.cwd.value_or("");
    s.project_short = project_short(s.project);
    d.fill(s);
    s.is_most_recent = true;
    s.live_pid = ties.next(d.cwd);
    if (s.live_pid) {
      s.status = recency_first_status(s.age_ms, 0);
      store_by_pid(block, *s.live_pid, s);
    } else {
      s.status = untied_status(false, s.age_ms);
    }
    if (s.age_ms < kDayMs && s.last_task) block.recent_tasks.push_back(recent_task_as_is(s, *s.last_task));
    block.sessions.push_back(std::move(s));
  }

  finish_block(block, false);
  return block;
}

}  // namespace

SessionsBlock read_gemini_sessions(const std::vector<AgentView>& agents, uint64_t now_ms) {
  return never_failing([&] { return read_gemini(agents, now_ms); });
}

}  // namespace korvo
