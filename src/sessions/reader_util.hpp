// Small pieces shared by the Codex, Goose and Gemini session readers: file facts and
// bounded reads, text shaping for activity lines, agent grouping by working directory,
// typed access to JSON members, and the final sort and counts of a SessionsBlock.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/session.hpp"
#include "model/status.hpp"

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
};

// stat(2) (following links) or lstat(2); nullopt when the status cannot be read.
std::optional<FileFacts> file_facts(const std::string& path);
std::optional<FileFacts> link_facts(const std::string& path);

// `dir` + "/" + `name`, without doubling a trailing slash of `dir`.
std::string join_path(std::string_view dir, std::string_view name);

// Canonical form of `path` (links and relative parts resolved), else `path` itself.
std::string canonical_or_self(const std::string& path);

// Entry names of a directory, "." and ".." excluded; empty when it cannot be listed.
std::vector<std::string> list_dir(const std::string& dir);

// Up to `max` bytes from the start of a regular file; "" when it cannot be read.
std::string read_prefix(const std::string& path, size_t max);

// The last `max` bytes of a regular file. When the window starts inside a line, that
// partial first line is dropped so that only whole lines are interpreted.
std::string read_tail_lines(const std::string& path, size_t max);

// Splits at '\n', trims each line and drops the empty ones.
std::vector<std::string_view> split_lines(std::string_view text);

// Name without its last extension, and the extension ("" when the name has none; a
// leading dot does not start an extension).
std::string file_stem(std::string_view path);
std::string file_extension(std::string_view path);

uint64_t age_ms(uint64_t now_ms, uint64_t mtime_ms);

// Runs of Unicode white space become one space; leading and trailing space removed.
std::string collapse_ws(std::string_view s);
// The first `n` characters (code points) of valid UTF-8 text.
std::string cut_chars(std::string_view s, size_t n);
// collapse_ws then cut to 120 characters: the shape of every activity text.
std::string shape_text(std::string_view s);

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

// Agents whose label is one of `labels`, grouped by their cwd text as given, each group
// ordered youngest process first.
struct AgentSlot {
  uint32_t pid = 0;
  uint64_t uptime_sec = 0;
};
using AgentGroups = std::map<std::string, std::vector<AgentSlot>>;
AgentGroups group_agents(const std::vector<AgentView>& agents,
                         std::initializer_list<std::string_view> labels);

// Status of a session tied to a live agent, by the rule the Claude and Codex readers share.
AgentStatus tied_status(uint64_t age, uint32_t in_flight_tasks, uint32_t in_flight_tools);

// A RecentTask for `s` from its raw last-task text (collapsed, cleaned, cut to 120).
RecentTask recent_task(const SessionSummary& s, std::string_view raw_task);

// Stable sort of sessions and recent tasks by mtime descending, the optional cut of recent
// tasks to 20, and the four status counts.
void finish_block(SessionsBlock& block, bool cut_recent_tasks);

// Stores `s` under `pid` unless that pid already has a session.
void store_by_pid(SessionsBlock& block, uint32_t pid, const SessionSummary& s);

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
}  // namespace json

}  // namespace korvo::reader
