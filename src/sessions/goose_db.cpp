// Goose's SQLite sessions database. Goose writes it through a write-ahead log while it
// runs; korvo only ever reads it: opened read-only (immutable when no log exists, so not
// even a shared-memory file is created), with a short busy timeout so a pass never waits
// on Goose, and not opened at all while the database and its log are unchanged.
#include "sessions/goose_db.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "sessions/json_repair.hpp"
#include "sessions/transcript.hpp"
#include "util/fs.hpp"
#include "util/saturating.hpp"

namespace korvo::goose {

namespace {

using reader::json::element;
namespace json = reader::json;

// Goose holding its lock longer than this turns a step into SQLITE_BUSY, so refresh keeps the
// cached entry and the pass does not wait.
constexpr int kBusyTimeoutMs = 50;
// Only a session's newest 40 messages are read, so its activity, last texts, pending calls and
// message times come from those alone.
constexpr int kMessagesRead = 40;

// ---------------------------------------------------------------- SQLite handles

struct Db {
  // Owns the connection; the destructor also closes a handle left by a failed open, and closing a
  // null handle is a no-op in SQLite.
  sqlite3* h = nullptr;
  ~Db() { sqlite3_close_v2(h); }
};

// Finalizes on every return path; a statement whose prepare failed stays null, which finalize
// accepts.
struct Stmt {
  sqlite3_stmt* h = nullptr;
  ~Stmt() { sqlite3_finalize(h); }
};

// ok lets the pass go on, busy keeps what the cache already knows, broken empties the entry.
enum class Outcome { ok, busy, broken };

Outcome outcome_of(int rc) {
  // Masking keeps the primary code of an extended one: SQLITE_BUSY_SNAPSHOT (517) & 0xff gives 5,
  // SQLITE_BUSY, so it counts as busy.
  const int primary = rc & 0xff;
  if (primary == SQLITE_OK || primary == SQLITE_ROW || primary == SQLITE_DONE) return Outcome::ok;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? Outcome::busy : Outcome::broken;
}

// "file:" URI of a path: everything but unreserved characters and "/" percent-encoded.
std::string file_uri(const std::string& path, std::string_view query) {
  // Encoding keeps '?', '#' or '%' in a path from being read as URI syntax: "/home/a b" with
  // "mode=ro" gives "file:/home/a%20b?mode=ro", since 0x20 splits into nibbles 2 and 0.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file:";
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  out += '?';
  out += query;
  return out;
}

// Byte 18 of the header is 2 for a database in write-ahead-log mode.
bool uses_wal(const std::string& path) {
  // A file shorter than 20 bytes or without the header string counts as not WAL and is opened with
  // mode=ro.
  std::string header = read_prefix(path, 20);
  return header.size() == 20 && header.compare(0, 16, std::string_view("SQLite format 3\0", 16)) == 0 &&
         header[18] == 2;
}

// Counts open attempts, failed ones included; databases_opened reports it.
std::atomic<uint64_t> g_opened{0};

Outcome open_read_only(const std::string& path, bool log_exists, Db& db) {
  g_opened.fetch_add(1, std::memory_order_relaxed);
  // Without a log nobody is writing: immutable reads take no locks and create no files.
  const bool immutable = !log_exists && uses_wal(path);
  const std::string uri = file_uri(path, immutable ? "immutable=1" : "mode=ro");
  const int rc = sqlite3_open_v2(uri.c_str(), &db.h, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  // The handle SQLite may leave in db.h is still closed by Db's destructor.
  if (rc != SQLITE_OK) return outcome_of(rc);
  sqlite3_busy_timeout(db.h, kBusyTimeoutMs);
  return Outcome::ok;
}

std::set<std::string> columns_of(sqlite3* db, const char* table, Outcome& out) {
  std::set<std::string> cols;
  Stmt st;
  int rc = sqlite3_prepare_v2(db, (std::string("PRAGMA table_info(") + table + ")").c_str(), -1,
                              &st.h, nullptr);
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    rc = sqlite3_step(st.h);
    if (rc != SQLITE_ROW) break;
    if (const unsigned char* name = sqlite3_column_text(st.h, 1))
      cols.emplace(reinterpret_cast<const char*>(name));
  }
  out = outcome_of(rc);
  return cols;
}

// Length is taken after sqlite3_column_text so it counts the text form; NULL, including columns
// selected as NULL, reads as "".
std::string text_of(sqlite3_stmt* st, int col) {
  const unsigned char* t = sqlite3_column_text(st, col);
  if (!t) return {};
  return std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, col)));
}

// Only INTEGER values count, and negatives clamp to 0; NULL or text gives nullopt so the caller
// can fall back to another column.
std::optional<uint64_t> count_of(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) != SQLITE_INTEGER) return std::nullopt;
  const sqlite3_int64 v = sqlite3_column_int64(st, col);
  return v < 0 ? 0 : static_cast<uint64_t>(v);
}

std::optional<uint64_t> time_of(sqlite3_stmt* st, int col) {
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER:
    // A REAL is truncated to its integer part and read as digits: 1700000000.5 becomes
    // "1700000000", then seconds, 1700000000000 ms.
    case SQLITE_FLOAT: return db_time_ms(std::to_string(sqlite3_column_int64(st, col)));
    case SQLITE_TEXT: return db_time_ms(text_of(st, col));
    default: return std::nullopt;
  }
}

// ---------------------------------------------------------------- rows

// Longest id, working directory or description read from a row, in characters.
constexpr size_t kTextColumnChars = 4096;

// A sessions row before its messages are read.
struct Row {
  std::string id, description, working_dir;
  uint64_t updated_ms = 0;
  uint64_t input = 0, output = 0;
  std::optional<std::string> model;
};

// Invalid JSON or a missing or empty "model_name" leaves the model unknown.
std::optional<std::string> model_name(const std::string& config) {
  simdjson::dom::parser parser;
  element root;
  if (parse_json(parser, config, root) != simdjson::SUCCESS) return std::nullopt;
  auto name = json::string_member(root, "model_name");
  if (!name || name->empty()) return std::nullopt;
  return std::string(*name);
}

Outcome read_rows(sqlite3* db, std::vector<Row>& rows) {
  Outcome out;
  const std::set<std::string> cols = columns_of(db, "sessions", out);
  if (out != Outcome::ok) return out;
  // Without id and working_dir no row can be tied to an agent, so the database counts as broken.
  if (!cols.count("id") || !cols.count("working_dir")) return Outcome::broken;
  // Older schemas lack some columns; each one present is read.
  const std::vector<std::string> wanted = {"id", "working_dir", "description", "updated_at",
                                           "accumulated_input_tokens", "accumulated_output_tokens",
                                           "input_tokens", "output_tokens", "model_config_json"};
  // Texts are cut in the query, so a huge value is never copied out whole: a directory
  // longer than any path can be names no agent's, and a description is shown as one
  // shaped line.
  auto column = [&](const std::string& c) -> std::string {
    // An absent column is selected as NULL so every column keeps its fixed index, 0 for id through
    // 8 for model_config_json.
    if (!cols.count(c)) return "NULL";
    if (c == "id" || c == "working_dir" || c == "description")
      return "substr(" + c + ",1," + std::to_string(kTextColumnChars) + ")";
    return c;
  };
  std::string sql = "SELECT ";
  for (const std::string& c : wanted) sql += column(c) + ",";
  // Turns the trailing comma into a space: "SELECT id,working_dir," becomes "SELECT id,working_dir
  // FROM sessions".
  sql.back() = ' ';
  sql += "FROM sessions";
  Stmt st;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st.h, nullptr);
  if (rc != SQLITE_OK) return outcome_of(rc);
  while ((rc = sqlite3_step(st.h)) == SQLITE_ROW) {
    Row r;
    r.id = text_of(st.h, 0);
    r.working_dir = text_of(st.h, 1);
    r.description = text_of(st.h, 2);
    r.updated_ms = time_of(st.h, 3).value_or(0);
    // Accumulated counts win; with accumulated_input_tokens NULL and input_tokens 120 the input is
    // 120, and with neither it is 0.
    r.input = count_of(st.h, 4).value_or(count_of(st.h, 6).value_or(0));
    r.output = count_of(st.h, 5).value_or(count_of(st.h, 7).value_or(0));
    r.model = model_name(text_of(st.h, 8));
    rows.push_back(std::move(r));
  }
  // SQLITE_DONE maps to ok; a busy step mid-scan returns busy with partial rows, which refresh
  // discards.
  return outcome_of(rc);
}

// ---------------------------------------------------------------- messages

struct MessageState {
  // The session being filled, plus the ids of tool requests and responses seen, from which pending
  // calls are counted.
  DbSession& s;
  std::set<std::string> requested, answered;
};

// Items are fed oldest first. Text from roles other than user and assistant is ignored, and any
// toolResponse clears current_tool whatever its id, so current_tool is set only when the last tool
// item is a request.
void interpret_content(MessageState& m, std::string_view role, element item) {
  auto type = json::string_member(item, "type");
  if (!type) return;
  DbSession& s = m.s;
  if (*type == "text") {
    std::string text = reader::shape_text(json::string_member(item, "text").value_or(""));
    if (text.empty()) return;
    if (role == "user") {
      s.last_user = text;
    } else if (role == "assistant") {
      s.last_assistant = text;
    } else {
      return;
    }
    s.activity.add(reader::message_line(text));
  } else if (*type == "toolRequest") {
    if (auto id = json::string_member(item, "id")) m.requested.emplace(*id);
    std::string name = "tool";
    std::string_view detail;
    if (auto call = json::object_member(item, "toolCall")) {
      if (auto value = json::object_member(*call, "value")) {
        if (auto n = json::string_member(*value, "name"); n && !n->empty()) name = std::string(*n);
        if (auto args = json::object_member(*value, "arguments"))
          detail = json::first_string(*args, {"command", "path", "file_path", "query", "url"})
                       .value_or("");
      }
    }
    s.last_tool = s.current_tool = name;
    s.activity.add(reader::tool_line(name, reader::shape_text(detail)));
  } else if (*type == "toolResponse") {
    if (auto id = json::string_member(item, "id")) m.answered.emplace(*id);
    s.current_tool.reset();
    std::string_view text;
    if (auto result = json::object_member(item, "toolResult")) {
      if (auto value = json::member(*result, "value")) text = json::content_text(*value);
    }
    s.activity.add(reader::result_line(reader::shape_text(text)));
  }
}

Outcome read_messages(sqlite3* db, const std::set<std::string>& cols, DbSession& s) {
  const bool has_time = cols.count("created_timestamp") > 0;
  // Without a role column every role reads as "", so text items add nothing and only tool items
  // count.
  const std::string sql = std::string("SELECT ") + (cols.count("role") ? "role" : "NULL") +
                          ", content_json, " + (has_time ? "created_timestamp" : "NULL") +
                          " FROM messages WHERE session_id = ?1 ORDER BY rowid DESC LIMIT " +
                          std::to_string(kMessagesRead);
  Stmt st;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st.h, nullptr);
  if (rc != SQLITE_OK) return outcome_of(rc);
  // SQLITE_TRANSIENT makes SQLite take its own copy of the id.
  sqlite3_bind_text(st.h, 1, s.id.data(), static_cast<int>(s.id.size()), SQLITE_TRANSIENT);
  struct Message {
    std::string role, content;
    uint64_t at = 0;
  };
  std::vector<Message> newest_first;
  while ((rc = sqlite3_step(st.h)) == SQLITE_ROW)
    newest_first.push_back({text_of(st.h, 0), text_of(st.h, 1), time_of(st.h, 2).value_or(0)});
  if (outcome_of(rc) != Outcome::ok) return outcome_of(rc);

  simdjson::dom::parser parser;
  MessageState m{s, {}, {}};
  for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
    // A session's time is raised to its newest message time, which read_sessions_db then sorts by.
    s.updated_ms = std::max(s.updated_ms, it->at);
    element content;
    // A message whose content is not a JSON array is skipped rather than failing the session.
    if (parse_json(parser, it->content, content) != simdjson::SUCCESS) continue;
    simdjson::dom::array items;
    if (content.get(items) != simdjson::SUCCESS) continue;
    for (element item : items) interpret_content(m, it->role, item);
  }
  s.pending = reader::count_unanswered(m.requested, m.answered);
  return Outcome::ok;
}

// ---------------------------------------------------------------- the cache

// What decides whether the database must be opened again: the database file and its log.
struct Fingerprint {
  // The inode tells a replaced file from one written in place with the same size and time.
  uint64_t mtime_ns = 0, size = 0, inode = 0;
  bool log = false;
  uint64_t log_mtime_ns = 0, log_size = 0;
  bool operator==(const Fingerprint&) const = default;
};

std::optional<Fingerprint> fingerprint(const std::string& path) {
  struct stat st {};
  // A missing path or a non-regular file gives nullopt, and read_sessions_db then drops the path's
  // entry.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Negative seconds count as 0; saturating arithmetic keeps a huge time from wrapping.
  auto ns = [](const struct timespec& t) {
    return t.tv_sec < 0 ? 0 : sat_add(sat_mul(static_cast<uint64_t>(t.tv_sec), 1'000'000'000),
                                      static_cast<uint64_t>(t.tv_nsec));
  };
  Fingerprint f{ns(st.st_mtim), static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_ino)};
  struct stat log {};
  // Only the "-wal" file beside the database counts as the log.
  if (::stat((path + "-wal").c_str(), &log) == 0) {
    f.log = true;
    f.log_mtime_ns = ns(log.st_mtim);
    f.log_size = static_cast<uint64_t>(log.st_size);
  }
  return f;
}

// Rows and sessions read under one fingerprint; a changed fingerprint rebuilds every wanted
// session, so each gets a new pointer.
struct Entry {
  std::optional<Fingerprint> read_at;  // the state the rows and sessions were read in
  std::vector<Row> rows;
  // Rows whose messages were read; shared, so a reader can tell an unchanged session by
  // its identity and keep what it built from it.
  std::unordered_map<std::string, std::shared_ptr<const DbSession>> sessions;
};

// Held for a whole read_sessions_db call, so reads of all databases are serialized.
std::mutex g_mutex;
std::unordered_map<std::string, Entry> g_entries;

DbSession session_of(const Row& r) {
  DbSession s;
  s.id = r.id;
  s.description = reader::shape_text(r.description);
  s.working_dir = r.working_dir;
  s.updated_ms = r.updated_ms;
  s.input = r.input;
  s.output = r.output;
  s.model = r.model;
  return s;
}

// Brings `e` up to `now` for the rows `wanted` accepts; on a busy database `e` keeps what
// it had.
void refresh(const std::string& path, const Fingerprint& now, Entry& e,
             const std::function<bool(const std::string&, uint64_t)>& wanted) {
  // With the fingerprint unchanged only rows newly accepted by `wanted` lack sessions: when a
  // filter starts accepting an older row, the database is opened for that row's messages alone.
  const bool current = e.read_at == now;
  std::vector<const Row*> missing;
  if (current) {
    for (const Row& r : e.rows)
      if (wanted(r.working_dir, r.updated_ms) && !e.sessions.count(r.id)) missing.push_back(&r);
    // Nothing new wanted: the database is not opened and g_opened does not move.
    if (missing.empty()) return;
  }
  Db db;
  Outcome out = open_read_only(path, now.log, db);
  Entry fresh;
  if (out == Outcome::ok && !current) out = read_rows(db.h, fresh.rows);
  std::set<std::string> message_cols;
  if (out == Outcome::ok) message_cols = columns_of(db.h, "messages", out);
  // A messages table without content_json or session_id leaves sessions built from their rows
  // alone.
  if (out == Outcome::ok && (!message_cols.count("content_json") || !message_cols.count("session_id")))
    message_cols.clear();  // no usable messages: the rows alone
  if (out == Outcome::ok) {
    // New sessions go straight into `e` when it is current, otherwise into `fresh`, which replaces
    // `e` only on success.
    Entry& target = current ? e : fresh;
    std::vector<const Row*> todo = missing;
    if (!current) {
      for (const Row& r : fresh.rows)
        if (wanted(r.working_dir, r.updated_ms)) todo.push_back(&r);
    }
    for (const Row* r : todo) {
      DbSession s = session_of(*r);
      if (!message_cols.empty()) out = read_messages(db.h, message_cols, s);
      // The first failing session stops the loop; when `e` was current, sessions finished before
      // it stay in `e`.
      if (out != Outcome::ok) break;
      std::string id = s.id;
      target.sessions.emplace(std::move(id), std::make_shared<const DbSession>(std::move(s)));
    }
  }
  if (out == Outcome::busy) return;  // Goose holds the lock: keep what is known
  if (out == Outcome::broken) {
    // Broken: the entry is marked read at `now` with no rows, so the database is not opened again
    // until its fingerprint changes.
    e = Entry{now, {}, {}};
    return;
  }
  if (!current) {
    fresh.read_at = now;
    // Sessions of rows no longer wanted, or no longer present, drop out with the old entry.
    e = std::move(fresh);
  }
}

}  // namespace

std::optional<uint64_t> db_time_ms(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // More than 19 digits could overflow stoull and is refused.
    if (text.size() > 19) return std::nullopt;
    const uint64_t n = std::stoull(std::string(text));
    // "1700000000" is below 1e11 and becomes 1700000000000 ms; "1700000000000" is already
    // milliseconds.
    return n < 100'000'000'000ull ? sat_mul(n, 1000) : n;  // seconds, else milliseconds
  }
  auto ms = parse_rfc3339_ms(text);
  // Text without a zone offset is retried with "Z" appended.
  if (!ms) ms = parse_rfc3339_ms(std::string(text) + "Z");  // SQLite's own stamps are UTC
  if (!ms || *ms < 0) return std::nullopt;
  return static_cast<uint64_t>(*ms);
}

uint64_t databases_opened() { return g_opened.load(std::memory_order_relaxed); }

// Entries for database paths not in `paths` are dropped with their cached sessions.
void keep_only(const std::vector<std::string>& paths) {
  std::lock_guard lock(g_mutex);
  std::erase_if(g_entries, [&](const auto& kv) {
    return std::find(paths.begin(), paths.end(), kv.first) == paths.end();
  });
}

// Only rows `wanted` accepts and that have a built session are returned, newest first; the stable
// sort keeps row order among equal times.
std::vector<std::shared_ptr<const DbSession>> read_sessions_db(
    const std::string& path, const std::function<bool(const std::string&, uint64_t)>& wanted) {
  std::lock_guard lock(g_mutex);
  auto now = fingerprint(path);
  if (!now) {
    g_entries.erase(path);
    return {};
  }
  Entry& e = g_entries[path];
  refresh(path, *now, e, wanted);
  std::vector<std::shared_ptr<const DbSession>> out;
  for (const Row& r : e.rows) {
    if (!wanted(r.working_dir, r.updated_ms)) continue;
    if (auto it = e.sessions.find(r.id); it != e.sessions.end()) out.push_back(it->second);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a->updated_ms > b->updated_ms;
  });
  return out;
}

}  // namespace korvo::goose
