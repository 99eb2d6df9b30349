// Shared helpers of the Codex, Goose and Gemini session readers.
#include "sessions/reader_util.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unordered_set>

#include "sessions/homes.hpp"

#include "util/format.hpp"
#include "util/saturating.hpp"
#include "util/utf8.hpp"

namespace korvo::reader {

namespace {

// Negative st_size becomes 0. Through link_facts a symbolic link is neither is_dir nor is_regular,
// since lstat describes the link itself.
FileFacts facts_from(const struct stat& st) {
  FileFacts f;
  f.mtime_ms = mtime_ms_of(st);
  f.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  f.is_dir = S_ISDIR(st.st_mode);
  f.is_regular = S_ISREG(st.st_mode);
  f.stamp = stamp_of(st);
  return f;
}

}  // namespace

std::optional<FileFacts> file_facts(const std::string& path) {
  struct stat st;
  // stat follows links, so a dangling link fails here and gives nullopt; link_facts below uses
  // lstat and succeeds for it.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return facts_from(st);
}

std::optional<FileFacts> link_facts(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return facts_from(st);
}

// Order is home first, then rel: homes A, B and rels r1, r2 give A/r1, A/r2, B/r1, B/r2, minus
// those whose status cannot be read and exact repeats.
std::vector<std::string> session_roots(std::initializer_list<std::string_view> rels) {
  std::vector<std::string> roots;
  for (const std::string& home : home_list()) {
    for (std::string_view rel : rels) {
      std::string root = join_path(home, rel);
      // The status check follows links, so a root reached through a link is kept.
      if (!file_facts(root)) continue;
      if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
    }
  }
  return roots;
}

std::vector<ListedFile> list_session_files(const std::vector<std::string>& roots,
                                           std::initializer_list<std::string_view> exts,
                                           uint64_t now_ms, bool agent_running,
                                           bool once_per_canonical) {
  std::vector<ListedFile> files;
  std::unordered_set<std::string> seen;
  for (const std::string& root : roots) {
    for (const std::string& name : list_dir(root)) {
      std::string path = join_path(root, name);
      // Deduplication runs on every entry before the extension and status checks, so the first
      // name met for a canonical file decides whether that file is listed at all.
      if (once_per_canonical && !seen.insert(canonical_or_self(path)).second) continue;
      std::string ext = file_extension(name);
      if (std::find(exts.begin(), exts.end(), ext) == exts.end()) continue;
      auto f = file_facts(path);
      if (!f) continue;
      // With now at two days and mtime 0, the age is 172,800,000 ms, above kDayMs, so the file is
      // dropped unless agent_running, which disables age filtering entirely.
      if (age_ms(now_ms, f->mtime_ms) > kDayMs && !agent_running) continue;
      files.push_back(ListedFile{std::move(path), std::move(ext), f->mtime_ms, f->size, f->stamp});
    }
  }
  // Being stable, the sort keeps root order, then listing order, for files with equal mtime.
  std::stable_sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) {
    return a.mtime_ms > b.mtime_ms;
  });
  return files;
}

// A repeat ask in the same pass returns the entry without stat. last_version is static, so
// versions are counted across every KeptPerFile and never repeat from listing to listing.
const Listing& listed(KeptPerFile<Listing>::Pass& kept, const std::string& dir) {
  static std::atomic<uint64_t> last_version{0};
  auto [l, first] = kept.visit(dir);
  if (!first) return l;
  struct stat st {};
  // An unreadable directory resets the entry to a default Listing: no stamp, no entries, version
  // 0.
  if (::stat(dir.c_str(), &st) != 0) {
    l = Listing{};
    return l;
  }
  const FileStamp now = stamp_of(st);
  // An equal stamp is not enough. The old listing is reused only if stamp_settled accepts it, so a
  // listing taken just after a change is taken again on a later pass.
  if (l.stamp == now && stamp_settled(now, l.listed_at_ns)) return l;
  // fetch_add returns the previous count, so the first listing gets version 1, never the 0 of a
  // default Listing.
  l.version = last_version.fetch_add(1, std::memory_order_relaxed) + 1;
  l.stamp = now;
  l.listed_at_ns = wall_clock_ns();
  l.entries = list_dir_entries(dir);
  return l;
}

// The loop condition `pos <= size` lets a last line without '\n' be read. "a\n\n b \r\n" gives
// ["a", "b"], and empty text gives no lines. '\r' is trimmed, so CRLF files split cleanly.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    while (!line.empty() && ws(line.front())) line.remove_prefix(1);
    while (!line.empty() && ws(line.back())) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

namespace {
// Only '/' separates, so "dir/" yields an empty name.
std::string_view name_of(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
size_t extension_dot(std::string_view name) {
  size_t dot = name.rfind('.');
  // "a.tar.gz" splits at the last dot (stem "a.tar", extension "gz"). ".bashrc" has its dot at 0,
  // so it has no extension. ".." is excluded because its last dot is at 1. "a." gives stem "a" and
  // extension "".
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::string_view::npos;
  return dot;
}
}  // namespace

std::string file_stem(std::string_view path) {
  std::string_view name = name_of(path);
  size_t dot = extension_dot(name);
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string file_extension(std::string_view path) {
  std::string_view name = name_of(path);
  size_t dot = extension_dot(name);
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

uint64_t age_ms(uint64_t now_ms, uint64_t mtime_ms) { return sat_sub(now_ms, mtime_ms); }

std::string shape_text(std::string_view s) { return collapse_whitespace(s, kTextChars); }

std::optional<std::string> display_dir(std::string_view raw) {
  std::string c = clean_for_display(raw);
  if (c.empty()) return std::nullopt;
  return c;
}

std::optional<std::string> cleaned(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return clean_for_display(*s);
}

// Only the last line is compared, so A, B, A keeps all three lines.
void ActivityLog::add(std::string line) {
  if (!lines.empty() && lines.back() == line) return;
  lines.push_back(std::move(line));
  trim();
}

// append does not trim, so after a run of appends the caller calls trim to restore the 12-line
// bound.
void ActivityLog::append(std::string line) { lines.push_back(std::move(line)); }

void ActivityLog::trim() {
  // With 15 lines, the oldest 3 are erased and the newest 12 stay.
  if (lines.size() > kActivityLines)
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kActivityLines));
}

std::string tool_line(std::string_view name, std::string_view detail) {
  std::string out = "→ ";
  out += name;
  if (!detail.empty()) {
    out += ": ";
    out += detail;
  }
  return out;
}

// Empty output still produces a line, "← (ok)", so every answered call shows up.
std::string result_line(std::string_view text) {
  return text.empty() ? std::string("← (ok)") : "← " + std::string(text);
}

std::string message_line(std::string_view text) { return "› " + std::string(text); }

// Sorting happens after cleaning, and two raw names that clean to the same text stay separate
// entries. {a:2, b:5, c:2} gives b(5), a(2), c(2).
std::vector<ToolCount> top_tools(const std::map<std::string, uint32_t>& counts) {
  constexpr size_t kMaxToolCounts = 8;
  std::vector<ToolCount> out;
  out.reserve(counts.size());
  for (const auto& [name, n] : counts) out.push_back({clean_for_display(name), n});
  std::stable_sort(out.begin(), out.end(), [](const ToolCount& a, const ToolCount& b) {
    return a.count != b.count ? a.count > b.count : a.name < b.name;
  });
  if (out.size() > kMaxToolCounts) out.resize(kMaxToolCounts);
  return out;
}

std::string sha256_hex(std::string_view text) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  // Each byte gives two digits, high nibble first, so the 32-byte digest becomes 64 characters.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (uint8_t b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

uint32_t count_unanswered(const std::set<std::string>& recorded,
                          const std::set<std::string>& answered) {
  uint32_t n = 0;
  // Only recorded ids count: recorded {x, y} with answered {y, z} gives 1.
  for (const std::string& id : recorded)
    if (!answered.count(id)) n = sat_add32(n, 1);
  return n;
}

// recent_activity is appended to, not replaced, so `s` should arrive with an empty list.
void SessionTexts::fill(SessionSummary& s) const {
  s.last_task = cleaned(last_task());
  s.last_tool = cleaned(last_tool);
  s.current_tool = cleaned(current_tool);
  s.model = cleaned(model);
  for (const std::string& line : activity.lines) s.recent_activity.push_back(clean_for_display(line));
  s.tokens_input = input;
  s.tokens_output = output;
  s.tokens_total = sat_add(input, output);
}

// Groups are keyed by the exact cwd text, with no path normalisation. Sorting by uptime ascending
// puts the youngest process first, and equal uptimes keep the order of `agents`.
AgentGroups group_agents(const std::vector<AgentView>& agents,
                         std::initializer_list<std::string_view> labels) {
  AgentGroups groups;
  for (const AgentView& a : agents) {
    if (std::find(labels.begin(), labels.end(), a.label) == labels.end()) continue;
    groups[a.cwd].push_back({a.pid, a.uptime_sec});
  }
  for (auto& [cwd, slots] : groups)
    std::stable_sort(slots.begin(), slots.end(), [](const AgentSlot& x, const AgentSlot& y) {
      return x.uptime_sec < y.uptime_sec;
    });
  return groups;
}

// used_ counts how many pids each cwd has handed out. For a group [p1, p2] the calls give p1, then
// p2, then nullopt. groups_ is a reference, so the AgentGroups must outlive this object.
std::optional<uint32_t> DirectoryTies::next(const std::optional<std::string>& cwd) {
  if (!cwd) return std::nullopt;
  auto g = groups_.find(*cwd);
  if (g == groups_.end()) return std::nullopt;
  size_t& k = used_[*cwd];
  if (k >= g->second.size()) return std::nullopt;
  return g->second[k++].pid;
}

// Under 30 s, busy wins even with pending calls. At 45 s, 2 pending calls give spawning and 0 give
// active. At 400 s with none pending, the result is idle.
AgentStatus recency_first_status(uint64_t age, uint32_t pending_calls) {
  if (age < kBusyMs) return AgentStatus::busy;
  if (pending_calls > 0) return AgentStatus::spawning;
  if (age < kActiveMs) return AgentStatus::active;
  return AgentStatus::idle;
}

// The test is >=, so exactly kDayMs old already counts as stale.
AgentStatus untied_status(bool finished, uint64_t age) {
  if (finished) return AgentStatus::completed;
  return age >= kDayMs ? AgentStatus::stale : AgentStatus::waiting;
}

SessionSummary file_summary(std::string_view path, uint64_t mtime_ms, uint64_t size,
                            uint64_t now_ms) {
  SessionSummary s;
  set_file_facts(s, path, mtime_ms, size, now_ms);
  return s;
}

void set_file_facts(SessionSummary& s, std::string_view path, uint64_t mtime_ms, uint64_t size,
                    uint64_t now_ms) {
  s.id = clean_for_display(file_stem(path));
  s.file = lossy_utf8(path);
  s.size_bytes = size;
  s.mtime_ms = mtime_ms;
  s.age_ms = age_ms(now_ms, mtime_ms);
}

// In-flight tasks override recency, and in-flight tools keep the status busy at any age: 10
// minutes old with one tool running is still busy.
AgentStatus tied_status(uint64_t age, uint32_t in_flight_tasks, uint32_t in_flight_tools) {
  if (in_flight_tasks > 0) return AgentStatus::spawning;
  if (age < kBusyMs) return AgentStatus::busy;
  if (in_flight_tools > 0) return AgentStatus::busy;
  if (age < kActiveMs) return AgentStatus::active;
  return AgentStatus::idle;
}

// Whitespace is collapsed first, then the text is cleaned, then cut, so the kTextChars limit
// applies to the text as displayed.
std::string recent_task_text(std::string_view raw_task) {
  return first_chars(clean_for_display(collapse_whitespace(raw_task)), kTextChars);
}

RecentTask recent_task(const SessionSummary& s, std::string_view raw_task) {
  return recent_task_as_is(s, recent_task_text(raw_task));
}

// project, project_short and status are copied from `s`, so its status must be set before this
// call.
RecentTask recent_task_as_is(const SessionSummary& s, std::string task) {
  RecentTask t;
  t.project = s.project;
  t.project_short = s.project_short;
  t.task = std::move(task);
  t.mtime_ms = s.mtime_ms;
  t.status = s.status;
  return t;
}

// Cutting after the sort keeps the newest 20 recent tasks. The counts are zeroed before
// recounting, so calling finish_block again gives the same counts.
void finish_block(SessionsBlock& block, bool cut_recent_tasks) {
  sort_newest_first(block.sessions);
  sort_newest_first(block.recent_tasks);
  if (cut_recent_tasks && block.recent_tasks.size() > 20) block.recent_tasks.resize(20);
  block.active = block.busy = block.waiting = block.completed = 0;
  for (const SessionSummary& s : block.sessions) count_session_status(block, s.status);
}

// try_emplace never overwrites, so the first session stored for a pid wins and callers must store
// in order of preference.
void store_by_pid(SessionsBlock& block, uint32_t pid, const SessionSummary& s) {
  block.by_pid.try_emplace(pid, s);
}

namespace json {

// A non-object `obj` and a missing key both give nullopt.
std::optional<element> member(element obj, std::string_view key) {
  simdjson::dom::object o;
  if (obj.get(o) != simdjson::SUCCESS) return std::nullopt;
  element v;
  if (o.at_key(key).get(v) != simdjson::SUCCESS) return std::nullopt;
  return v;
}

std::optional<element> object_member(element obj, std::string_view key) {
  auto v = member(obj, key);
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

std::optional<std::string_view> string_member(element obj, std::string_view key) {
  auto v = member(obj, key);
  std::string_view s;
  if (!v || v->get(s) != simdjson::SUCCESS) return std::nullopt;
  return s;
}

// is_uint64 rejects negative and fractional numbers: -1 and 3.5 both give nullopt.
std::optional<uint64_t> count_member(element obj, std::string_view key) {
  auto v = member(obj, key);
  if (!v) return std::nullopt;
  if (v->is_uint64()) {
    uint64_t u;
    if (v->get(u) == simdjson::SUCCESS) return u;
  }
  return std::nullopt;
}

// A key present with the wrong type falls through to the next key. A result of 0 cannot be told
// apart from a member whose value is 0.
uint64_t first_count(element obj, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys)
    if (auto c = count_member(obj, k)) return *c;
  return 0;
}

std::optional<std::string_view> first_string(element obj,
                                             std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys)
    if (auto s = string_member(obj, k)) return s;
  return std::nullopt;
}

// An array element that is not an object, or lacks a string "text", is skipped. Any other type
// gives "". The returned view points into the parser's document, so it is valid only until that
// parser parses again.
std::string_view content_text(element value) {
  std::string_view s;
  if (value.get(s) == simdjson::SUCCESS) return s;
  simdjson::dom::array arr;
  if (value.get(arr) != simdjson::SUCCESS) return {};
  for (element e : arr)
    if (auto t = string_member(e, "text")) return *t;
  return {};
}

// Only `max` bytes are read, so a larger file is cut and fails to parse. A root that is not an
// object also gives nullopt.
std::optional<element> object_document(const std::string& path, size_t max,
                                       simdjson::dom::parser& parser) {
  const std::string text = read_prefix(path, max);
  element root;
  if (parse_json(parser, text, root) != simdjson::SUCCESS || !root.is_object()) return std::nullopt;
  return root;
}

}  // namespace json

}  // namespace korvo::reader
