// Claude transcript parser: per-file incremental reading and the interpretation of each
// transcript line into token totals, model, current task and tool, subagents and activity.
#include "sessions/transcript.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <memory>
#include <simdjson.h>
#include <unordered_map>

#include "pricing/price_table.hpp"
#include "sessions/json_repair.hpp"
#include "sessions/limit_text.hpp"
#include "util/saturating.hpp"
#include "util/tz.hpp"
#include "util/utf8.hpp"

namespace korvo {

namespace {

namespace dom = simdjson::dom;

// The largest usage counted so far for one message id: one assistant message is written
// on several lines sharing its id, the earlier ones carrying partial counts.
struct CountedUsage {
  uint64_t input = 0;
  uint64_t output = 0;
  uint64_t cache_read = 0;
  uint64_t cache_write = 0;
  uint64_t cache_write_1h = 0;
};

// 64-bit hashes of every message id counted in a file, in an open-addressing table that
// stays between 3/8 and 3/4 full: 11 to 22 bytes per id, where a set of the id texts costs
// over a hundred. Ids are random tokens; two of them sharing a hash in one session is
// practically impossible, and would only make the later message count nothing.
class IdHashSet {
 public:
  // True when `h` (never 0: that marks a free slot) was not in the set yet.
  bool insert(uint64_t h) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == h) return false;
      if (slots_[i] == 0) {
        slots_[i] = h;
        ++count_;
        return true;
      }
    }
  }

 private:
  void grow() {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, 0);
    count_ = 0;
    for (uint64_t h : old)
      if (h != 0) insert(h);
  }

  std::vector<uint64_t> slots_;
  size_t count_ = 0;
};

// Lines of one message follow each other closely, so the largest usage per id is kept
// only for the most recent ids; an older id seen again counts nothing new.
constexpr size_t kRecentMessages = 16;
struct RecentMessage {
  uint64_t id_hash = 0;
  CountedUsage counted;
};

struct PendingCall {
  std::string text;  // "Bash: rm -rf build"
  bool in_process = false;
  bool network = false;
};

struct SessionFileState : TranscriptFacts {
  std::vector<std::string> in_flight_tasks;  // launch order, duplicates allowed
  IdHashSet seen_messages;
  std::array<RecentMessage, kRecentMessages> recent_messages{};
  size_t next_recent = 0;  // ring position of the next id to remember
  std::unordered_set<std::string> in_flight_tools;
  // The shortened tool and input of each call in flight, for the pending-call attention.
  std::unordered_map<std::string, PendingCall> call_texts;
  std::string newest_call;  // id of the newest call recorded
  std::unordered_map<std::string, std::string> subagent_labels;
  uint64_t cached_mtime = 0;
  uint64_t cached_size = 0;
  uint64_t inode = 0;
  uint64_t offset = 0;
  uint64_t version = 0;
  std::vector<UsageEvent> events;
  // The price of the model the usage is counted for, looked up once per model change.
  std::string priced_model;
  std::optional<ModelPrice> price;
  // The last bytes before `offset`. A file emptied and written again larger keeps its inode
  // and looks grown; these bytes differing tells it apart from a real append.
  std::array<char, 32> before_offset{};
  uint8_t before_offset_len = 0;

  void remember_consumed(const char* p, size_t n) {
    const size_t cap = before_offset.size();
    if (n >= cap) {
      std::memcpy(before_offset.data(), p + n - cap, cap);
      before_offset_len = static_cast<uint8_t>(cap);
      return;
    }
    const size_t keep = std::min<size_t>(before_offset_len, cap - n);
    std::memmove(before_offset.data(), before_offset.data() + before_offset_len - keep, keep);
    std::memcpy(before_offset.data() + keep, p, n);
    before_offset_len = static_cast<uint8_t>(keep + n);
  }
};

struct Cache {
  std::mutex mu;
  std::unordered_map<std::string, SessionFileState> states;
  dom::parser parser;
  uint64_t last_version = 0;
};

Cache& cache() {
  static Cache c;
  return c;
}

std::atomic<uint64_t> g_files_opened{0};
std::atomic<bool> g_keep_events{true};
// A transcript of more events than this keeps the newer half: weeks of one session.
constexpr size_t kMaxEvents = 1u << 20;
std::atomic<uint64_t> g_bytes_read{0};

// A parser that once held a huge line keeps buffers of that size; past this capacity it is
// replaced so one outsized line does not pin its buffers (over ten times the line) for
// the life of the process.
constexpr size_t kParserKeepCapacity = 1u << 20;
constexpr size_t kReadChunk = 1u << 20;

// ---------------------------------------------------------------- small JSON helpers

std::optional<std::string_view> str_member(dom::object o, std::string_view key) {
  std::string_view v;
  if (o[key].get_string().get(v)) return std::nullopt;
  return v;
}

uint64_t count_member(dom::object o, std::string_view key) {
  uint64_t v = 0;
  if (o[key].get_uint64().get(v)) return 0;
  return v;
}

// Tools that run inside the agent, without a child process of their own.
bool in_process_tool(std::string_view name) {
  return name == "Task" || name == "Agent" || name == "WebFetch" || name == "WebSearch";
}
bool network_tool(std::string_view name) { return name == "WebFetch" || name == "WebSearch"; }

void add_activity(SessionFileState& s, std::string line) {
  if (!s.recent_activity.empty() && s.recent_activity.back() == line) return;
  s.recent_activity.push_back(std::move(line));
}

// ---------------------------------------------------------------- interpretation

// Tokens and dollars one line's usage added to the session.
struct Added {
  uint64_t tokens = 0;
  double cost_usd = 0.0;
};

Added count_usage(SessionFileState& s, dom::object msg, dom::element usage_el) {
  CountedUsage cur;
  if (dom::object u; !usage_el.get_object().get(u)) {
    cur.input = count_member(u, "input_tokens");
    cur.output = count_member(u, "output_tokens");
    cur.cache_read = count_member(u, "cache_read_input_tokens");
    cur.cache_write = count_member(u, "cache_creation_input_tokens");
    // Newer lines split the writes by cache lifetime; without the split they are all
    // five-minute writes.
    if (dom::object split; !u["cache_creation"].get_object().get(split)) {
      const uint64_t short_writes = count_member(split, "ephemeral_5m_input_tokens");
      cur.cache_write_1h = count_member(split, "ephemeral_1h_input_tokens");
      cur.cache_write = std::max(cur.cache_write, sat_add(short_writes, cur.cache_write_1h));
    }
  }
  CountedUsage add = cur;
  bool fresh = true;
  if (auto id = str_member(msg, "id")) {
    const uint64_t h = std::max<uint64_t>(std::hash<std::string_view>{}(*id), 1);
    fresh = s.seen_messages.insert(h);
    RecentMessage* recent = nullptr;
    if (fresh) {
      recent = &s.recent_messages[s.next_recent];
      s.next_recent = (s.next_recent + 1) % kRecentMessages;
      *recent = RecentMessage{h, {}};
    } else {
      for (RecentMessage& r : s.recent_messages)
        if (r.id_hash == h) recent = &r;
    }
    if (recent) {
      // Only what this line adds over the largest counts already seen for the message.
      CountedUsage& prev = recent->counted;
      add = {sat_sub(cur.input, prev.input), sat_sub(cur.output, prev.output),
             sat_sub(cur.cache_read, prev.cache_read), sat_sub(cur.cache_write, prev.cache_write),
             sat_sub(cur.cache_write_1h, prev.cache_write_1h)};
      prev = {std::max(prev.input, cur.input), std::max(prev.output, cur.output),
              std::max(prev.cache_read, cur.cache_read),
              std::max(prev.cache_write, cur.cache_write),
              std::max(prev.cache_write_1h, cur.cache_write_1h)};
    } else {
      add = {};
    }
  }
  uint64_t add_total = sat_add(sat_add(add.input, add.cache_read), add.cache_write);
  bool nonzero = add_total != 0 || add.output != 0;
  Added added;
  if (fresh || nonzero) {
    added.tokens = sat_add(add_total, add.output);
    if (s.model && g_keep_events.load(std::memory_order_relaxed) && added.tokens != 0) {
      if (s.priced_model != *s.model) {
        s.priced_model = *s.model;
        s.price.reset();
        if (!is_local_model(*s.model)) s.price = lookup_price(price_table(), *s.model);
      }
      if (s.price)
        added.cost_usd = usage_cost(*s.price, add_total, add.output, add.cache_read, add.cache_write,
                                    add.cache_write_1h);
    }
    s.tokens_input = sat_add(s.tokens_input, add_total);
    s.tokens_output = sat_add(s.tokens_output, add.output);
    s.tokens_cache_read = sat_add(s.tokens_cache_read, add.cache_read);
    s.tokens_cache_write = sat_add(s.tokens_cache_write, add.cache_write);
    s.tokens_cache_write_1h = sat_add(s.tokens_cache_write_1h, add.cache_write_1h);
    if (s.model) {
      ModelUsage& m = s.model_usage[*s.model];
      m.input = sat_add(m.input, add_total);
      m.output = sat_add(m.output, add.output);
      m.cache_read = sat_add(m.cache_read, add.cache_read);
      m.cache_write = sat_add(m.cache_write, add.cache_write);
      m.cache_write_1h = sat_add(m.cache_write_1h, add.cache_write_1h);
    }
  }
  s.context_used = sat_add(sat_add(cur.input, cur.cache_read), cur.cache_write);
  return added;
}

void add_event(SessionFileState& s, int64_t ms, const Added& a) {
  if (!s.events.empty() && s.events.back().ms == ms) {
    s.events.back().tokens = sat_add(s.events.back().tokens, a.tokens);
    s.events.back().cost_usd += a.cost_usd;
    return;
  }
  if (s.events.size() >= kMaxEvents) s.events.erase(s.events.begin(), s.events.begin() + kMaxEvents / 2);
  s.events.push_back(UsageEvent{ms, a.tokens, a.cost_usd});
}

void handle_tool_use(SessionFileState& s, dom::object el) {
  dom::object input;
  bool has_input = !el["input"].get_object().get(input);
  std::string_view name = str_member(el, "name").value_or(std::string_view{});
  std::string detail;
  if (!name.empty()) {
    s.last_tool = std::string(name);
    s.current_tool = std::string(name);
    uint32_t& n = s.tool_counts[std::string(name)];
    n = sat_add32(n, 1);
    if (has_input) {
      for (std::string_view key : {"command", "file_path", "subject", "description", "path"}) {
        if (auto v = str_member(input, key)) {
          detail = collapse_whitespace(*v, 120);
          break;
        }
      }
    }
    std::string line = "→ ";
    line += name;
    if (!detail.empty()) {
      line += ": ";
      line += detail;
    }
    add_activity(s, std::move(line));
  }
  auto id = str_member(el, "id");
  if (id) s.in_flight_tools.emplace(*id);
  if (id) s.newest_call = std::string(*id);
  if (id && !name.empty()) {
    std::string call(name);
    if (!detail.empty()) call += ": " + detail;
    s.call_texts[std::string(*id)] = PendingCall{std::move(call), in_process_tool(name), network_tool(name)};
  }

  if (name == "Task" || name == "Agent") {
    if (id) s.in_flight_tasks.emplace_back(*id);
    std::optional<std::string_view> desc;
    std::string_view type = "agent";
    if (has_input) {
      dom::element chosen;
      bool present = !input["subject"].get(chosen) || !input["description"].get(chosen);
      std::string_view text;
      if (present && !chosen.get_string().get(text)) {
        desc = text;
        s.last_task = std::string(text);
      }
      if (auto t = str_member(input, "subagent_type")) type = *t;
    }
    if (id) {
      std::string label(type);
      if (desc) {
        label += ": ";
        label += *desc;
      }
      s.subagent_labels[std::string(*id)] = std::move(label);
    }
  } else if (name == "TodoWrite") {
    dom::array todos;
    if (has_input && !input["todos"].get_array().get(todos)) {
      for (dom::element t : todos) {
        dom::object todo;
        if (t.get_object().get(todo)) continue;
        if (str_member(todo, "status") == std::optional<std::string_view>("in_progress")) {
          if (auto c = str_member(todo, "content")) s.last_task = std::string(*c);
          break;
        }
      }
    }
  } else if (has_input) {
    if (auto subj = str_member(input, "subject")) s.last_task = std::string(*subj);
  }
}

void handle_tool_result(SessionFileState& s, dom::object el) {
  if (auto x = str_member(el, "tool_use_id")) {
    std::string id(*x);
    s.in_flight_tools.erase(id);
    s.call_texts.erase(id);
    std::erase(s.in_flight_tasks, id);
    s.subagent_labels.erase(id);
  }
  s.current_tool.reset();
  std::string_view text;
  dom::element content;
  if (!el["content"].get(content)) {
    if (content.get_string().get(text)) {
      dom::array parts;
      if (!content.get_array().get(parts)) {
        for (dom::element p : parts) {
          dom::object po;
          if (p.get_object().get(po)) continue;
          if (auto t = str_member(po, "text")) {
            text = *t;
            break;
          }
        }
      }
    }
  }
  std::string short_text = collapse_whitespace(text, 120);
  add_activity(s, short_text.empty() ? std::string("← (ok)") : "← " + short_text);
}

bool holds_tool_result(dom::element content) {
  dom::array arr;
  if (content.get_array().get(arr)) return false;
  for (dom::element e : arr) {
    dom::object o;
    if (!e.get_object().get(o) && str_member(o, "type") == std::optional<std::string_view>("tool_result"))
      return true;
  }
  return false;
}

// The call shown for a pending turn: the newest call still without its result.
void set_pending_call(SessionFileState& s, uint64_t at_ms) {
  const PendingCall* shown = nullptr;
  if (auto it = s.call_texts.find(s.newest_call); it != s.call_texts.end()) shown = &it->second;
  else if (!s.call_texts.empty()) shown = &s.call_texts.begin()->second;
  s.turn.state = TurnState::pending_call;
  s.turn.call = shown ? shown->text : std::string();
  s.turn.call_in_process = shown && shown->in_process;
  s.turn.call_uses_network = shown && shown->network;
  s.turn.resets_at_ms.reset();
  if (at_ms != 0) s.turn.at_ms = at_ms;
}

// The turn after an assistant record, or a user record carrying tool results.
void update_turn(SessionFileState& s, dom::object obj, const dom::object* msg, std::string_view own_text,
                 bool text_last, bool called) {
  uint64_t at_ms = 0;
  if (auto ts = str_member(obj, "timestamp"))
    if (auto ms = parse_rfc3339_ms(*ts); ms && *ms > 0) at_ms = static_cast<uint64_t>(*ms);
  const std::string_view type = str_member(obj, "type").value_or("");
  if (type != "assistant") {
    // Results came back: still pending while a call of the turn has none.
    if (s.in_flight_tools.empty()) s.turn = SessionTurn{};
    else set_pending_call(s, 0);
    return;
  }
  bool api_error = false;
  if (obj["isApiErrorMessage"].get_bool().get(api_error)) api_error = false;
  const std::string_view error = str_member(obj, "error").value_or("");
  uint64_t status = count_member(obj, "apiErrorStatus");
  // Prose of the agent's own is never taken for a notice: only an API error record, or the
  // fixed texts older versions wrote as plain answers.
  LimitNotice notice;
  if (api_error || own_text.starts_with("Claude AI usage limit reached") ||
      own_text.starts_with("Please run /login")) {
    const uint64_t ref = at_ms != 0 ? at_ms
                                    : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                                                .count());
    notice = read_limit_notice(own_text, ref);
  }
  if (api_error || notice.kind != LimitNotice::Kind::none) {
    SessionTurn t;
    t.at_ms = at_ms;
    if (notice.kind == LimitNotice::Kind::login || error == "authentication_failed" || status == 401 ||
        status == 403) {
      t.state = TurnState::login;
    } else if (notice.kind == LimitNotice::Kind::limit || error == "rate_limit" || status == 429) {
      t.state = TurnState::limit;
      t.resets_at_ms = notice.resets_at_ms;
    } else {
      t.state = TurnState::ended;  // another API error ended the turn
    }
    s.turn = std::move(t);
    return;
  }
  if (called || !s.in_flight_tools.empty()) {
    set_pending_call(s, called ? at_ms : 0);
    return;
  }
  std::string_view stop;
  if (auto sr = str_member(obj, "stop_reason")) stop = *sr;
  else if (msg) stop = str_member(*msg, "stop_reason").value_or("");
  SessionTurn t;
  if (text_last && (stop == "end_turn" || stop == "stop_sequence")) {
    t.state = TurnState::ended;
    t.at_ms = at_ms;
  }
  s.turn = std::move(t);
}

void interpret_line(SessionFileState& s, dom::element line) {
  dom::object obj;
  if (line.get_object().get(obj)) return;

  auto type = str_member(obj, "type");
  bool is_assistant = type == std::optional<std::string_view>("assistant");
  bool is_user = type == std::optional<std::string_view>("user");
  const bool keep_events = g_keep_events.load(std::memory_order_relaxed) && (is_assistant || is_user);
  std::optional<int64_t> line_ms;
  if (s.session_started_ms == 0 || keep_events) {
    if (auto ts = str_member(obj, "timestamp")) {
      line_ms = parse_rfc3339_ms(*ts);
      if (line_ms && *line_ms > 0 && s.session_started_ms == 0) s.session_started_ms = static_cast<uint64_t>(*line_ms);
    }
  }

  if (!s.cwd) {
    if (auto cwd = str_member(obj, "cwd"); cwd && !cwd->empty()) s.cwd = std::string(*cwd);
  }

  dom::object msg;
  bool has_msg = !obj["message"].get_object().get(msg);

  if (auto sr = str_member(obj, "stop_reason")) {
    s.stop_reason = std::string(*sr);
  } else if (has_msg) {
    if (auto sr2 = str_member(msg, "stop_reason")) s.stop_reason = std::string(*sr2);
  }

  if (has_msg) {
    if (auto m = str_member(msg, "model"); m && !m->empty() && *m != "<synthetic>")
      s.model = std::string(*m);
    Added added;
    if (dom::element usage; !msg["usage"].get(usage)) added = count_usage(s, msg, usage);
    if (keep_events && line_ms) add_event(s, *line_ms, added);
  }

  dom::element content;
  bool has_content = (has_msg && !msg["content"].get(content)) || !obj["content"].get(content);
  if (is_user) {
    bool meta = false;
    if (obj["isMeta"].get_bool().get(meta)) meta = false;
    if (!meta && !(has_content && holds_tool_result(content))) {
      s.in_flight_tools.clear();
      s.call_texts.clear();
      s.turn = SessionTurn{};  // a new prompt: the agent works again
    }
  }

  // What the record's blocks were, in order, for the turn: the raw text of its last
  // assistant text and whether a tool call or result came after it.
  std::string_view own_text;
  bool text_last = false, called = false, answered = false;
  dom::array elements;
  if (has_content && !content.get_array().get(elements)) {
    for (dom::element e : elements) {
      dom::object eo;
      if (e.get_object().get(eo)) continue;
      auto et = str_member(eo, "type");
      if (!et) continue;
      if (*et == "text") {
        if (!is_assistant) continue;
        std::string_view raw = str_member(eo, "text").value_or(std::string_view{});
        own_text = raw;
        text_last = true;
        std::string text = collapse_whitespace(raw, 120);
        if (text.empty()) continue;
        add_activity(s, "› " + text);
        s.last_task = std::move(text);
      } else if (*et == "tool_use") {
        handle_tool_use(s, eo);
        called = true;
        text_last = false;
      } else if (*et == "tool_result") {
        handle_tool_result(s, eo);
        answered = true;
      }
    }
  } else if (std::string_view raw; is_assistant && has_content && !content.get_string().get(raw)) {
    own_text = raw;
    text_last = true;
  }
  if (is_assistant || answered) update_turn(s, obj, has_msg ? &msg : nullptr, own_text, text_last, called);

  dom::object tur;
  if (!obj["toolUseResult"].get_object().get(tur)) {
    if (auto subj = str_member(tur, "subject")) s.last_task = std::string(*subj);
  }

  if (s.recent_activity.size() > kTranscriptActivityCap) {
    s.recent_activity.erase(s.recent_activity.begin(),
                            s.recent_activity.end() - static_cast<ptrdiff_t>(kTranscriptActivityCap));
  }
}

// Parses one raw line in place (the bytes after it up to SIMDJSON_PADDING must be
// readable) and interprets it when it is valid JSON.
void consume_line(SessionFileState& s, dom::parser& parser, const char* p, size_t n) {
  std::string_view line(p, n);
  // JSON whitespace is ASCII; the slower Unicode trim only runs when the ends are not ASCII.
  while (!line.empty() && (line.front() == ' ' || (line.front() >= 0x09 && line.front() <= 0x0D)))
    line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || (line.back() >= 0x09 && line.back() <= 0x0D)))
    line.remove_suffix(1);
  if (!line.empty() && (static_cast<unsigned char>(line.front()) >= 0x80 ||
                        static_cast<unsigned char>(line.back()) >= 0x80))
    line = trim_unicode_space(line);
  if (line.empty()) return;

  dom::element doc;
  const auto err = parse_json(parser, line, doc, /*padded=*/true);
  if (!err) interpret_line(s, doc);
  if (parser.capacity() > kParserKeepCapacity) parser = dom::parser{};
}

// ---------------------------------------------------------------- reading

struct ReadResult {
  bool ok = false;
  bool rewritten = false;  // the bytes before the offset changed: nothing was read
  uint64_t new_offset = 0;
  uint64_t size_seen = 0;
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads complete lines from `offset`, at most `limit` bytes, interpreting each into `s`.
// A final piece without a newline is left for a later pass.
ReadResult read_new_lines(const std::string& path, uint64_t offset, uint64_t limit,
                          SessionFileState& s, dom::parser& parser) {
  // O_NONBLOCK: a FIFO named like a transcript must not stall the pass on open.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return {};
  g_files_opened.fetch_add(1, std::memory_order_relaxed);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  uint64_t size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
  ReadResult r{true, false, offset, size};
  if (size <= offset) return r;
  if (const size_t n = s.before_offset_len; n > 0 && n <= offset) {
    char now[sizeof s.before_offset];
    ssize_t got;
    do {
      got = ::pread(fd.get(), now, n, static_cast<off_t>(offset - n));
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(n) || std::memcmp(now, s.before_offset.data(), n) != 0) {
      r.ok = false;
      r.rewritten = true;
      return r;
    }
  }
  uint64_t to_read = std::min(size - offset, limit);

  size_t cap = static_cast<size_t>(std::min<uint64_t>(to_read, kReadChunk));
  std::unique_ptr<char[]> buf(new char[cap + simdjson::SIMDJSON_PADDING]);
  size_t start = 0, end = 0;  // unconsumed bytes are buf[start, end)
  uint64_t done = 0;          // bytes read from the file
  while (done < to_read) {
    if (end == cap) {
      if (start > 0) {
        std::memmove(buf.get(), buf.get() + start, end - start);
        end -= start;
        start = 0;
      } else {
        // One line fills the buffer: grow it, never past what this read may cover.
        size_t ncap = static_cast<size_t>(std::min<uint64_t>(to_read, uint64_t(cap) * 2));
        std::unique_ptr<char[]> nbuf(new char[ncap + simdjson::SIMDJSON_PADDING]);
        std::memcpy(nbuf.get(), buf.get(), end);
        buf = std::move(nbuf);
        cap = ncap;
      }
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(cap - end, to_read - done));
    ssize_t got = ::pread(fd.get(), buf.get() + end, want, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (got == 0) break;
    g_bytes_read.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
    size_t scan = end;
    end += static_cast<size_t>(got);
    done += static_cast<uint64_t>(got);
    while (const void* nl = std::memchr(buf.get() + scan, '\n', end - scan)) {
      size_t pos = static_cast<size_t>(static_cast<const char*>(nl) - buf.get());
      consume_line(s, parser, buf.get() + start, pos - start);
      const size_t line_end = pos + 1;
      const size_t tail_from = std::max(start, line_end - std::min(line_end, s.before_offset.size()));
      s.remember_consumed(buf.get() + tail_from, line_end - tail_from);
      r.new_offset += pos + 1 - start;
      start = scan = pos + 1;
    }
  }
  return r;
}

TranscriptDigest digest_of(const SessionFileState& s) {
  TranscriptDigest d;
  for (const std::string& id : s.in_flight_tasks) {
    if (auto it = s.subagent_labels.find(id); it != s.subagent_labels.end())
      d.in_flight_subagents.push_back(it->second);
  }
  static_cast<TranscriptFacts&>(d) = s;
  d.in_flight_tasks = static_cast<uint32_t>(std::min<size_t>(s.in_flight_tasks.size(), UINT32_MAX));
  d.in_flight_tools = static_cast<uint32_t>(std::min<size_t>(s.in_flight_tools.size(), UINT32_MAX));
  return d;
}

}  // namespace

// ---------------------------------------------------------------- public

std::optional<int64_t> parse_rfc3339_ms(std::string_view t) {
  auto digits = [&](size_t pos, size_t n, int& out) {
    if (pos + n > t.size()) return false;
    out = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = t[pos + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    return true;
  };
  int Y, M, D, h, m, sec;
  if (!digits(0, 4, Y) || t.size() < 19 || t[4] != '-' || !digits(5, 2, M) || t[7] != '-' ||
      !digits(8, 2, D) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(11, 2, h) ||
      t[13] != ':' || !digits(14, 2, m) || t[16] != ':' || !digits(17, 2, sec))
    return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0;
  if (M < 1 || M > 12 || D < 1 || D > kDays[M - 1] + (M == 2 && leap) || h > 23 || m > 59 || sec > 60)
    return std::nullopt;
  size_t i = 19;
  int64_t frac_ms = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    size_t first = i;
    int64_t scale = 100;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      frac_ms += (t[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == first) return std::nullopt;
  }
  if (i >= t.size()) return std::nullopt;
  int64_t offset_s = 0;
  if (t[i] == 'Z' || t[i] == 'z') {
    ++i;
  } else if (t[i] == '+' || t[i] == '-') {
    int oh, om;
    if (!digits(i + 1, 2, oh) || i + 3 >= t.size() || t[i + 3] != ':' || !digits(i + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    offset_s = (oh * 3600 + om * 60) * (t[i] == '+' ? 1 : -1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  int64_t secs = days_from_civil(Y, static_cast<unsigned>(M), static_cast<unsigned>(D)) * 86400 +
                 h * 3600 + m * 60 + std::min(sec, 59) + (sec == 60) - offset_s;
  return secs * 1000 + frac_ms;
}

void keep_usage_events(bool on) { g_keep_events.store(on, std::memory_order_relaxed); }
bool usage_events_kept() { return g_keep_events.load(std::memory_order_relaxed); }

const std::vector<UsageEvent>* TranscriptCacheLock::events(const std::string& path) const {
  const Cache& c = cache();
  auto it = c.states.find(path);
  return it == c.states.end() ? nullptr : &it->second.events;
}

TranscriptIoStats transcript_io_stats() {
  return {g_files_opened.load(std::memory_order_relaxed), g_bytes_read.load(std::memory_order_relaxed)};
}

TranscriptCacheLock::TranscriptCacheLock() : lock_(cache().mu) {}

size_t TranscriptCacheLock::entries() const { return cache().states.size(); }

void TranscriptCacheLock::prune(const std::unordered_set<std::string_view>& keep) {
  std::erase_if(cache().states, [&](const auto& kv) { return !keep.contains(kv.first); });
}

TranscriptDigest TranscriptCacheLock::parse(const std::string& path, uint64_t mtime_ms, uint64_t size,
                                            uint64_t inode, uint64_t& budget) {
  refresh(path, mtime_ms, size, inode, budget);
  return digest(path);
}

TranscriptDigest TranscriptCacheLock::digest(const std::string& path) const {
  const Cache& c = cache();
  auto it = c.states.find(path);
  return it == c.states.end() ? TranscriptDigest{} : digest_of(it->second);
}

uint64_t TranscriptCacheLock::refresh(const std::string& path, uint64_t mtime_ms, uint64_t size,
                                      uint64_t inode, uint64_t& budget) {
  Cache& c = cache();
  auto [it, inserted] = c.states.try_emplace(path);
  SessionFileState& s = it->second;
  if (!inserted) {
    if (s.cached_mtime == mtime_ms && s.cached_size == size && s.inode == inode) return s.version;
    bool grew = s.inode == inode && size > s.cached_size && size >= s.offset;
    if (!grew) s = SessionFileState{};
  }
  s.inode = inode;

  // Window after window while the budget lasts, so a long backlog of one file is caught up
  // within a pass as far as the budget allows.
  while (s.offset < size && budget != 0) {
    uint64_t unread = size - s.offset;
    ReadResult r = read_new_lines(path, s.offset, std::min({budget, unread, kTranscriptWindow}),
                                  s, c.parser);
    if (r.rewritten) {
      // Emptied and written again since the last pass: what was read no longer holds.
      s = SessionFileState{};
      s.inode = inode;
      unread = size;
      r = read_new_lines(path, 0, std::min({budget, unread, kTranscriptWindow}), s, c.parser);
    }
    const uint64_t old = s.offset;
    const uint64_t window = std::min({budget, unread, kTranscriptWindow});
    uint64_t next = old;
    if (r.ok) {
      if (r.new_offset > old || sat_add(old, window) >= r.size_seen) {
        next = r.new_offset;
      } else {
        // A single line is longer than the window: one larger read, else skip past it.
        ReadResult big = read_new_lines(path, old, kTranscriptLongLineLimit, s, c.parser);
        if (big.ok) {
          next = (big.new_offset > old || sat_add(old, kTranscriptLongLineLimit) >= big.size_seen)
                     ? big.new_offset
                     : sat_add(old, kTranscriptLongLineLimit);
          // Skipped without reading: nothing is known of the bytes before the new offset.
          if (next != big.new_offset) s.before_offset_len = 0;
        }
      }
    }
    budget = sat_sub(budget, std::max(next - old, window));
    s.offset = next;
    s.cached_mtime = mtime_ms;
    s.cached_size = window < unread ? next : size;
    // Done at the end of what the caller saw, when the file could not be read, or when a
    // window brought nothing.
    if (window >= unread || !r.ok || next == old) break;
  }
  if (s.offset >= size) {
    s.cached_mtime = mtime_ms;
    s.cached_size = size;
  }
  s.version = ++c.last_version;
  return s.version;
}

}  // namespace korvo
