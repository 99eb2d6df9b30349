// The write-activity fallback: for agents no transcript reader covers, a session made from
// the newest file the process holds open for writing.
#include "collect/write_activity.hpp"

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "sessions/claude_reader.hpp"
#include "sessions/codex_reader.hpp"
#include "util/format.hpp"
#include "util/fs.hpp"

namespace korvo {
namespace {

constexpr size_t kWritingLines = 6;

bool has_transcript_reader(std::string_view label) {
  return is_claude_label(label) || is_codex_label(label);
}

// `path` relative to `cwd` when it lies inside it; the whole path otherwise.
std::string display_path(const std::string& path, const std::string& cwd) {
  if (cwd.empty() || path.compare(0, cwd.size(), cwd) != 0) return path;
  // Only a whole directory prefix counts: /w/app must not cut /w/apple/x to "le/x".
  if (path.size() > cwd.size() && cwd.back() != '/' && path[cwd.size()] != '/') return path;
  size_t i = cwd.size();
  while (i < path.size() && path[i] == '/') ++i;
  return i < path.size() ? path.substr(i) : path;
}

}  // namespace

SessionsBlock read_write_activity(const std::vector<AgentRecord>& agents) {
  SessionsBlock block;
  for (const AgentRecord& agent : agents) {
    if (has_transcript_reader(agent.label)) continue;
    const std::string* newest = nullptr;
    uint64_t newest_ms = 0;
    for (const std::string& f : agent.writing_files) {
      struct stat st {};
      if (::stat(f.c_str(), &st) != 0) continue;
      uint64_t ms = mtime_ms_of(st);
      if (newest == nullptr || ms > newest_ms) {
        newest = &f;
        newest_ms = ms;
      }
    }
    if (newest == nullptr) continue;

    SessionSummary s;
    s.id = std::to_string(agent.pid);
    s.project = agent.cwd;
    s.project_short = agent.project;
    s.status = agent.cpu >= 20.0  ? AgentStatus::busy
               : agent.cpu >= 1.0 ? AgentStatus::active
                                  : AgentStatus::idle;
    s.last_task = clean_for_display(display_path(*newest, agent.cwd));
    for (size_t i = 0; i < agent.writing_files.size() && i < kWritingLines; ++i)
      s.recent_activity.push_back(clean_for_display("→ writing: " + agent.writing_files[i]));
    s.live_pid = agent.pid;
    s.is_most_recent = true;
    block.by_pid[agent.pid] = std::move(s);
  }
  return block;
}

}  // namespace korvo
