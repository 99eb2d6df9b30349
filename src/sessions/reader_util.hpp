// Small pieces shared by the Codex, Goose and Gemini session readers: file facts and
// bounded reads, text shaping for activity lines, agent grouping by working directory,
// typed access to JSON members, and the final sort and counts of a SessionsBlock.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "model/session.hpp"
#include "sessions/json_repair.hpp"
#include "model/status.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace korvo::reader {

inline constexpr uint64_t kDayMs = 86'400'000;
inline constexpr uint64_t kBusyMs = 30'000;
inline constexpr uint64_t kActiveMs = 300'000;
inline constexpr size_t kTextChars = 120;
inline constexpr size_t kActivityLines = 12;
inline constexpr size_t kTailBytes = 262'144;
inline constexpr size_t kDocumentBytes = 16'777'216;

struct FileFacts {
  uint64_t mtime_ms = 0;
  uint64_t size = 0;
  bool is_dir = false;
  bool is_regular = false;
  FileStamp stamp;
};

// stat(2) (following links) or lstat(2); nullopt when the status cannot be read.
std::optional<FileFacts> file_facts(const std::string& path);
std::optional<FileFacts> link_facts(const std::string& path);

// `home`/`rel` for every home of the home list and every `rel` in order, kept when its
// status can be read, without duplicates.
std::vector<std::string> session_roots(std::initializer_list<std::string_view> rels);

// A session file found directly in a root.
struct ListedFile {
  std::string path;  // as listed: root joined with the entry name
  std::string ext;
  uint64_t mtime_ms = 0;
  uint64_t size = 0;
  FileStamp stamp;
};
// Entries of `roots` (no recursion) whose extension is one of `exts` and whose status can
// be read, kept while at most a day old or while one of the reader's agents runs; newest
// first, ties in listing order. With `once_per_canonical`, an entry whose canonical path
// was already met (the same file through a link) is skipped.
std::vector<ListedFile> list_session_files(const std::vector<std::string>& roots,
                                           std::initializer_list<std::string_view> exts,
                                           uint64_t now_ms, bool agent_running,
                                           bool once_per_canonical);

// Splits at '\n', trims each line and drops the empty ones.
std::vector<std::string_view> split_lines(std::string_view text);

// Name without its last extension, and the extension ("" when the name has none; a
// leading dot does not start an extension).
std::string file_stem(std::string_view path);
std::string file_extension(std::string_view path);

uint64_t age_ms(uint64_t now_ms, uint64_t mtime_ms);

// Whitespace collapsed and cut to 120 characters: the shape of every activity text.
std::string shape_text(std::string_view s);

// A working directory read from a session, cleaned for display; nothing when cleaning
// leaves no text, so a directory made only of control bytes never matches an agent whose
// own directory could not be read.
std::optional<std::string> display_dir(std::string_view raw);

std::optional<std::string> cleaned(const std::optional<std::string>& s);

// The recent-activity list: at most 12 lines, oldest first. `add` skips a line equal to
// the current last one; `append` does not.
struct ActivityLog {
  std::vector<std::string> lines;
  void add(std::string line);
  void append(std::string line);
  void trim();
};

std::string tool_line(std::string_view name, std::string_view detail);
std::string result_line(std::string_view text);
std::string message_line(std::string_view text);

// Tool counts as a summary lists them: names cleaned, higher count first, equal counts by
// name, at most 8.
std::vector<ToolCount> top_tools(const std::map<std::string, uint32_t>& counts);

// Lower-case hex SHA-256 of `text`: how Gemini CLI names a project's directory.
std::string sha256_hex(std::string_view text);

// Call ids recorded and never answered.
uint32_t count_unanswered(const std::set<std::string>& recorded,
                          const std::set<std::string>& answered);

// What a reader learns from a session's text, kept raw until it is put into a summary.
struct SessionTexts {
  ActivityLog activity;
  std::optional<std::string> last_user, last_assistant, last_tool, current_tool, model;
  uint64_t input = 0, output = 0;

  // The last assistant text when there is one, else the last user text.
  const std::optional<std::string>& last_task() const {
    return last_assistant ? last_assistant : last_user;
  }
  // Texts (cleaned), activity lines (cleaned) and the input and output totals into `s`.
  void fill(SessionSummary& s) const;
};

// Agents whose label is one of `labels`, grouped by their cwd text as given, each group
// ordered youngest process first.
struct AgentSlot {
  uint32_t pid = 0;
  uint64_t uptime_sec = 0;
};
using AgentGroups = std::map<std::string, std::vector<AgentSlot>>;
AgentGroups group_agents(const std::vector<AgentView>& agents,
                         std::initializer_list<std::string_view> labels);

// Files met newest first are tied to the agents of their working directory: the k-th
// such file to the group's k-th youngest agent, while the group lasts.
class DirectoryTies {
 public:
  explicit DirectoryTies(const AgentGroups& groups) : groups_(groups) {}
  std::optional<uint32_t> next(const std::optional<std::string>& cwd);

 private:
  const AgentGroups& groups_;
  std::map<std::string, size_t> used_;
};

// Status of a session tied to a live agent, by the rule the Claude and Codex readers share.
AgentStatus tied_status(uint64_t age, uint32_t in_flight_tasks, uint32_t in_flight_tools);
// The Goose and Gemini rule for a tied session: recency first, then pending calls
// (spawning), then active or idle.
AgentStatus recency_first_status(uint64_t age, uint32_t pending_calls);
// An untied session: finished -> completed, a day old -> stale, else waiting.
AgentStatus untied_status(bool finished, uint64_t age);

// The summary's file facts: id (stem, cleaned), file (as listed), size, mtime and age.
SessionSummary file_summary(std::string_view path, uint64_t mtime_ms, uint64_t size,
                            uint64_t now_ms);
// The same facts written into `s`.
void set_file_facts(SessionSummary& s, std::string_view path, uint64_t mtime_ms, uint64_t size,
                    uint64_t now_ms);

// A RecentTask for `s` from its raw last-task text (collapsed, cleaned, cut to 120).
RecentTask recent_task(const SessionSummary& s, std::string_view raw_task);
// That shaping of a raw last-task text alone.
std::string recent_task_text(std::string_view raw_task);
// A RecentTask for `s` with `task` taken as it is.
RecentTask recent_task_as_is(const SessionSummary& s, std::string task);

// Stable sort of sessions and recent tasks by mtime descending, the optional cut of recent
// tasks to 20, and the four status counts.
void finish_block(SessionsBlock& block, bool cut_recent_tasks);

// Stores `s` under `pid` unless that pid already has a session.
void store_by_pid(SessionsBlock& block, uint32_t pid, const SessionSummary& s);

// One reader pass; anything thrown (an allocation failure) leaves an empty block.
template <typename Pass>
SessionsBlock never_failing(Pass pass) {
  try {
    return pass();
  } catch (...) {
    return {};
  }
}

// What a reader distilled from each session file, by path, reused while the file's stamp
// (identity, size and modification time) stays the same. `prune` ends a pass: it drops the
// entries of files not asked for since the previous prune, so the cache describes only the
// files a pass still lists. The lock is not held while parsing.
template <typename Digest>
class ParseCache {
 public:
  template <typename Parse>
  Digest get(const std::string& path, const FileStamp& stamp, Parse parse) {
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(path);
      if (it != entries_.end()) {
        it->second.pass = pass_;
        if (it->second.stamp == stamp) return it->second.digest;
      }
    }
    Digest d = parse();
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(path, Entry{stamp, d, pass_});
    return d;
  }

  void prune() {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& kv) { return kv.second.pass != pass_; });
    ++pass_;
  }

  size_t size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    FileStamp stamp;
    Digest digest;
    uint64_t pass = 0;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  uint64_t pass_ = 0;
};

// What a reader keeps per file between passes, for readers that hold their memory locked
// for a whole pass. A `Pass` marks each file it asks for; when it ends, the entries of files
// it did not ask for are dropped, so the memory follows the files a pass still lists.
template <typename Value>
class KeptPerFile {
 public:
  class Pass {
   public:
    explicit Pass(KeptPerFile& kept) : kept_(kept), lock_(kept.mutex_) { ++kept_.pass_; }
    ~Pass() {
      std::erase_if(kept_.entries_, [&](const auto& kv) { return kv.second.pass != kept_.pass_; });
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    // Entries kept, including those this pass has not asked for yet.
    size_t size() const { return kept_.entries_.size(); }

    // The entry of `key`, default-made when there is none.
    Value& at(const std::string& key) { return visit(key).first; }
    // The same, and whether this pass asks for it the first time.
    std::pair<Value&, bool> visit(const std::string& key) {
      Entry& e = kept_.entries_[key];
      const bool first = e.pass != kept_.pass_;
      e.pass = kept_.pass_;
      return {e.value, first};
    }

   private:
    KeptPerFile& kept_;
    std::lock_guard<std::mutex> lock_;
  };

  size_t size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    Value value{};
    uint64_t pass = 0;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  uint64_t pass_ = 0;
};

// A directory's entries as last listed, listed again when the directory's stamp changed
// or the last listing came too soon after a change to be trusted (see stamp_settled).
struct Listing {
  std::optional<FileStamp> stamp;
  uint64_t listed_at_ns = 0;
  uint64_t version = 0;  // changes with every listing taken, never given twice
  std::vector<DirEntry> entries;
};
// The listing of `dir`; a directory asked for twice in one pass is listed at most once.
const Listing& listed(KeptPerFile<Listing>::Pass& kept, const std::string& dir);

// Typed member access; every helper answers "absent" for a non-object or a member of
// another type.
namespace json {
using simdjson::dom::element;
std::optional<element> member(element obj, std::string_view key);
std::optional<element> object_member(element obj, std::string_view key);
std::optional<std::string_view> string_member(element obj, std::string_view key);
// A non-negative integer member.
std::optional<uint64_t> count_member(element obj, std::string_view key);
// The first member among `keys` that is a non-negative integer, else 0.
uint64_t first_count(element obj, std::initializer_list<std::string_view> keys);
// The first member among `keys` that is a string.
std::optional<std::string_view> first_string(element obj,
                                             std::initializer_list<std::string_view> keys);
// Tool-result text: the string itself, or the "text" of the first object element
// of a list that has a string "text"; "" otherwise.
std::string_view content_text(element value);

// The first `max` bytes of `path` parsed (and mended) by `parse_json` as one document; its
// root when that is an object. A document cut at `max` does not parse.
std::optional<element> object_document(const std::string& path, size_t max,
                                       simdjson::dom::parser& parser);

// Each trimmed, non-empty line of the last 256 KiB of `path` that parses (after the
// mending of `parse_json`), in order.
template <typename Fn>
void for_each_tail_value(const std::string& path, simdjson::dom::parser& parser, Fn fn);
}  // namespace json

template <typename Fn>
void json::for_each_tail_value(const std::string& path, simdjson::dom::parser& parser, Fn fn) {
  std::string text = lossy_utf8(read_tail_lines(path, kTailBytes));
  for (std::string_view line : split_lines(text)) {
    element v;
    if (parse_json(parser, line, v) == simdjson::SUCCESS) fn(v);
  }
}

}  // namespace korvo::reader
