// Builds a Goose sessions database with the tables and columns Goose 1.10 writes, and rows
// shaped like its own: message contents are the JSON lists of text, tool requests and tool
// responses Goose stores.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace korvo::test {

class GooseDb {
 public:
  // Creates (or opens) the database at `path`; `wal` selects the write-ahead log Goose uses.
  explicit GooseDb(const std::string& path, bool wal = true) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open " + path);
    // WAL keeps an open writer's commits in the -wal file, which the reader tests rely on while
    // this object stays open. DELETE gives the rollback-journal mode that the lock test needs.
    exec(wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    exec(R"(CREATE TABLE IF NOT EXISTS sessions (
          id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '',
          working_dir TEXT NOT NULL, created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
          updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, extension_data TEXT DEFAULT '{}',
          total_tokens INTEGER, input_tokens INTEGER, output_tokens INTEGER,
          accumulated_total_tokens INTEGER, accumulated_input_tokens INTEGER,
          accumulated_output_tokens INTEGER, schedule_id TEXT, recipe_json TEXT,
          provider_name TEXT, model_config_json TEXT))");
    exec(R"(CREATE TABLE IF NOT EXISTS messages (
          id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL REFERENCES sessions(id),
          role TEXT NOT NULL, content_json TEXT NOT NULL, created_timestamp INTEGER NOT NULL,
          timestamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP))");
    exec("CREATE INDEX IF NOT EXISTS idx_messages_session ON messages(session_id)");
  }
  ~GooseDb() { sqlite3_close(db_); }
  GooseDb(const GooseDb&) = delete;
  GooseDb& operator=(const GooseDb&) = delete;

  void exec(const std::string& sql) {
    char* err = nullptr;
    // sqlite3_exec runs every statement in sql in order, and it allocates err only on failure.
    // That message must be released with sqlite3_free before throwing.
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(msg + " in " + sql);
    }
  }

  // updated_at the way SQLite's CURRENT_TIMESTAMP writes it (UTC, no zone).
  void session(const std::string& id, const std::string& dir, uint64_t updated_ms,
               uint64_t input, uint64_t output, const std::string& model,
               const std::string& description = "") {
    // input and output go into the accumulated_* columns, with their sum as
    // accumulated_total_tokens, while input_tokens and output_tokens are fixed at 10 and 1. For
    // example, 1200 and 300 store 1200, 300 and 1500, the totals the reader test expects.
    // updated_ms is cut to whole seconds before strftime formats it.
    exec("INSERT INTO sessions (id, description, working_dir, updated_at, input_tokens, "
         "output_tokens, accumulated_input_tokens, accumulated_output_tokens, "
         "accumulated_total_tokens, provider_name, model_config_json) VALUES (" +
         q(id) + "," + q(description) + "," + q(dir) + ", strftime('%Y-%m-%d %H:%M:%S', " +
         std::to_string(updated_ms / 1000) + ", 'unixepoch'), 10, 1, " + std::to_string(input) +
         "," + std::to_string(output) + "," + std::to_string(input + output) + ", 'anthropic'," +
         q(R"({"model_name":")" + model + R"(","context_limit":null,"temperature":null})") + ")");
  }

  void message(const std::string& session, const std::string& role, const std::string& content,
               uint64_t at_ms) {
    // created_timestamp is kept in whole seconds, so at_ms values of 59999 and 59000 both store
    // 59.
    exec("INSERT INTO messages (session_id, role, content_json, created_timestamp) VALUES (" +
         q(session) + "," + q(role) + "," + q(content) + "," + std::to_string(at_ms / 1000) + ")");
  }

  static std::string text(const std::string& t) {
    return R"([{"type":"text","text":")" + t + R"("}])";
  }
  static std::string tool_request(const std::string& id, const std::string& name,
                                  const std::string& command) {
    return R"([{"type":"toolRequest","id":")" + id +
           R"(","toolCall":{"status":"success","value":{"name":")" + name +
           R"(","arguments":{"command":")" + command + R"("}}}}])";
  }
  static std::string tool_response(const std::string& id, const std::string& output) {
    return R"([{"type":"toolResponse","id":")" + id +
           R"(","toolResult":{"status":"success","value":[{"type":"text","text":")" + output +
           R"("}]}}])";
  }

 private:
  // Doubles each single quote, so O'Neil becomes 'O''Neil', the SQL literal form. Every string
  // value in session and message goes through this.
  static std::string q(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
      out += c;
      if (c == '\'') out += '\'';
    }
    return out + "'";
  }
  sqlite3* db_ = nullptr;
};

}  // namespace korvo::test
