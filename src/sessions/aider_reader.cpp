// Aider history reader: one session per Aider agent from the chat history file it keeps in
// its working directory, read again only when the file changes.
#include "sessions/aider_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sessions/reader_util.hpp"
#include "util/format.hpp"
#include "util/fs.hpp"
#include "util/saturating.hpp"
#include "util/utf8.hpp"

namespace korvo {
namespace {

constexpr size_t kTailBytes = 65536;
constexpr size_t kTextCut = 120;
constexpr size_t kActivityExchanges = 4;
constexpr uint64_t kBusyAgeMs = 30'000;
constexpr uint64_t kActiveAgeMs = 300'000;
constexpr uint64_t kRecentTaskAgeMs = 86'400'000;

// Joins with single spaces and collapses every Unicode white-space run to one space, trimmed,
// so blank lines between exchanges add nothing.
std::string join_collapsed(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& p : parts) {
    if (!joined.empty()) joined += ' ';
    joined += p;
  }
  return collapse_whitespace(joined);
}

// What a history shows, made once per change of the file: its last 64 KiB are read again
// whole when it changes, since where that window starts decides its first exchange.
// The model is the newest model line; the lines before `model_scanned_to` (a line start)
// were already searched, so a grown history is searched only in what it gained.
struct Shown {
  std::optional<FileStamp> read_at;
  std::optional<std::string> last_task;
  std::vector<std::string> recent_activity;
  bool answered = false;  // the newest prompt has its answer: Aider is back at its prompt
  std::optional<std::string> model;
  uint64_t model_scanned_to = 0;
  std::string before_scanned;  // the last bytes before model_scanned_to
};
reader::KeptPerFile<Shown> g_shown;

void find_model(const std::string& path, uint64_t size, std::string_view tail, Shown& sh) {
  const size_t last_nl = tail.rfind('\n');
  if (last_nl == std::string_view::npos) return;
  const uint64_t lines_end = size - tail.size() + last_nl + 1;  // after the last whole line
  if (lines_end <= sh.model_scanned_to) return;
  find_line_backward(path, sh.model_scanned_to, lines_end, [&](std::string_view line) {
    std::optional<std::string> model = aider_model_line(line);
    if (!model) return false;
    sh.model = std::move(model);
    return true;
  });
  sh.model_scanned_to = lines_end;
  sh.before_scanned = read_range(path, sat_sub(lines_end, 32), lines_end);
}

void read_history(const std::string& path, uint64_t size, bool grown, Shown& sh) {
  sh.last_task.reset();
  sh.recent_activity.clear();
  // A history rewritten in place looks grown; the bytes before the searched part tell.
  if (grown && read_range(path, sat_sub(sh.model_scanned_to, 32), sh.model_scanned_to) != sh.before_scanned)
    grown = false;
  if (!grown) {
    sh.model.reset();
    sh.model_scanned_to = 0;
  }
  const std::string tail = read_tail(path, kTailBytes);
  if (tail.size() <= size) find_model(path, size, tail, sh);
  std::vector<AiderExchange> exchanges = parse_aider_exchanges(lossy_utf8(tail));
  if (!exchanges.empty() && !exchanges.back().prompt.empty())
    sh.last_task = clean_for_display(first_chars(exchanges.back().prompt, kTextCut));
  sh.answered = !exchanges.empty() && !exchanges.back().prompt.empty() &&
                (!exchanges.back().text.empty() || !exchanges.back().quoted.empty());
  size_t first = exchanges.size() > kActivityExchanges ? exchanges.size() - kActivityExchanges : 0;
  for (size_t i = first; i < exchanges.size(); ++i) {
    const AiderExchange& e = exchanges[i];
    if (!e.prompt.empty())
      sh.recent_activity.push_back(clean_for_display("› " + first_chars(e.prompt, kTextCut)));
    if (!e.text.empty())
      sh.recent_activity.push_back(clean_for_display("› " + first_chars(e.text, kTextCut)));
    if (!e.quoted.empty())
      sh.recent_activity.push_back(clean_for_display("→ " + first_chars(e.quoted, kTextCut)));
  }
}

std::optional<SessionSummary> aider_session(const AgentView& agent, uint64_t now_ms,
                                            reader::KeptPerFile<Shown>::Pass& kept) {
  // "?" (unreadable) or any relative cwd would resolve against korvo's own directory.
  if (agent.cwd.empty() || agent.cwd.front() != '/') return std::nullopt;
  std::string path = agent.cwd;
  if (path.back() != '/') path += '/';
  path += kAiderHistoryName;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;

  SessionSummary s;
  s.mtime_ms = mtime_ms_of(st);
  s.age_ms = sat_sub(now_ms, s.mtime_ms);
  s.size_bytes = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;

  Shown& sh = kept.at(path);
  if (const FileStamp now_at = stamp_of(st); sh.read_at != now_at) {
    const bool grown = sh.read_at && sh.read_at->same_file(now_at) && now_at.size >= sh.model_scanned_to;
    read_history(path, now_at.size, grown, sh);
    sh.read_at = now_at;
  }
  s.last_task = sh.last_task;
  if (sh.model) s.model = clean_for_display(*sh.model);
  s.recent_activity = sh.recent_activity;
  s.turn.files_mtime_ms = s.mtime_ms;
  if (sh.answered) {
    s.turn.state = TurnState::ended;
    s.turn.at_ms = s.mtime_ms;
  }

  s.status = s.age_ms < kBusyAgeMs     ? AgentStatus::busy
             : s.age_ms < kActiveAgeMs ? AgentStatus::active
                                       : AgentStatus::idle;
  s.id = "aider-" + std::to_string(agent.pid);
  s.project = clean_for_display(agent.cwd);
  s.project_short = clean_for_display(project_short(agent.cwd));
  s.file = clean_for_display(lossy_utf8(path));
  s.live_pid = agent.pid;
  s.is_most_recent = true;
  return s;
}

}  // namespace

std::optional<std::string> aider_model_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  for (std::string_view prefix : {"> Main model: ", "> Model: "}) {
    if (!line.starts_with(prefix)) continue;
    std::string_view name = line.substr(prefix.size());
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    // "gpt-4o with diff edit format, ...": the name is the first word.
    name = name.substr(0, std::min(name.find(' '), name.find(',')));
    if (!name.empty()) return std::string(name);
  }
  return std::nullopt;
}

std::vector<AiderExchange> parse_aider_exchanges(std::string_view history) {
  std::vector<AiderExchange> out;
  std::vector<std::string> prompt, quoted, text;
  auto close = [&] {
    AiderExchange e{join_collapsed(prompt), join_collapsed(text), join_collapsed(quoted)};
    if (!e.prompt.empty() || !e.text.empty() || !e.quoted.empty()) out.push_back(std::move(e));
    prompt.clear();
    quoted.clear();
    text.clear();
  };
  size_t pos = 0;
  while (pos < history.size()) {
    size_t nl = history.find('\n', pos);
    std::string_view line =
        history.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? history.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (line.starts_with("#### ")) {
      if (!text.empty() || !quoted.empty()) close();
      prompt.emplace_back(line.substr(5));
    } else if (line.starts_with("# ")) {
      close();
    } else if (line.starts_with("> ")) {
      quoted.emplace_back(line.substr(2));
    } else {
      text.emplace_back(line);
    }
  }
  close();
  return out;
}

SessionsBlock read_aider_sessions(const std::vector<AgentView>& agents, uint64_t now_ms) {
  SessionsBlock block;
  reader::KeptPerFile<Shown>::Pass kept(g_shown);
  for (const AgentView& agent : agents) {
    if (agent.label != "aider") continue;
    std::optional<SessionSummary> s = aider_session(agent, now_ms, kept);
    if (!s) continue;
    count_session_status(block, s->status);
    if (s->age_ms < kRecentTaskAgeMs && s->last_task)
      block.recent_tasks.push_back(RecentTask{s->project, s->project_short,
                                              first_chars(*s->last_task, kTextCut), s->mtime_ms,
                                              s->status});
    block.by_pid[agent.pid] = *s;
    block.sessions.push_back(std::move(*s));
  }
  return block;
}

}  // namespace korvo
