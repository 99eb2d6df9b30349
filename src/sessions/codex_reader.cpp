// Codex rollout reader. A rollout names its working directory in its first line and grows
// at its end, so the first line is read once (cached per path) and only the last 256 KiB
// are interpreted on each pass; the model and token totals, written once per turn, are
// remembered per file for the passes whose tail holds none.
#include "sessions/codex_reader.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "sessions/reader_util.hpp"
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

struct HeadEntry {
  uint64_t size = 0;
  std::optional<std::string> cwd;
};

// Working directories learnt from rollout heads. Never pruned: one small entry per rollout.
std::mutex g_head_mutex;
std::unordered_map<std::string, HeadEntry> g_heads;

struct Rollout {
  std::string path;       // as found under the home
  std::string canonical;  // used for reading and as the cache key
  uint64_t mtime_ms = 0;
  uint64_t size = 0;
  bool archived = false;  // moved out of sessions/ by Codex: listed, never tied
  std::optional<std::string> cwd;
};

// The running token totals of a rollout's latest token count.
struct Totals {
  uint64_t input = 0, output = 0, cached = 0, context = 0;
};

// The model and totals in force at `known_to` (a line start): what a pass whose tail names
// neither falls back on, looking back only over the lines written since.
struct Remembered {
  uint64_t known_to = 0;
  std::optional<std::string> model;
  std::optional<Totals> totals;
};
std::mutex g_remembered_mutex;
std::unordered_map<std::string, Remembered> g_remembered;

void walk(const std::string& dir, int depth, std::vector<std::string>& out) {
  for (const std::string& name : list_dir(dir)) {
    std::string path = join_path(dir, name);
    auto f = link_facts(path);
    if (!f) continue;
    if (f->is_dir) {
      if (depth + 1 < kMaxDepth) walk(path, depth + 1, out);
    } else if (f->is_regular && file_extension(name) == "jsonl") {
      out.push_back(std::move(path));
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

std::optional<std::string> head_cwd(const Rollout& r, simdjson::dom::parser& parser) {
  {
    std::lock_guard lock(g_head_mutex);
    auto it = g_heads.find(r.canonical);
    if (it != g_heads.end()) {
      if (it->second.cwd) return it->second.cwd;
      if (it->second.size >= r.size) return std::nullopt;
    }
  }
  FirstLine first = read_first_line(r.canonical, kFirstLineMax);
  std::optional<std::string> cwd;
  if (first.complete) cwd = cwd_from_head(lossy_utf8(first.line), parser);
  if (!cwd) cwd = cwd_from_head(lossy_utf8(read_prefix(r.canonical, kHeadBytes)), parser);
  // A first line longer than the cap never yields a directory, however the file grows.
  const bool hopeless = !cwd && !first.complete && first.line.size() >= kFirstLineMax;
  std::lock_guard lock(g_head_mutex);
  g_heads[r.canonical] = HeadEntry{hopeless ? UINT64_MAX : r.size, cwd};
  return cwd;
}

struct TailDigest : SessionTexts {
  uint64_t cached = 0, context = 0;
  std::set<std::string> calls, tasks, answered;
  bool finished = false;
  bool saw_model = false, saw_totals = false, saw_usage = false;
};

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

void add_usage(TailDigest& d, element usage) {
  uint64_t in = json::first_count(usage, {"input_tokens", "prompt_tokens"});
  uint64_t out = json::first_count(usage, {"output_tokens", "completion_tokens"});
  uint64_t cached = 0;
  if (auto details = json::object_member(usage, "input_tokens_details"))
    cached = json::first_count(*details, {"cached_tokens"});
  d.input = sat_add(d.input, in);
  d.output = sat_add(d.output, out);
  d.cached = sat_add(d.cached, cached);
  d.context = in;
}

std::optional<std::string_view> model_of(element item, std::optional<element> response) {
  if (auto model = json::string_member(item, "model")) return model;
  if (response) return json::string_member(*response, "model");
  return std::nullopt;
}

void interpret(TailDigest& d, element value) {
  element item = value;
  if (auto payload = json::member(value, "payload")) item = *payload;
  auto response = json::object_member(item, "response");

  auto type_member = json::member(item, "type");
  if (!type_member) type_member = json::member(value, "type");
  std::string_view type;
  if (type_member && type_member->get(type) == simdjson::SUCCESS) {
    if (type == "stop" || type == "session_end") {
      d.finished = true;
    } else if (type == "message" || type == "response") {
      std::string_view role = json::string_member(item, "role").value_or("");
      std::string text = shape_text(message_text(item));
      if (!text.empty()) {
        if (role == "user" || role == "human") {
          d.last_user = text;
          d.activity.add(message_line(text));
        } else if (role == "assistant" || role == "model") {
          d.last_assistant = text;
          d.activity.add(message_line(text));
        }
      }
    } else if (type == "tool_use" || type == "function_call" || type == "local_shell_call") {
      std::string name(json::string_member(item, "name").value_or("tool"));
      d.last_tool = d.current_tool = name;
      if (auto id = json::first_string(item, {"call_id", "id"})) {
        d.calls.emplace(*id);
        if (name == "Task" || name == "Agent") d.tasks.emplace(*id);
      }
      std::string_view detail;
      if (auto args = json::string_member(item, "arguments")) {
        detail = *args;
      } else if (auto input = json::object_member(item, "input")) {
        detail = json::first_string(*input, {"command", "file_path", "subject", "path"}).value_or("");
      }
      d.activity.add(tool_line(name, shape_text(detail)));
    } else if (type == "tool_result" || type == "function_call_output" ||
               type == "local_shell_call_output") {
      if (auto id = json::first_string(item, {"call_id", "tool_use_id"})) d.answered.emplace(*id);
      d.current_tool.reset();
      std::string_view text;
      if (auto out = json::member(item, "output")) {
        text = json::content_text(*out);
      } else if (auto content = json::member(item, "content")) {
        text = json::content_text(*content);
      }
      d.activity.add(result_line(shape_text(text)));
    }
  }

  if (auto info = json::object_member(item, "info")) {
    if (auto total = json::object_member(*info, "total_token_usage")) {
      d.saw_totals = true;
      d.input = json::first_count(*total, {"input_tokens"});
      d.output = json::first_count(*total, {"output_tokens"});
      d.cached = json::first_count(*total, {"cached_input_tokens"});
    }
    if (auto last = json::object_member(*info, "last_token_usage"))
      d.context = json::first_count(*last, {"input_tokens"});
  }

  if (auto usage = json::object_member(item, "usage")) {
    add_usage(d, *usage);
    d.saw_usage = true;
  } else if (response) {
    if (auto inner = json::object_member(*response, "usage")) {
      add_usage(d, *inner);
      d.saw_usage = true;
    }
  }

  if (auto model = model_of(item, response)) {
    d.model = std::string(*model);
    d.saw_model = true;
  }
}

// Looks back over [from, to) for the latest model and totals that `d` lacks.
void look_back(const std::string& path, uint64_t from, uint64_t to, bool want_model,
               bool want_totals, Remembered& found, simdjson::dom::parser& parser) {
  find_line_backward(path, from, to, [&](std::string_view raw) {
    const bool may_model = want_model && raw.find("\"model\"") != std::string_view::npos;
    const bool may_totals =
        want_totals && raw.find("\"total_token_usage\"") != std::string_view::npos;
    if (!may_model && !may_totals) return false;
    element v;
    if (parse_json(parser, raw, v) != simdjson::SUCCESS) return false;
    TailDigest one;
    interpret(one, v);
    if (want_model && one.saw_model) {
      found.model = one.model;
      want_model = false;
    }
    if (want_totals && one.saw_totals) {
      found.totals = Totals{one.input, one.output, one.cached, one.context};
      want_totals = false;
    }
    return !want_model && !want_totals;
  });
}

TailDigest read_tail(const Rollout& r, simdjson::dom::parser& parser) {
  TailDigest d;
  uint64_t begin = 0;
  std::string text = lossy_utf8(read_tail_lines(r.canonical, kTailBytes, &begin));
  for (std::string_view line : split_lines(text)) {
    element v;
    if (parse_json(parser, line, v) == simdjson::SUCCESS) interpret(d, v);
  }

  Remembered m;
  {
    std::lock_guard lock(g_remembered_mutex);
    if (auto it = g_remembered.find(r.canonical); it != g_remembered.end()) m = it->second;
  }
  if (r.size < m.known_to) m = Remembered{};  // rewritten or cut: what was learnt is void
  if (d.saw_model) m.model = d.model;
  if (d.saw_totals) m.totals = Totals{d.input, d.output, d.cached, d.context};
  const bool want_model = !d.saw_model, want_totals = !d.saw_totals && !d.saw_usage;
  if ((want_model || want_totals) && begin > m.known_to) {
    Remembered found;
    look_back(r.canonical, m.known_to, begin, want_model, want_totals, found, parser);
    if (found.model) m.model = found.model;
    if (found.totals) m.totals = found.totals;
  }
  m.known_to = std::max(m.known_to, begin);
  if (want_model) d.model = m.model;
  if (want_totals && m.totals) {
    d.input = m.totals->input;
    d.output = m.totals->output;
    d.cached = m.totals->cached;
    d.context = m.totals->context;
  }
  std::lock_guard lock(g_remembered_mutex);
  g_remembered[r.canonical] = std::move(m);
  return d;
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

SessionsBlock read_codex(const std::vector<AgentView>& agents, uint64_t now_ms) {
  SessionsBlock block;
  AgentGroups groups = group_agents(agents, {"codex", "openai-codex"});
  const bool agent_running = !groups.empty();

  std::vector<Rollout> rollouts;
  std::unordered_set<std::string> seen;
  for (bool archived : {false, true}) {
    std::vector<std::string> found;
    for (const std::string& root : codex_roots(archived ? "archived_sessions" : "sessions"))
      walk(root, 0, found);
    for (std::string& path : found) {
      std::string canonical = canonical_or_self(path);
      if (!seen.insert(canonical).second) continue;
      auto f = file_facts(canonical);
      if (!f) continue;
      // An archived rollout is never tied, so an old one would only ever show as stale.
      const bool old = age_ms(now_ms, f->mtime_ms) > kDayMs;
      if (old && (archived || !agent_running)) continue;
      rollouts.push_back(
          Rollout{std::move(path), std::move(canonical), f->mtime_ms, f->size, archived, {}});
    }
  }

  simdjson::dom::parser parser;
  std::map<std::string, std::vector<size_t>> by_cwd;
  std::vector<size_t> unknown;
  for (size_t i = 0; i < rollouts.size(); ++i) {
    rollouts[i].cwd = head_cwd(rollouts[i], parser);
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
    if (!r.cwd) continue;
    SessionSummary s = file_summary(r.path, r.mtime_ms, r.size, now_ms);
    s.project = *r.cwd;
    s.project_short = project_short(s.project);
    s.live_pid = tied[i];
    s.is_most_recent = newest[i];
    if (!tied[i] && s.age_ms >= kDayMs) {
      s.status = AgentStatus::stale;
      block.sessions.push_back(std::move(s));
      continue;
    }
    TailDigest d = read_tail(r, parser);
    if (d.finished) s.stop_reason = "session_end";
    d.fill(s);
    s.in_flight_tasks = count_unanswered(d.tasks, d.answered);
    s.tokens_cache_read = d.cached;
    s.context_used = d.context;
    if (tied[i]) {
      s.status = tied_status(s.age_ms, s.in_flight_tasks, count_unanswered(d.calls, d.answered));
      store_by_pid(block, *tied[i], s);
    } else {
      s.status = untied_status(d.finished, s.age_ms);
    }
    if (s.age_ms < kDayMs && d.last_task()) block.recent_tasks.push_back(recent_task(s, *d.last_task()));
    block.sessions.push_back(std::move(s));
  }

  // Rollouts whose start names no directory: listed while recent, never tied or read.
  for (size_t i : unknown) {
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

SessionsBlock read_codex_sessions(const std::vector<AgentView>& agents, uint64_t now_ms) {
  return never_failing([&] { return read_codex(agents, now_ms); });
}

}  // namespace korvo
