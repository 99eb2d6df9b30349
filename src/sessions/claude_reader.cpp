// Claude session reader: project roots under every home, the cwd encoding Claude Code uses
// for its project directories, tying processes to transcripts, and the session summaries.
#include "sessions/claude_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <simdjson.h>
#include <unordered_map>
#include <unordered_set>

#include "pricing/price_table.hpp"
#include "sessions/claude_blocks.hpp"
#include "sessions/homes.hpp"
#include "sessions/json_repair.hpp"
#include "sessions/reader_util.hpp"
#include "sessions/transcript.hpp"
#include "util/format.hpp"
#include "util/fs.hpp"
#include "util/saturating.hpp"
#include "util/utf8.hpp"

namespace korvo {

namespace {

constexpr uint64_t kDayMs = 86'400'000;
constexpr uint64_t kBlockDaysMs = 8 * kDayMs;
constexpr uint64_t kBusyMs = 30'000;
constexpr uint64_t kActiveMs = 300'000;
constexpr size_t kTaskChars = 120;
constexpr size_t kMaxRecentTasks = 20;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct Candidate {
  std::string path;  // as found under the home
  std::string canonical;
  std::string name;
  std::string session;  // the name without ".jsonl"
  bool present = false;  // its status could be read in this pass
  uint64_t mtime_ms = 0;
  uint64_t size = 0;
  uint64_t inode = 0;
};

// The transcripts of one directory as made from its listing, kept while the listing is;
// only their status is read again on every pass.
struct TranscriptDir {
  uint64_t listing = 0;  // version of the listing they were made from
  std::string canonical;
  std::vector<Candidate> files;
  std::unordered_set<std::string> subdirs;  // names of other entries that may be directories
};

std::optional<std::string> cleaned(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return clean_for_display(*s);
}

double session_cost(const TranscriptDigest& d) {
  const PriceTable& table = price_table();
  double cost = 0.0;
  for (const auto& [model, u] : d.model_usage) {
    if (is_local_model(model)) continue;
    auto price = lookup_price(table, model);
    if (!price) continue;
    cost += usage_cost(*price, u.input, u.output, u.cache_read, u.cache_write, u.cache_write_1h);
  }
  return cost;
}

struct Pass {
  uint64_t now_ms;
  bool tied_only;
  uint64_t budget = kTranscriptPassBudget;
  TranscriptCacheLock& cache;
  // Both name strings of the kept directories, which outlive the pass.
  std::unordered_set<std::string_view> processed;
  std::unordered_set<std::string_view> beside_subagents;  // paths listed this pass
  reader::KeptPerFile<reader::Listing>::Pass& listings;
  reader::KeptPerFile<TranscriptDir>::Pass& dirs;
  std::map<std::string, std::vector<std::pair<uint32_t, uint64_t>>> agents_by_dir;  // name -> (pid, uptime)
  SessionsBlock block;
  std::vector<std::pair<size_t, const std::string*>> tasks;  // session index, recent-task text
  // Transcripts whose usage counts toward the five-hour blocks, with their versions.
  std::vector<std::string> block_files;
  std::vector<uint64_t> block_versions;
  bool blocks = true;
};

// The usage events of the transcripts of the last pass, merged in time order; merged again
// only when one of them changed.
struct BlockEvents {
  std::vector<std::string> files;
  std::vector<uint64_t> versions;
  std::vector<UsageEvent> merged;
};
std::mutex g_block_mutex;
BlockEvents g_block_events;

void count_for_blocks(Pass& pass, const Candidate& c, uint64_t version) {
  if (sat_sub(pass.now_ms, c.mtime_ms) >= kBlockDaysMs) return;
  pass.block_files.push_back(c.canonical);
  pass.block_versions.push_back(version);
}

// The *.jsonl entries of `dir` (whose canonical form is `canonical_dir`), in listing order,
// each with this pass's status; those whose status cannot be read are not `present`.
const TranscriptDir& list_transcripts(Pass& pass, const std::string& dir, const std::string& canonical_dir) {
  const reader::Listing& listing = reader::listed(pass.listings, dir);
  TranscriptDir& d = pass.dirs.at(dir);
  if (d.listing != listing.version || d.canonical != canonical_dir) {
    d = TranscriptDir{listing.version, canonical_dir, {}, {}};
    d.files.reserve(listing.entries.size());
    for (const DirEntry& e : listing.entries) {
      const std::string& name = e.name;
      if (name.size() <= 6 || name.compare(name.size() - 6, 6, ".jsonl") != 0) {
        if (!e.is_regular) d.subdirs.insert(name);
        continue;
      }
      Candidate c;
      c.path = join_path(dir, name);
      // A file that is no link lies where its directory does.
      c.canonical = e.is_regular ? join_path(canonical_dir, name) : canonical_or_self(c.path);
      c.name = name;
      c.session = name.substr(0, name.size() - 6);
      d.files.push_back(std::move(c));
    }
  }
  // Each status is looked up from the directory itself, not along the whole path again.
  const int dfd = d.files.empty() ? -1 : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (Candidate& c : d.files) {
    struct stat st {};
    c.present = (dfd >= 0 ? ::fstatat(dfd, c.name.c_str(), &st, 0) : ::stat(c.path.c_str(), &st)) == 0;
    if (!c.present) continue;
    c.mtime_ms = mtime_ms_of(st);
    c.size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
    c.inode = static_cast<uint64_t>(st.st_ino);
  }
  if (dfd >= 0) ::close(dfd);
  return d;
}

bool is_subagent_file_name(std::string_view name) { return name.starts_with("agent-"); }

// The session a sub-agent transcript written beside its parent belongs to, from the
// "sessionId" of its first line. Learnt once per file: an entry is read again only while
// its first line is not complete and the file grows, or when the file is replaced; it is
// dropped once the file is no longer listed.
struct ParentEntry {
  uint64_t inode = 0;
  uint64_t size = 0;
  std::optional<std::string> session;
};
std::mutex g_parent_mutex;
std::unordered_map<std::string, ParentEntry> g_parents;
constexpr size_t kFirstLineMax = 1u << 20;

std::optional<std::string> subagent_parent(const Candidate& c) {
  {
    std::lock_guard lock(g_parent_mutex);
    auto it = g_parents.find(c.path);
    if (it != g_parents.end() && it->second.inode == c.inode &&
        (it->second.session || it->second.size >= c.size))
      return it->second.session;
  }
  std::optional<std::string> session;
  FirstLine first = read_first_line(c.path, kFirstLineMax);
  if (first.complete) {
    simdjson::dom::parser parser;
    simdjson::dom::element line;
    std::string_view id;
    if (parse_json(parser, first.line, line) == simdjson::SUCCESS &&
        !line["sessionId"].get_string().get(id) && !id.empty())
      session = std::string(id);
  }
  std::lock_guard lock(g_parent_mutex);
  g_parents[c.path] = ParentEntry{c.inode, c.size, session};
  return session;
}

// Drops what was learnt of sub-agent transcripts no longer listed beside their parents.
void forget_parents_but(const std::unordered_set<std::string_view>& listed) {
  std::lock_guard lock(g_parent_mutex);
  std::erase_if(g_parents, [&](const auto& kv) { return !listed.count(kv.first); });
}

void merge_usage(TranscriptDigest& into, const TranscriptFacts& from) {
  into.tokens_input = sat_add(into.tokens_input, from.tokens_input);
  into.tokens_output = sat_add(into.tokens_output, from.tokens_output);
  into.tokens_cache_read = sat_add(into.tokens_cache_read, from.tokens_cache_read);
  into.tokens_cache_write = sat_add(into.tokens_cache_write, from.tokens_cache_write);
  into.tokens_cache_write_1h = sat_add(into.tokens_cache_write_1h, from.tokens_cache_write_1h);
  for (const auto& [model, u] : from.model_usage) {
    ModelUsage& m = into.model_usage[model];
    m.input = sat_add(m.input, u.input);
    m.output = sat_add(m.output, u.output);
    m.cache_read = sat_add(m.cache_read, u.cache_read);
    m.cache_write = sat_add(m.cache_write, u.cache_write);
    m.cache_write_1h = sat_add(m.cache_write_1h, u.cache_write_1h);
  }
}

// The sub-agent transcripts of one project directory: since Claude Code 2.1 under
// <session id>/subagents/, before that beside the main transcripts. Their usage is the
// parent session's.
class SubagentFiles {
 public:
  SubagentFiles(std::string dir, std::vector<const Candidate*> beside,
                const std::unordered_set<std::string>& subdirs)
      : dir_(std::move(dir)), beside_(std::move(beside)), subdirs_(subdirs) {}

  // The sub-agent transcripts of `session` that no other session of the pass has taken.
  std::vector<const Candidate*> of(Pass& pass, const std::string& session) {
    std::vector<const Candidate*> files;
    // Only a session with a directory of its own can have one under it.
    if (subdirs_.count(session)) {
      const std::string sub = join_path(join_path(dir_, session), "subagents");
      for (const Candidate& c : list_transcripts(pass, sub, canonical_or_self(sub)).files)
        if (c.present) files.push_back(&c);
    }
    if (!beside_.empty()) {
      if (!by_parent_) {
        by_parent_.emplace();
        for (const Candidate* c : beside_)
          if (auto parent = subagent_parent(*c)) (*by_parent_)[*parent].push_back(c);
      }
      if (auto it = by_parent_->find(session); it != by_parent_->end())
        files.insert(files.end(), it->second.begin(), it->second.end());
    }
    std::erase_if(files, [&](const Candidate* c) { return !pass.processed.insert(c->canonical).second; });
    return files;
  }

 private:
  std::string dir_;
  std::vector<const Candidate*> beside_;
  const std::unordered_set<std::string>& subdirs_;
  // Filled on first use: a directory without a live or recent session reads no heads.
  std::optional<std::unordered_map<std::string, std::vector<const Candidate*>>> by_parent_;
};

// What a session shows apart from its file, age, tie and status, with what its status
// needs: made once per change of its transcript or its sub-agents' transcripts.
struct Shown {
  std::vector<uint64_t> versions;  // of the transcript and its sub-agents', in reading order
  std::string listed_as;           // the path `base` names
  SessionSummary base;
  uint32_t in_flight_tools = 0;
  std::optional<std::string> task;  // the recent-task text
  std::optional<std::string> cwd;   // the working directory the transcript's lines carry
};
reader::KeptPerFile<Shown> g_shown;
reader::KeptPerFile<reader::Listing> g_listings;
reader::KeptPerFile<TranscriptDir> g_dirs;

void fill_shown(Shown& sh, const TranscriptDigest& d) {
  SessionSummary s;
  s.stop_reason = d.stop_reason;
  s.last_task = cleaned(d.last_task);
  s.last_tool = cleaned(d.last_tool);
  s.current_tool = cleaned(d.current_tool);
  s.in_flight_tasks = d.in_flight_tasks;
  for (const std::string& label : d.in_flight_subagents) s.in_flight_subagents.push_back(clean_for_display(label));
  for (const std::string& line : d.recent_activity) s.recent_activity.push_back(clean_for_display(line));
  s.tokens_input = d.tokens_input;
  s.tokens_output = d.tokens_output;
  s.tokens_total = sat_add(d.tokens_input, d.tokens_output);
  s.tokens_cache_read = d.tokens_cache_read;
  s.tokens_cache_write = d.tokens_cache_write;
  s.tokens_cache_write_1h = d.tokens_cache_write_1h;
  s.cost_usd = session_cost(d);
  s.model = cleaned(d.model);
  s.context_used = d.context_used;
  s.session_started_ms = d.session_started_ms;
  s.tool_counts = reader::top_tools(d.tool_counts);
  s.turn = d.turn;
  s.turn.call = clean_for_display(s.turn.call);
  sh.base = std::move(s);
  sh.in_flight_tools = d.in_flight_tools;
  sh.cwd = d.cwd;
  sh.task.reset();
  if (d.last_task) sh.task = first_chars(clean_for_display(collapse_whitespace(*d.last_task)), kTaskChars);
}

// An absolute cwd without ".." components, cleaned for display; nothing otherwise.
std::optional<std::string> project_of_cwd(const std::optional<std::string>& cwd) {
  if (!cwd || cwd->empty()) return std::nullopt;
  const std::string path = lossy_utf8(*cwd);
  const bool absolute = path[0] == '/' || (path.size() >= 3 && is_ascii_letter(path[0]) &&
                                           path[1] == ':' && (path[2] == '\\' || path[2] == '/'));
  if (!absolute) return std::nullopt;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (std::string_view(path).substr(start, i - start) == "..") return std::nullopt;
      start = i + 1;
    }
  }
  std::string trimmed = path;
  while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
  return clean_for_display(trimmed);
}

AgentStatus decide_status(bool tied, uint64_t age_ms, const Shown& sh) {
  const SessionSummary& s = sh.base;
  if (tied) {
    if (s.in_flight_tasks > 0) return AgentStatus::spawning;
    if (age_ms < kBusyMs) return AgentStatus::busy;
    if (sh.in_flight_tools > 0) return AgentStatus::busy;
    if (age_ms < kActiveMs) return AgentStatus::active;
    return AgentStatus::idle;
  }
  if (s.stop_reason == "end_turn" || s.stop_reason == "stop_sequence") return AgentStatus::completed;
  return AgentStatus::waiting;
}

// `canonical`: the canonical form of the project directory.
void scan_project(Pass& pass, reader::KeptPerFile<Shown>::Pass& shown, const std::string& root,
                  const std::string& dir_name, const std::string& canonical) {
  const std::string dir = join_path(root, dir_name);
  const std::string project = clean_for_display(decode_claude_project(lossy_utf8(dir_name)));
  const std::string short_name = project_short(project);

  // Sub-agent transcripts written beside the main ones (before Claude Code 2.1) are never
  // sessions of their own: while one runs it is the newest file and would take the tie.
  const TranscriptDir& listed = list_transcripts(pass, dir, canonical);
  std::vector<const Candidate*> files, beside_subagents;
  for (const Candidate& c : listed.files) {
    if (!c.present) continue;
    (is_subagent_file_name(c.name) ? beside_subagents : files).push_back(&c);
  }
  for (const Candidate* c : beside_subagents) pass.beside_subagents.insert(c->path);
  SubagentFiles subagents(dir, std::move(beside_subagents), listed.subdirs);

  const Candidate* newest = nullptr;
  for (const Candidate* c : files)
    if (c->mtime_ms != 0 && (!newest || c->mtime_ms > newest->mtime_ms)) newest = c;

  // The k-th youngest process in this directory is taken to write the k-th newest file.
  std::unordered_map<const Candidate*, uint32_t> ties;
  if (auto it = pass.agents_by_dir.find(dir_name); it != pass.agents_by_dir.end() && !files.empty()) {
    std::vector<const Candidate*> by_age = files;
    std::stable_sort(by_age.begin(), by_age.end(),
                     [](const Candidate* a, const Candidate* b) { return a->mtime_ms > b->mtime_ms; });
    size_t n = std::min(by_age.size(), it->second.size());
    for (size_t k = 0; k < n; ++k) ties.emplace(by_age[k], it->second[k].first);
  }

  std::vector<uint64_t> versions;
  for (const Candidate* file : files) {
    const Candidate& c = *file;
    uint64_t age_ms = sat_sub(pass.now_ms, c.mtime_ms);
    auto tie = ties.find(file);
    bool tied = tie != ties.end();
    if (!tied && (age_ms >= kDayMs || pass.tied_only)) continue;
    if (!pass.processed.insert(c.canonical).second) continue;

    std::vector<const Candidate*> subs = subagents.of(pass, c.session);
    versions.clear();
    versions.push_back(pass.cache.refresh(c.canonical, c.mtime_ms, c.size, c.inode, pass.budget));
    count_for_blocks(pass, c, versions.back());
    for (const Candidate* sub : subs) {
      versions.push_back(pass.cache.refresh(sub->canonical, sub->mtime_ms, sub->size, sub->inode, pass.budget));
      count_for_blocks(pass, *sub, versions.back());
    }
    Shown& sh = shown.at(c.canonical);
    if (sh.versions != versions) {
      TranscriptDigest d = pass.cache.digest(c.canonical);
      for (const Candidate* sub : subs) merge_usage(d, pass.cache.digest(sub->canonical));
      fill_shown(sh, d);
      sh.versions = versions;
      sh.listed_as.clear();
    }
    AgentStatus status = decide_status(tied, age_ms, sh);

    if (sh.listed_as != c.path) {
      sh.base.id = clean_for_display(lossy_utf8(c.session));
      // The directory name cannot tell a "-" in a name from a "/" ("ml-pipeline" would read
      // as "ml/pipeline"): the cwd the lines carry says it when there is one.
      if (std::optional<std::string> cwd = project_of_cwd(sh.cwd)) {
        sh.base.project = *cwd;
        sh.base.project_short = project_short(*cwd);
      } else {
        sh.base.project = project;
        sh.base.project_short = short_name;
      }
      sh.base.file = lossy_utf8(c.path);
      sh.listed_as = c.path;
    }

    SessionSummary s = sh.base;
    s.size_bytes = c.size;
    s.mtime_ms = c.mtime_ms;
    s.age_ms = age_ms;
    s.status = status;
    s.turn.files_mtime_ms = c.mtime_ms;
    for (const Candidate* sub : subs) s.turn.files_mtime_ms = std::max(s.turn.files_mtime_ms, sub->mtime_ms);
    if (tied) s.live_pid = tie->second;
    s.is_most_recent = file == newest;

    if (tied) pass.block.by_pid.try_emplace(tie->second, s);
    if (age_ms < kDayMs && sh.task) pass.tasks.emplace_back(pass.block.sessions.size(), &*sh.task);
    pass.block.sessions.push_back(std::move(s));
  }

  // Older transcripts of the last eight days are no sessions, but their usage counts
  // toward the blocks: read once, then only their growth.
  if (!pass.blocks) return;
  for (const Candidate* file : files) {
    const Candidate& c = *file;
    if (sat_sub(pass.now_ms, c.mtime_ms) >= kBlockDaysMs || pass.processed.count(c.canonical)) continue;
    pass.processed.insert(c.canonical);
    std::vector<const Candidate*> subs = subagents.of(pass, c.session);
    count_for_blocks(pass, c, pass.cache.refresh(c.canonical, c.mtime_ms, c.size, c.inode, pass.budget));
    for (const Candidate* sub : subs)
      count_for_blocks(pass, *sub, pass.cache.refresh(sub->canonical, sub->mtime_ms, sub->size, sub->inode, pass.budget));
  }
}

// The blocks over the usage events of every transcript the pass counted.
void fill_blocks(Pass& pass) {
  std::lock_guard lock(g_block_mutex);
  BlockEvents& kept = g_block_events;
  if (kept.files != pass.block_files || kept.versions != pass.block_versions) {
    kept.files = std::move(pass.block_files);
    kept.versions = std::move(pass.block_versions);
    kept.merged.clear();
    for (const std::string& file : kept.files) {
      if (const std::vector<UsageEvent>* events = pass.cache.events(file))
        kept.merged.insert(kept.merged.end(), events->begin(), events->end());
    }
    std::stable_sort(kept.merged.begin(), kept.merged.end(),
                     [](const UsageEvent& a, const UsageEvent& b) { return a.ms < b.ms; });
  }
  fill_claude_blocks(kept.merged, static_cast<int64_t>(pass.now_ms), pass.block.plan);
}

}  // namespace

std::string encode_claude_project(std::string_view cwd) {
  std::string_view trimmed = cwd;
  const std::string_view seps = path_separators(cwd);
  while (!trimmed.empty() && seps.find(trimmed.back()) != std::string_view::npos) trimmed.remove_suffix(1);
  if (trimmed.empty()) trimmed = cwd;
  std::string out;
  if (trimmed.size() >= 2 && is_ascii_letter(trimmed[0]) && trimmed[1] == ':') {
    std::string rest(trimmed.substr(2));
    std::replace(rest.begin(), rest.end(), '/', '-');
    std::replace(rest.begin(), rest.end(), '\\', '-');
    if (!rest.empty() && rest.front() == '-') rest.erase(0, 1);
    out.push_back(trimmed[0]);
    out += "--";
    out += rest;
    return out;
  }
  out.assign(trimmed);
  std::replace(out.begin(), out.end(), '/', '-');
  return out;
}

namespace {

struct Root {
  std::string path;       // the first spelling met
  std::string canonical;
};

std::vector<Root> project_roots() {
  const std::vector<std::string> homes = home_list();
  std::vector<std::string> candidates;
  for (const std::string& home : homes) candidates.push_back(join_path(home, ".claude/projects"));
  for (const std::string& home : homes)
    candidates.push_back(join_path(home, ".config/claude/projects"));
  if (const char* dirs = std::getenv("CLAUDE_CONFIG_DIR")) {
    std::string_view rest(dirs);
    while (true) {
      size_t comma = rest.find(',');
      std::string_view piece = trim_unicode_space(rest.substr(0, comma));
      if (!piece.empty()) candidates.push_back(join_path(std::string(piece), "projects"));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // The same directory reached twice (a configured directory that is ~/.claude, a link)
  // is scanned once, under the first spelling met.
  std::vector<Root> roots;
  std::unordered_set<std::string> seen;
  for (std::string& root : candidates) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) continue;
    std::string canonical = canonical_or_self(root);
    if (!seen.insert(canonical).second) continue;
    roots.push_back(Root{std::move(root), std::move(canonical)});
  }
  return roots;
}

}  // namespace

std::vector<std::string> claude_project_roots() {
  std::vector<std::string> paths;
  for (Root& r : project_roots()) paths.push_back(std::move(r.path));
  return paths;
}

std::string encode_claude_code_project(std::string_view cwd) {
  std::string_view trimmed = cwd;
  const std::string_view seps = path_separators(cwd);
  while (!trimmed.empty() && seps.find(trimmed.back()) != std::string_view::npos) trimmed.remove_suffix(1);
  if (trimmed.empty()) trimmed = cwd;
  std::string out;
  out.reserve(trimmed.size());
  for (size_t i = 0; i < trimmed.size();) {
    const char c = trimmed[i];
    if (is_ascii_letter(c) || (c >= '0' && c <= '9')) {
      out.push_back(c);
      ++i;
      continue;
    }
    const char32_t cp = decode_utf8(trimmed, i);
    out.append(cp > 0xFFFF ? 2 : 1, '-');
  }
  return out;
}

std::string decode_claude_project(std::string_view name) {
  std::string out;
  if (name.size() >= 3 && is_ascii_letter(name[0]) && name[1] == '-' && name[2] == '-') {
    out.push_back(name[0]);
    out += ":\\";
    std::string rest(name.substr(3));
    std::replace(rest.begin(), rest.end(), '-', '\\');
    out += rest;
  } else if (!name.empty() && name[0] == '-') {
    out = "/";
    std::string rest(name.substr(1));
    std::replace(rest.begin(), rest.end(), '-', '/');
    out += rest;
  } else {
    out.assign(name);
  }
  // A ".." component could make the shown project point outside where it came from.
  size_t start = 0;
  for (size_t i = 0; i <= out.size(); ++i) {
    if (i == out.size() || out[i] == '/' || out[i] == '\\') {
      if (std::string_view(out).substr(start, i - start) == "..") return "";
      start = i + 1;
    }
  }
  return out;
}

SessionsBlock read_claude_sessions(const std::vector<AgentView>& agents, uint64_t now_ms,
                                   uint64_t read_budget, bool tied_only) {
  std::vector<Root> roots = project_roots();

  TranscriptCacheLock cache;
  reader::KeptPerFile<Shown>::Pass shown(g_shown);
  reader::KeptPerFile<reader::Listing>::Pass listings(g_listings);
  reader::KeptPerFile<TranscriptDir>::Pass dirs(g_dirs);
  Pass pass{now_ms,   tied_only, read_budget, cache, {}, {}, listings, dirs, {}, {}, {}, {}, {},
            !tied_only && usage_events_kept()};
  // About as many sessions as the last pass showed; growing the vector moves them all.
  pass.block.sessions.reserve(shown.size() + 16);
  if (roots.empty()) {
    cache.prune({});
    forget_parents_but(pass.beside_subagents);
    return {};
  }

  // Filed under the slash-only name and under the name Claude Code writes; they differ only
  // when the cwd holds characters such as ".", "_" or a space.
  for (const AgentView& a : agents) {
    if (!is_claude_label(a.label) || a.cwd.empty()) continue;
    std::string plain = encode_claude_project(a.cwd);
    std::string native = encode_claude_code_project(a.cwd);
    pass.agents_by_dir[plain].emplace_back(a.pid, a.uptime_sec);
    if (native != plain) pass.agents_by_dir[native].emplace_back(a.pid, a.uptime_sec);
  }
  for (auto& [name, list] : pass.agents_by_dir)
    std::stable_sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.second < y.second; });

  for (const Root& root : roots) {
    for (const DirEntry& e : reader::listed(listings, root.path).entries) {
      // A directory that is no link lies where the root does: one resolution per root.
      std::string canonical;
      if (e.is_dir) {
        canonical = join_path(root.canonical, e.name);
      } else {
        struct stat st {};
        const std::string dir = join_path(root.path, e.name);
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        canonical = canonical_or_self(dir);
      }
      scan_project(pass, shown, root.path, e.name, canonical);
    }
  }

  if (pass.blocks) fill_blocks(pass);
  cache.prune(pass.processed);
  forget_parents_but(pass.beside_subagents);

  SessionsBlock& b = pass.block;
  // Recent tasks are made for the newest sessions only, not for every session and then cut.
  std::stable_sort(pass.tasks.begin(), pass.tasks.end(), [&](const auto& x, const auto& y) {
    return b.sessions[x.first].mtime_ms > b.sessions[y.first].mtime_ms;
  });
  if (pass.tasks.size() > kMaxRecentTasks) pass.tasks.resize(kMaxRecentTasks);
  for (const auto& [i, task] : pass.tasks) {
    const SessionSummary& s = b.sessions[i];
    b.recent_tasks.push_back(RecentTask{s.project, s.project_short, *task, s.mtime_ms, s.status});
  }
  sort_newest_first(b.sessions);
  for (const SessionSummary& s : b.sessions) {
    switch (s.status) {
      case AgentStatus::busy:
      case AgentStatus::spawning: b.busy = sat_add32(b.busy, 1); [[fallthrough]];
      case AgentStatus::active:
      case AgentStatus::idle: b.active = sat_add32(b.active, 1); break;
      case AgentStatus::waiting: b.waiting = sat_add32(b.waiting, 1); break;
      case AgentStatus::completed: b.completed = sat_add32(b.completed, 1); break;
      case AgentStatus::stale: break;
    }
  }
  return std::move(pass.block);
}

}  // namespace korvo
