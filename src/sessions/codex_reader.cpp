// Codex rollout reader. A rollout names its working directory in its first line and grows
// at its end; only its last 256 KiB are interpreted. What a rollout told is kept per file
// while the file stays the same (its working directory, the facts of the lines in its last
// 256 KiB, the model and token totals in force before them, and what they add up to), so a
// pass over an unchanged rollout opens nothing and a grown one is read from where the last
// read ended.
#include "sessions/codex_reader.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "sessions/limit_text.hpp"
#include "sessions/reader_util.hpp"
#include "sessions/transcript.hpp"
#include "util/format.hpp"
#include "util/saturating.hpp"
#include "util/utf8.hpp"

namespace korvo {

namespace {

using namespace reader;
using simdjson::dom::element;

constexpr size_t kHeadBytes = 4096;
// Real first lines carry the base instructions: 20-30 KB.
constexpr size_t kFirstLineMax = 1u << 20;
constexpr int kMaxDepth = 5;
constexpr uint64_t kPlanMs = 7 * 86'400'000ull;
// Bytes remembered before the end of what was read: a rollout emptied and written again
// longer keeps its inode and looks grown, and these bytes differing tell it apart.
constexpr size_t kCheckBytes = 32;

struct Rollout {
  std::string path;       // as found under the home
  std::string canonical;  // used for reading and as the cache key
  uint64_t mtime_ms = 0;
  uint64_t size = 0;
  FileStamp stamp;
  bool archived = false;  // moved out of sessions/ by Codex: listed, never tied
  std::optional<std::string> cwd;
};

struct Counts {
  uint64_t input = 0, output = 0, cached = 0;
};

// The running token totals of a rollout's latest token count.
struct Totals {
  uint64_t input = 0, output = 0, cached = 0, context = 0;
};

// What one line of a rollout says, kept for the lines of the last 256 KiB so each line is
// parsed once however many passes it stays in that window.
struct LineFacts {
  enum class Kind : uint8_t {
    other, finished, user, assistant, call, result, task_started, task_complete, limit, login
  };
  uint64_t start = 0;  // the line's offset in the file
  Kind kind = Kind::other;
  bool task = false;              // a call that starts a sub-agent
  std::string text;               // message text, or the call's or result's detail, shaped
  std::string name;               // the call's tool name
  std::optional<std::string> id;  // the call id recorded or answered
  std::optional<Counts> totals;   // running totals of a token count
  std::optional<uint64_t> context;
  std::optional<Counts> usage;  // a response's own usage, added to the totals
  std::optional<std::string> model;
  uint64_t at_ms = 0;                      // the line's timestamp
  std::optional<uint64_t> resets_at_ms;    // of a usage-limit error
  std::optional<CodexPlan> limits;  // the plan's rate-limit windows of a token count

  bool says_something() const {
    return kind != Kind::other || totals || context || usage || model || limits;
  }
};

// The model and totals in force at `known_to` (a line start): what a pass whose tail names
// neither falls back on.
struct Remembered {
  uint64_t known_to = 0;
  std::optional<std::string> model;
  std::optional<Totals> totals;
  std::optional<CodexPlan> limits;
};

struct TailDigest : SessionTexts {
  uint64_t cached = 0, context = 0;
  SessionTurn turn;
  std::map<std::string, std::string> open_calls;  // id -> "tool: input" of calls without output
  std::set<std::string> calls, tasks, answered;
  bool finished = false;
  bool saw_model = false, saw_totals = false, saw_usage = false;
  std::optional<CodexPlan> limits;
};

// The last 256 KiB of a rollout as parsed lines.
struct TailWindow {
  bool valid = false;               // else the next read starts afresh
  uint64_t parsed_to = 0;           // the end of the last whole line read
  std::deque<uint64_t> starts;      // starts of the whole lines inside the window
  std::deque<LineFacts> lines;      // those of them that say something
  std::string before;               // the bytes just before `parsed_to`
};

// What a rollout's summary shows apart from its age, project, tie and status: built once
// per change of the file.
struct Shown {
  std::string listed_as;  // the path `base` names, under the directory it names
  SessionSummary base;
  std::optional<std::string> task;  // the recent-task text
  uint32_t pending_calls = 0;
  bool finished = false;
  std::optional<CodexPlan> limits;  // the newest the rollout carries
};

struct RolloutState {
  FileStamp seen;  // at the last pass that listed the file
  // The head: the working directory, once it is known or the file has not grown since.
  bool head_read = false;
  uint64_t head_size = 0;
  std::optional<std::string> cwd;
  // The tail, as read at `tail_at`.
  std::optional<FileStamp> tail_at;
  TailWindow window;
  Remembered remembered;
  Shown shown;
};

KeptPerFile<RolloutState> g_rollouts;
KeptPerFile<Listing> g_listings;

// The memory of `r`, forgotten when the name now holds another file or one cut shorter.
RolloutState& state_of(KeptPerFile<RolloutState>::Pass& states, const Rollout& r) {
  RolloutState& st = states.at(r.canonical);
  if (!st.seen.same_file(r.stamp) || r.stamp.size < st.seen.size) st = RolloutState{};
  st.seen = r.stamp;
  return st;
}

struct Found {
  std::string path, canonical;
  FileFacts facts;
};

// `canonical`: the canonical form of `dir`. Only real directories are descended into and
// only regular files kept, so a file's canonical path is its directory's joined with its
// name, without resolving each one.
void walk(KeptPerFile<Listing>::Pass& listings, const std::string& dir, const std::string& canonical,
          int depth, std::vector<Found>& out) {
  for (const DirEntry& e : listed(listings, dir).entries) {
    std::string path = join_path(dir, e.name);
    std::optional<FileFacts> f;
    // A directory the listing names as one needs no status call.
    if (!e.is_dir) {
      f = link_facts(path);
      if (!f) continue;
    }
    if (e.is_dir || f->is_dir) {
      if (depth + 1 < kMaxDepth) walk(listings, path, join_path(canonical, e.name), depth + 1, out);
    } else if (f->is_regular && file_extension(e.name) == "jsonl") {
      out.push_back(Found{std::move(path), join_path(canonical, e.name), *f});
    }
  }
}

std::optional<std::string> cwd_from_head(std::string_view head, simdjson::dom::parser& parser) {
  for (std::string_view line : split_lines(head)) {
    element v;
    if (parse_json(parser, line, v) != simdjson::SUCCESS) continue;
    std::optional<std::string_view> found;
    auto payload = json::object_member(v, "payload");
    if (payload) found = json::string_member(*payload, "cwd");
    if (!found) found = json::string_member(v, "cwd");
    if (!found && payload) found = json::string_member(*payload, "workspace");
    if (!found) found = json::string_member(v, "workspace");
    if (found && !found->empty()) return display_dir(*found);
  }
  return std::nullopt;
}

std::optional<std::string> head_cwd(const Rollout& r, RolloutState& st, simdjson::dom::parser& parser) {
  if (st.head_read && (st.cwd || st.head_size >= r.size)) return st.cwd;
  FirstLine first = read_first_line(r.canonical, kFirstLineMax);
  std::optional<std::string> cwd;
  if (first.complete) cwd = cwd_from_head(lossy_utf8(first.line), parser);
  if (!cwd) cwd = cwd_from_head(lossy_utf8(read_prefix(r.canonical, kHeadBytes)), parser);
  // A first line longer than the cap never yields a directory, however the file grows.
  const bool hopeless = !cwd && !first.complete && first.line.size() >= kFirstLineMax;
  st.head_read = true;
  st.head_size = hopeless ? UINT64_MAX : r.size;
  st.cwd = cwd;
  return cwd;
}

std::string message_text(element item) {
  auto content = json::member(item, "content");
  if (!content) return {};
  std::string_view s;
  if (content->get(s) == simdjson::SUCCESS) return std::string(s);
  simdjson::dom::array parts;
  if (content->get(parts) != simdjson::SUCCESS) return {};
  std::string joined;
  bool first = true;
  for (element part : parts) {
    auto type = json::string_member(part, "type");
    if (!type || (*type != "text" && *type != "input_text" && *type != "output_text")) continue;
    auto text = json::string_member(part, "text");
    if (!text) continue;
    if (!first) joined.push_back(' ');
    joined += *text;
    first = false;
  }
  return joined;
}

Counts usage_counts(element usage) {
  Counts c;
  c.input = json::first_count(usage, {"input_tokens", "prompt_tokens"});
  c.output = json::first_count(usage, {"output_tokens", "completion_tokens"});
  if (auto details = json::object_member(usage, "input_tokens_details"))
    c.cached = json::first_count(*details, {"cached_tokens"});
  return c;
}

std::optional<std::string_view> model_of(element item, std::optional<element> response) {
  if (auto model = json::string_member(item, "model")) return model;
  if (response) return json::string_member(*response, "model");
  return std::nullopt;
}

// One window of a token count's "rate_limits"; `at_ms` (the line's time, 0 when unknown)
// turns the older "resets_in_seconds" into a time.
std::optional<PlanWindow> plan_window(element limits, std::string_view key, uint64_t at_ms) {
  auto w = json::object_member(limits, key);
  if (!w) return std::nullopt;
  PlanWindow out;
  double used = 0;
  if (auto v = json::member(*w, "used_percent"); !v || v->get_double().get(used) || !(used >= 0) || used > 1e6)
    return std::nullopt;
  out.used_percent = used;
  out.window_minutes = json::first_count(*w, {"window_minutes"});
  if (auto at = json::count_member(*w, "resets_at"); at && *at < UINT64_MAX / 1000) {
    out.resets_at_ms = *at * 1000;
  } else if (auto in = json::count_member(*w, "resets_in_seconds"); in && at_ms != 0 && *in < UINT64_MAX / 2000) {
    out.resets_at_ms = at_ms + *in * 1000;
  }
  return out;
}

LineFacts facts_of(element value) {
  LineFacts f;
  element item = value;
  if (auto payload = json::member(value, "payload")) item = *payload;
  auto response = json::object_member(item, "response");

  auto type_member = json::member(item, "type");
  if (!type_member) type_member = json::member(value, "type");
  std::string_view type;
  if (type_member && type_member->get(type) == simdjson::SUCCESS) {
    if (type == "stop" || type == "session_end") {
      f.kind = LineFacts::Kind::finished;
    } else if (type == "task_started") {
      f.kind = LineFacts::Kind::task_started;
    } else if (type == "task_complete") {
      f.kind = LineFacts::Kind::task_complete;
    } else if (type == "error") {
      std::string_view message = json::string_member(item, "message").value_or("");
      const auto ts = json::string_member(value, "timestamp");
      const auto ms = ts ? parse_rfc3339_ms(*ts) : std::nullopt;
      LimitNotice n = read_limit_notice(message, ms && *ms > 0 ? static_cast<uint64_t>(*ms) : 0);
      auto has = [&](std::string_view w) { return message.find(w) != std::string_view::npos; };
      if (n.kind == LimitNotice::Kind::limit && message.starts_with("You've hit your usage limit")) {
        f.kind = LineFacts::Kind::limit;
        f.resets_at_ms = n.resets_at_ms;
      } else if (n.kind == LimitNotice::Kind::login || has("401 Unauthorized") ||
                 has("could not be refreshed") || has("log in again") || has("sign in again") ||
                 has("codex login")) {
        f.kind = LineFacts::Kind::login;
      }
    } else if (type == "message" || type == "response") {
      std::string_view role = json::string_member(item, "role").value_or("");
      std::string text = shape_text(message_text(item));
      if (!text.empty()) {
        if (role == "user" || role == "human") {
          f.kind = LineFacts::Kind::user;
          f.text = std::move(text);
        } else if (role == "assistant" || role == "model") {
          f.kind = LineFacts::Kind::assistant;
          f.text = std::move(text);
        }
      }
    } else if (type == "tool_use" || type == "function_call" || type == "local_shell_call" ||
               type == "custom_tool_call") {
      f.kind = LineFacts::Kind::call;
      f.name = std::string(json::string_member(item, "name").value_or("tool"));
      if (auto id = json::first_string(item, {"call_id", "id"})) f.id = std::string(*id);
      f.task = f.name == "Task" || f.name == "Agent";
      std::string_view detail;
      if (auto args = json::string_member(item, "arguments")) {
        detail = *args;
      } else if (auto input = json::object_member(item, "input")) {
        detail = json::first_string(*input, {"command", "file_path", "subject", "path"}).value_or("");
      } else if (auto text = json::string_member(item, "input")) {
        detail = *text;
      }
      f.text = shape_text(detail);
    } else if (type == "tool_result" || type == "function_call_output" ||
               type == "local_shell_call_output" || type == "custom_tool_call_output") {
      f.kind = LineFacts::Kind::result;
      if (auto id = json::first_string(item, {"call_id", "tool_use_id"})) f.id = std::string(*id);
      std::string_view text;
      if (auto out = json::member(item, "output")) {
        text = json::content_text(*out);
      } else if (auto content = json::member(item, "content")) {
        text = json::content_text(*content);
      }
      f.text = shape_text(text);
    }
  }

  if (auto info = json::object_member(item, "info")) {
    if (auto total = json::object_member(*info, "total_token_usage")) {
      f.totals = Counts{json::first_count(*total, {"input_tokens"}),
                        json::first_count(*total, {"output_tokens"}),
                        json::first_count(*total, {"cached_input_tokens"})};
    }
    if (auto last = json::object_member(*info, "last_token_usage"))
      f.context = json::first_count(*last, {"input_tokens"});
  }

  if (auto usage = json::object_member(item, "usage")) {
    f.usage = usage_counts(*usage);
  } else if (response) {
    if (auto inner = json::object_member(*response, "usage")) f.usage = usage_counts(*inner);
  }

  if (auto model = model_of(item, response)) f.model = std::string(*model);
  if (f.kind != LineFacts::Kind::other) {
    if (auto ts = json::string_member(value, "timestamp"))
      if (auto ms = parse_rfc3339_ms(*ts); ms && *ms > 0) f.at_ms = static_cast<uint64_t>(*ms);
  }

  if (auto limits = json::object_member(item, "rate_limits")) {
    uint64_t at_ms = f.at_ms;
    if (at_ms == 0)
      if (auto ts = json::string_member(value, "timestamp"))
        if (auto ms = parse_rfc3339_ms(*ts); ms && *ms > 0) at_ms = static_cast<uint64_t>(*ms);
    CodexPlan plan{plan_window(*limits, "primary", at_ms), plan_window(*limits, "secondary", at_ms), at_ms};
    if (plan.primary || plan.secondary) f.limits = plan;
  }
  return f;
}

// The turn while calls are open: the newest of them pending, else working.
void settle_calls(TailDigest& d, uint64_t at_ms) {
  if (d.open_calls.empty()) {
    d.turn = SessionTurn{};
    return;
  }
  if (d.turn.state != TurnState::pending_call) d.turn = SessionTurn{};
  d.turn.state = TurnState::pending_call;
  if (at_ms != 0) d.turn.at_ms = at_ms;
}

void apply(TailDigest& d, const LineFacts& f) {
  switch (f.kind) {
    case LineFacts::Kind::other: break;
    case LineFacts::Kind::finished: d.finished = true; break;
    case LineFacts::Kind::user:
    case LineFacts::Kind::assistant:
      (f.kind == LineFacts::Kind::user ? d.last_user : d.last_assistant) = f.text;
      d.activity.add(message_line(f.text));
      if (f.kind == LineFacts::Kind::user) d.open_calls.clear();
      settle_calls(d, 0);
      break;
    case LineFacts::Kind::call:
      d.last_tool = d.current_tool = f.name;
      if (f.id) {
        d.calls.emplace(*f.id);
        if (f.task) d.tasks.emplace(*f.id);
        d.open_calls[*f.id] = f.text.empty() ? f.name : f.name + ": " + f.text;
      }
      d.activity.add(tool_line(f.name, f.text));
      if (f.id) {
        d.turn = SessionTurn{};
        settle_calls(d, f.at_ms);
        d.turn.call = d.open_calls[*f.id];
        d.turn.call_in_process = f.task;
      }
      break;
    case LineFacts::Kind::result:
      if (f.id) d.answered.emplace(*f.id);
      if (f.id) d.open_calls.erase(*f.id);
      d.current_tool.reset();
      d.activity.add(result_line(f.text));
      if (d.open_calls.empty()) d.turn = SessionTurn{};
      break;
    case LineFacts::Kind::task_started:
      d.open_calls.clear();
      d.turn = SessionTurn{};
      break;
    case LineFacts::Kind::task_complete:
      d.open_calls.clear();
      d.turn = SessionTurn{};
      d.turn.state = TurnState::ended;
      d.turn.at_ms = f.at_ms;
      break;
    case LineFacts::Kind::limit:
    case LineFacts::Kind::login:
      d.turn = SessionTurn{};
      d.turn.state = f.kind == LineFacts::Kind::limit ? TurnState::limit : TurnState::login;
      d.turn.at_ms = f.at_ms;
      d.turn.resets_at_ms = f.resets_at_ms;
      break;
  }
  if (f.totals) {
    d.saw_totals = true;
    d.input = f.totals->input;
    d.output = f.totals->output;
    d.cached = f.totals->cached;
  }
  if (f.context) d.context = *f.context;
  if (f.usage) {
    d.input = sat_add(d.input, f.usage->input);
    d.output = sat_add(d.output, f.usage->output);
    d.cached = sat_add(d.cached, f.usage->cached);
    d.context = f.usage->input;
    d.saw_usage = true;
  }
  if (f.model) {
    d.model = *f.model;
    d.saw_model = true;
  }
  if (f.limits) d.limits = f.limits;
}

// Takes the model and totals of a line that slid out of the window (or was looked back
// at) into `m`.
void remember(Remembered& m, const LineFacts& f) {
  if (f.limits) m.limits = f.limits;
  if (!f.model && !f.totals) return;
  TailDigest one;
  apply(one, f);
  if (one.saw_model) m.model = one.model;
  if (one.saw_totals) m.totals = Totals{one.input, one.output, one.cached, one.context};
}

// Looks back over [from, to) for the latest model and totals that the window lacks.
void look_back(const std::string& path, uint64_t from, uint64_t to, bool want_model,
               bool want_totals, Remembered& m, simdjson::dom::parser& parser) {
  find_line_backward(path, from, to, [&](std::string_view raw) {
    const bool may_model = want_model && raw.find("\"model\"") != std::string_view::npos;
    const bool may_totals =
        want_totals && raw.find("\"total_token_usage\"") != std::string_view::npos;
    if (!may_model && !may_totals) return false;
    element v;
    if (parse_json(parser, raw, v) != simdjson::SUCCESS) return false;
    LineFacts f = facts_of(v);
    if (want_model && f.model) {
      m.model = f.model;
      want_model = false;
    }
    if (want_totals && f.totals) {
      Remembered one;
      remember(one, f);
      m.totals = one.totals;
      want_totals = false;
    }
    return !want_model && !want_totals;
  });
}

// The facts of one raw line, when it parses and says something.
std::optional<LineFacts> line_facts(std::string_view line, uint64_t start, simdjson::dom::parser& parser) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  while (!line.empty() && ws(line.front())) line.remove_prefix(1);
  while (!line.empty() && ws(line.back())) line.remove_suffix(1);
  element v;
  if (line.empty() || parse_json(parser, line, v) != simdjson::SUCCESS) return std::nullopt;
  LineFacts f = facts_of(v);
  if (!f.says_something()) return std::nullopt;
  f.start = start;
  return f;
}

// Brings the window of `st` to the rollout's current size: only the bytes after the last
// whole line read when the file grew by less than the window, else the last 256 KiB
// afresh. Returns the facts of an unfinished last line, which are not kept: it is read
// again once it is whole.
std::optional<LineFacts> update_window(const Rollout& r, RolloutState& st, simdjson::dom::parser& parser) {
  TailWindow& w = st.window;
  const uint64_t size = r.size;
  const uint64_t window_start = sat_sub(size, kTailBytes);
  const bool grew = st.tail_at && size > st.tail_at->size;

  std::string buf;
  uint64_t buf_at = 0;  // file offset of buf[0]
  size_t from = 0;      // where unread lines begin in buf
  bool fresh = !(w.valid && grew && w.parsed_to >= window_start && w.parsed_to <= size);
  if (!fresh) {
    const size_t k = w.before.size();
    buf_at = w.parsed_to - k;
    buf = read_range(r.canonical, buf_at, size);
    from = k;
    if (buf.size() < k || buf.compare(0, k, w.before) != 0) {
      fresh = true;
      st.remembered = Remembered{};  // rewritten: what was learnt of the start is void
    }
  }
  if (fresh) {
    w = TailWindow{};
    if (size > kTailBytes) {
      // One byte more than the window tells whether the window starts at a line boundary.
      buf_at = window_start - 1;
      buf = read_range(r.canonical, buf_at, size);
      const size_t nl = buf.find('\n');
      if (nl == std::string::npos) return std::nullopt;  // one line longer than the window
      from = nl + 1;
    } else {
      buf_at = 0;
      buf = read_range(r.canonical, 0, size);
      from = 0;
    }
    w.valid = true;
  }

  size_t pos = from;
  for (size_t nl; (nl = buf.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    const uint64_t start = buf_at + pos;
    w.starts.push_back(start);
    if (auto f = line_facts(std::string_view(buf).substr(pos, nl - pos), start, parser))
      w.lines.push_back(std::move(*f));
  }
  w.parsed_to = buf_at + pos;
  const size_t keep = std::min(pos, kCheckBytes);
  w.before.assign(buf, pos - keep, keep);

  while (!w.starts.empty() && w.starts.front() < window_start) w.starts.pop_front();
  while (!w.lines.empty() && w.lines.front().start < window_start) {
    remember(st.remembered, w.lines.front());
    w.lines.pop_front();
  }
  return line_facts(std::string_view(buf).substr(pos), w.parsed_to, parser);
}

TailDigest read_tail(const Rollout& r, RolloutState& st, simdjson::dom::parser& parser) {
  std::optional<LineFacts> unfinished = update_window(r, st, parser);
  const TailWindow& w = st.window;
  TailDigest d;
  for (const LineFacts& f : w.lines) apply(d, f);
  if (unfinished) apply(d, *unfinished);
  // Where the lines of the window begin (0 when the window holds the whole file).
  uint64_t begin = 0;
  if (r.size > kTailBytes && w.valid) begin = w.starts.empty() ? w.parsed_to : w.starts.front();

  Remembered& m = st.remembered;
  if (d.saw_model) m.model = d.model;
  if (d.saw_totals) m.totals = Totals{d.input, d.output, d.cached, d.context};
  if (!d.limits) d.limits = m.limits;
  const bool want_model = !d.saw_model, want_totals = !d.saw_totals && !d.saw_usage;
  if ((want_model || want_totals) && begin > m.known_to)
    look_back(r.canonical, m.known_to, begin, want_model, want_totals, m, parser);
  m.known_to = std::max(m.known_to, begin);
  if (want_model) d.model = m.model;
  if (want_totals && m.totals) {
    d.input = m.totals->input;
    d.output = m.totals->output;
    d.cached = m.totals->cached;
    d.context = m.totals->context;
  }
  return d;
}

Shown shown_of(const TailDigest& d) {
  Shown sh;
  SessionSummary& s = sh.base;
  if (d.finished) s.stop_reason = "session_end";
  d.fill(s);
  s.in_flight_tasks = count_unanswered(d.tasks, d.answered);
  s.tokens_cache_read = d.cached;
  s.context_used = d.context;
  if (d.last_task()) sh.task = recent_task_text(*d.last_task());
  sh.pending_calls = count_unanswered(d.calls, d.answered);
  sh.finished = d.finished;
  s.turn = d.turn;
  s.turn.call = clean_for_display(first_chars(s.turn.call, 80));
  sh.limits = d.limits;
  return sh;
}

// What the rollout's tail shows, read only when the file changed since the last read.
Shown& tail_shown(const Rollout& r, RolloutState& st, simdjson::dom::parser& parser) {
  if (st.tail_at != r.stamp) {
    st.shown = shown_of(read_tail(r, st, parser));
    st.tail_at = r.stamp;
  }
  return st.shown;
}

// `sub` under ~/.codex of every home, then under $CODEX_HOME; each directory once.
std::vector<std::string> codex_roots(std::string_view sub) {
  std::vector<std::string> roots = session_roots({join_path(".codex", sub)});
  if (const char* home = std::getenv("CODEX_HOME"); home && *home) {
    std::string root = join_path(home, sub);
    if (file_facts(root) && std::find(roots.begin(), roots.end(), root) == roots.end())
      roots.push_back(std::move(root));
  }
  return roots;
}

// The plan's windows as the newest token count of the last seven days gave them; a window
// whose reset time has passed is empty again. Older rollouts are read, newest first, only
// while one of them could still hold a newer count than those found.
std::optional<CodexPlan> newest_plan(const std::vector<Rollout>& rollouts, const std::vector<RolloutState*>& state,
                                     std::vector<Rollout>& older, KeptPerFile<RolloutState>::Pass& states,
                                     simdjson::dom::parser& parser, uint64_t now_ms) {
  std::optional<CodexPlan> best;
  auto consider = [&](const Rollout& r, const std::optional<CodexPlan>& limits) {
    if (!limits || age_ms(now_ms, r.mtime_ms) > kPlanMs) return;
    CodexPlan p = *limits;
    if (p.observed_ms == 0) p.observed_ms = r.mtime_ms;
    if (!best || p.observed_ms > best->observed_ms) best = p;
  };
  for (size_t i = 0; i < rollouts.size(); ++i) {
    const Rollout& r = rollouts[i];
    if (r.archived || age_ms(now_ms, r.mtime_ms) > kPlanMs) continue;
    consider(r, tail_shown(r, *state[i], parser).limits);
  }
  std::stable_sort(older.begin(), older.end(), [](const Rollout& a, const Rollout& b) { return a.mtime_ms > b.mtime_ms; });
  for (const Rollout& r : older) {
    if (best && best->observed_ms >= r.mtime_ms) break;
    consider(r, tail_shown(r, state_of(states, r), parser).limits);
  }
  if (!best) return best;
  for (std::optional<PlanWindow>* w : {&best->primary, &best->secondary}) {
    if (*w && (*w)->resets_at_ms && *(*w)->resets_at_ms <= now_ms) (*w)->used_percent = 0.0;
  }
  return best;
}

SessionsBlock read_codex(const std::vector<AgentView>& agents, uint64_t now_ms, bool tied_only) {
  SessionsBlock block;
  AgentGroups groups = group_agents(agents, {"codex", "openai-codex"});
  const bool agent_running = !groups.empty();

  std::vector<Rollout> rollouts;
  std::vector<Rollout> plan_only;  // older than a day, young enough to carry the plan's state
  std::unordered_set<std::string> seen;
  KeptPerFile<Listing>::Pass listings(g_listings);
  for (bool archived : {false, true}) {
    std::vector<Found> found;
    for (const std::string& root : codex_roots(archived ? "archived_sessions" : "sessions"))
      walk(listings, root, canonical_or_self(root), 0, found);
    for (Found& f : found) {
      if (!seen.insert(f.canonical).second) continue;
      // An archived rollout is never tied, so an old one would only ever show as stale.
      const bool old = age_ms(now_ms, f.facts.mtime_ms) > kDayMs;
      if (old && (archived || !agent_running)) {
        if (!archived && age_ms(now_ms, f.facts.mtime_ms) <= kPlanMs)
          plan_only.push_back(Rollout{std::move(f.path), std::move(f.canonical), f.facts.mtime_ms,
                                      f.facts.size, f.facts.stamp, archived, {}});
        continue;
      }
      rollouts.push_back(Rollout{std::move(f.path), std::move(f.canonical), f.facts.mtime_ms,
                                 f.facts.size, f.facts.stamp, archived, {}});
    }
  }

  simdjson::dom::parser parser;
  KeptPerFile<RolloutState>::Pass states(g_rollouts);
  std::vector<RolloutState*> state(rollouts.size());
  std::map<std::string, std::vector<size_t>> by_cwd;
  std::vector<size_t> unknown;
  for (size_t i = 0; i < rollouts.size(); ++i) {
    state[i] = &state_of(states, rollouts[i]);
    rollouts[i].cwd = head_cwd(rollouts[i], *state[i], parser);
    if (rollouts[i].cwd) {
      by_cwd[*rollouts[i].cwd].push_back(i);
    } else {
      unknown.push_back(i);
    }
  }

  // k-th newest rollout of a directory belongs to the k-th youngest agent started there.
  std::vector<std::optional<uint32_t>> tied(rollouts.size());
  std::vector<bool> newest(rollouts.size(), false);
  for (auto& [cwd, idx] : by_cwd) {
    std::erase_if(idx, [&](size_t i) { return rollouts[i].archived; });
    if (idx.empty()) continue;
    std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
      return rollouts[a].mtime_ms > rollouts[b].mtime_ms;
    });
    newest[idx.front()] = true;
    auto g = groups.find(cwd);
    if (g == groups.end()) continue;
    for (size_t k = 0; k < idx.size() && k < g->second.size(); ++k) tied[idx[k]] = g->second[k].pid;
  }

  for (size_t i = 0; i < rollouts.size(); ++i) {
    const Rollout& r = rollouts[i];
    if (!r.cwd || (tied_only && !tied[i])) continue;
    const bool stale = !tied[i] && age_ms(now_ms, r.mtime_ms) >= kDayMs;
    // A stale rollout shows its file alone, without reading its tail.
    Shown* shown = stale ? nullptr : &tail_shown(r, *state[i], parser);
    SessionSummary s;
    if (shown) {
      if (shown->listed_as != r.path) {
        set_file_facts(shown->base, r.path, r.mtime_ms, r.size, now_ms);
        shown->base.project = *r.cwd;
        shown->base.project_short = project_short(*r.cwd);
        shown->listed_as = r.path;
      }
      s = shown->base;
      s.size_bytes = r.size;
      s.mtime_ms = r.mtime_ms;
      s.age_ms = age_ms(now_ms, r.mtime_ms);
      s.turn.files_mtime_ms = r.mtime_ms;
    } else {
      s = file_summary(r.path, r.mtime_ms, r.size, now_ms);
      s.project = *r.cwd;
      s.project_short = project_short(s.project);
    }
    s.live_pid = tied[i];
    s.is_most_recent = newest[i];
    if (!shown) {
      s.status = AgentStatus::stale;
      block.sessions.push_back(std::move(s));
      continue;
    }
    if (tied[i]) {
      s.status = tied_status(s.age_ms, s.in_flight_tasks, shown->pending_calls);
      store_by_pid(block, *tied[i], s);
    } else {
      s.status = untied_status(shown->finished, s.age_ms);
    }
    if (s.age_ms < kDayMs && shown->task) block.recent_tasks.push_back(recent_task_as_is(s, *shown->task));
    block.sessions.push_back(std::move(s));
  }

  if (!tied_only) block.plan.codex = newest_plan(rollouts, state, plan_only, states, parser, now_ms);

  // Rollouts whose start names no directory: listed while recent, never tied or read.
  for (size_t i : unknown) {
    if (tied_only) break;
    const Rollout& r = rollouts[i];
    SessionSummary s = file_summary(r.path, r.mtime_ms, r.size, now_ms);
    if (s.age_ms > kDayMs) continue;
    s.project = "?";
    s.project_short = "?";
    s.status = AgentStatus::waiting;
    block.sessions.push_back(std::move(s));
  }

  finish_block(block, true);
  return block;
}

}  // namespace

SessionsBlock read_codex_sessions(const std::vector<AgentView>& agents, uint64_t now_ms,
                                  bool tied_only) {
  return never_failing([&] { return read_codex(agents, now_ms, tied_only); });
}

}  // namespace korvo
