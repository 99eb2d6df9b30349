// Synthetic session data for the benchmarks, deterministic for a given seed: Claude Code
// transcripts made of exchanges shaped like real ones (an assistant message streamed over
// three lines, a tool result of 2-20 KB, now and then a user prompt or a subagent), Codex
// rollouts, Aider chat histories and a Goose sessions database.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "util/format.hpp"

namespace bench {

// Generates deterministic benchmark inputs for four session formats from one seeded Mersenne
// Twister held by Words. Every generator that takes a Words& advances that same stream, so the
// output depends on both the seed and the order of calls. exchange builds Claude Code lines
// through assistant, which wraps a message body in envelope. codex_rollout and aider_history
// append whole blocks until a byte budget is met, and goose_db writes rows into a SQLite file
// inside one transaction. Generated text goes through korvo::json_string before it is placed in
// JSON.
class Words {
 public:
  explicit Words(uint32_t seed) : rng_(seed) {}
  // Tool output: source lines, paths, some non-ASCII and characters JSON must escape.
  std::string text(size_t bytes) {
    static const char* kWords[] = {
        "const", "auto", "return", "std::string", "if", "(x", "!=", "nullptr)", "{", "}",
        "src/sessions/transcript.cpp:42:", "error:", "expected", "';'", "before", "\"token\"",
        "résumé", "→", "日本語", "\\n", "warning", "unused", "variable", "int", "main()", "0x7ff3"};
    // Whole words are appended until the size reaches `bytes`, so the result can run past it by
    // one word and a separator; the extra 32 reserved bytes cover that. text(0) returns an empty
    // string. Sizes count UTF-8 bytes, so the non-ASCII words count as several bytes each.
    std::string out;
    out.reserve(bytes + 32);
    while (out.size() < bytes) {
      out += kWords[rng_() % std::size(kWords)];
      // r falls in 0..11, so about 1 in 12 separators is a newline, 1 in 12 a tab and the rest
      // spaces.
      uint32_t r = rng_() % 12;
      out += r == 0 ? "\n" : r == 1 ? "\t" : " ";
    }
    return out;
  }
  // Returns a value in [0, n), so n must be nonzero.
  uint32_t next(uint32_t n) { return rng_() % n; }

 private:
  // Shared by every generator given this object, and each draw advances it.
  std::mt19937 rng_;
};

inline std::string envelope(const std::string& type, const std::string& message, const std::string& extra,
                     uint64_t n) {
  // Adding the offsets keeps each suffix at 12 digits while n is below 900000000000; n=7 gives
  // 100000000007 here and 200000000007 in uuid, so the two ids differ for the same n. `extra` is
  // spliced in raw, so it must be empty or begin with a comma.
  return "{\"parentUuid\":\"5b1e0c1a-0d57-4d7e-9f0e-" + std::to_string(100000000000 + n) +
         "\",\"isSidechain\":false,\"userType\":\"external\",\"cwd\":\"/home/me/proj\","
         "\"sessionId\":\"0f9c2f6e-8d7b-4b7a-a0c5-1e2d3c4b5a69\",\"version\":\"2.0.14\","
         "\"gitBranch\":\"main\",\"message\":" +
         message + ",\"type\":\"" + type + "\"" + extra +
         ",\"uuid\":\"7c4d2e1f-aa11-4b22-8c33-" + std::to_string(200000000000 + n) +
         "\",\"timestamp\":\"2026-12-13T00:10:00.123Z\"}\n";
}

inline std::string assistant(uint64_t id, const std::string& content, uint64_t output, const char* stop,
                      uint64_t n) {
  // For id 5 the cache fields become 205 and 30015. `content` goes into the array as raw JSON, and
  // an empty string yields []. `stop` is also raw JSON, so callers pass "null" or a quoted string.
  std::string msg = "{\"id\":\"msg_01" + std::to_string(id) +
                    "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-4-5-20250929\","
                    "\"content\":[" +
                    content + "],\"stop_reason\":" + stop +
                    ",\"stop_sequence\":null,\"usage\":{\"input_tokens\":4,"
                    "\"cache_creation_input_tokens\":" +
                    std::to_string(200 + id % 1000) + ",\"cache_read_input_tokens\":" +
                    std::to_string(30000 + id * 3) + ",\"output_tokens\":" + std::to_string(output) +
                    ",\"service_tier\":\"standard\"}}";
  return envelope("assistant", msg, ",\"requestId\":\"req_011CTx7\"", n);
}

// One exchange: an assistant message streamed over three lines (text, tool use, final
// usage), then the tool's result of 2-20 KB; now and then a user prompt or a subagent.
inline std::string exchange(Words& w, uint64_t n) {
  static const char* kTools[][2] = {{"Bash", "command"}, {"Read", "file_path"}, {"Grep", "path"},
                                    {"Edit", "file_path"}, {"Task", "description"},
                                    {"TodoWrite", ""}};
  std::string out;
  // A user prompt leads every 17th exchange, starting with n=0.
  if (n % 17 == 0) {
    out += envelope("user", "{\"role\":\"user\",\"content\":" + korvo::json_string(w.text(300)) + "}", "",
                    n);
  }
  // Drawing the tool before any text keeps the random stream in a fixed order, which keeps output
  // identical for a given seed.
  const auto& tool = kTools[w.next(std::size(kTools))];
  std::string tool_id = "toolu_01" + std::to_string(n);
  std::string input;
  if (std::strcmp(tool[0], "TodoWrite") == 0) {
    input = R"({"todos":[{"content":"read the parser","status":"completed","activeForm":"Reading"},)"
            R"({"content":"write the benchmark","status":"in_progress","activeForm":"Writing"}]})";
  } else if (std::strcmp(tool[0], "Task") == 0) {
    input = "{\"subagent_type\":\"explorer\",\"description\":\"scan repo\",\"prompt\":" +
            korvo::json_string(w.text(800)) + "}";
  } else {
    input = std::string("{\"") + tool[1] + "\":" + korvo::json_string(w.text(40)) + "}";
  }
  // All three lines share message id n, as streamed parts of one message do. Only the last one
  // carries stop_reason "tool_use" and the larger output count, 120 + n % 1700; n=20 gives 140.
  out += assistant(n, "{\"type\":\"text\",\"text\":" + korvo::json_string(w.text(250)) + "}", 8, "null", n);
  out += assistant(n,
                   "{\"type\":\"tool_use\",\"id\":\"" + tool_id + "\",\"name\":\"" + tool[0] +
                       "\",\"input\":" + input + "}",
                   8, "null", n);
  out += assistant(n, "", 120 + n % 1700, "\"tool_use\"", n);
  // The text is 2048 + next(18432) bytes, so 2048..20479 before word overshoot and escaping.
  std::string result = korvo::json_string(w.text(2048 + w.next(18 * 1024)));
  std::string msg = "{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"" + tool_id +
                    "\",\"type\":\"tool_result\",\"content\":" + result + ",\"is_error\":false}]}";
  out += envelope("user", msg, ",\"toolUseResult\":{\"stdout\":\"ok\",\"stderr\":\"\",\"interrupted\":false}",
                  n);
  return out;
}

// A Codex rollout of at least `bytes`: the session header naming `cwd` (with the base
// instructions real ones carry), then turns of a user prompt, shell calls with outputs of
// 1-12 KB, an answer and a token count.
inline std::string codex_rollout(Words& w, const std::string& cwd, uint64_t bytes) {
  auto line = [](const char* type, const std::string& payload) {
    return "{\"timestamp\":\"2026-12-13T00:10:00.123Z\",\"type\":\"" + std::string(type) +
           "\",\"payload\":" + payload + "}\n";
  };
  auto message = [&](const char* role, const std::string& text) {
    // User turns use input_text parts and assistant turns use output_text.
    const char* part = std::strcmp(role, "user") == 0 ? "input_text" : "output_text";
    return line("response_item", std::string("{\"type\":\"message\",\"role\":\"") + role +
                                     "\",\"content\":[{\"type\":\"" + part +
                                     "\",\"text\":" + korvo::json_string(text) + "}]}");
  };
  // The header alone carries about 20 KB of instructions, so a budget smaller than that yields the
  // header and no turns.
  std::string out = line("session_meta",
                         "{\"id\":\"0199b3c2-6f1e-7a40-9b1d-2c3e4f5a6b7c\",\"timestamp\":"
                         "\"2026-12-13T00:00:00.000Z\",\"cwd\":" +
                             korvo::json_string(cwd) +
                             ",\"originator\":\"codex_cli_rs\",\"cli_version\":\"0.46.0\","
                             "\"instructions\":" + korvo::json_string(w.text(20000)) + "}");
  uint64_t input = 0, output = 0;
  // The size is checked only at the start of a turn, so the rollout can overshoot `bytes` by one
  // whole turn.
  for (uint64_t turn = 0; out.size() < bytes; ++turn) {
    out += line("turn_context", "{\"cwd\":" + korvo::json_string(cwd) +
                                    ",\"approval_policy\":\"on-request\",\"model\":\"gpt-5-codex\"}");
    out += message("user", w.text(200));
    // Each turn makes 1 to 4 calls, and ids of the form call_turn_call are unique across the
    // rollout.
    for (uint32_t call = 0, calls = 1 + w.next(4); call < calls; ++call) {
      const std::string id = "call_" + std::to_string(turn) + "_" + std::to_string(call);
      // The arguments are encoded twice: a JSON string whose contents are themselves a JSON
      // object.
      out += line("response_item",
                  "{\"type\":\"function_call\",\"name\":\"shell\",\"arguments\":" +
                      korvo::json_string("{\"command\":[\"bash\",\"-lc\"," +
                                         korvo::json_string(w.text(60)) + "]}") +
                      ",\"call_id\":\"" + id + "\"}");
      out += line("response_item", "{\"type\":\"function_call_output\",\"call_id\":\"" + id +
                                       "\",\"output\":" +
                                       korvo::json_string(w.text(1024 + w.next(11 * 1024))) + "}");
    }
    out += message("assistant", w.text(400));
    // The totals accumulate across turns. cached_input_tokens reports half of that total, and
    // last_token_usage reports it modulo 100000.
    input += 9000 + w.next(3000);
    output += 300 + w.next(600);
    out += line("event_msg", "{\"type\":\"token_count\",\"info\":{\"total_token_usage\":{"
                             "\"input_tokens\":" + std::to_string(input) +
                                 ",\"cached_input_tokens\":" + std::to_string(input / 2) +
                                 ",\"output_tokens\":" + std::to_string(output) +
                                 "},\"last_token_usage\":{\"input_tokens\":" +
                                 std::to_string(input % 100000) + "}}}");
  }
  return out;
}

// An Aider chat history of at least `bytes`: a session header, then prompts, replies with a
// code block and the tool's quoted notes.
inline std::string aider_history(Words& w, uint64_t bytes) {
  std::string out = "\n# aider chat started at 2026-12-13 00:00:00\n\n";
  // Blocks are appended whole, so the history can run past `bytes` by up to one block.
  while (out.size() < bytes) {
    out += "#### " + w.text(120) + "\n\n";
    out += w.text(600) + "\n\n```cpp\n" + w.text(800) + "\n```\n\n";
    out += "> Applied edit to src/main.cpp\n> Commit 1a2b3c4 " + w.text(40) + "\n\n";
  }
  return out;
}

// A Goose sessions database at `path` in write-ahead-log mode: `sessions` sessions spread
// over `dirs` (one a session in turn), `messages` messages of about 1.5 KB each.
inline void goose_db(Words& w, const std::string& path, int sessions, int messages,
                     const std::vector<std::string>& dirs) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // Each statement runs without a result callback.
  auto exec = [&](const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); };
  exec("PRAGMA journal_mode=WAL");
  exec("CREATE TABLE sessions (id TEXT PRIMARY KEY, description TEXT NOT NULL DEFAULT '', working_dir TEXT NOT NULL, "
       "updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, input_tokens INTEGER, output_tokens INTEGER, "
       "accumulated_input_tokens INTEGER, accumulated_output_tokens INTEGER, accumulated_total_tokens INTEGER, "
       "model_config_json TEXT)");
  exec("CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL, role TEXT NOT NULL, "
       "content_json TEXT NOT NULL, created_timestamp INTEGER NOT NULL)");
  exec("CREATE INDEX idx_messages_session ON messages(session_id)");
  // Wrapping every insert in a single transaction commits them together rather than one by one.
  exec("BEGIN");
  for (int s = 0; s < sessions; ++s) {
    const std::string id = "20261213_" + std::to_string(s);
    // Directories are assigned round robin, so `dirs` must be non-empty. For example, 5 sessions
    // over 2 directories get dirs 0, 1, 0, 1, 0. Values are spliced in as SQL literals.
    exec("INSERT INTO sessions VALUES ('" + id + "', 'work', '" + dirs[static_cast<size_t>(s) % dirs.size()] +
         "', CURRENT_TIMESTAMP, 10, 1, 90000, 4000, 94000, '{\"model_name\":\"gpt-4o\"}')");
    for (int m = 0; m < messages; ++m) {
      std::string text = korvo::json_string(w.text(1500));
      std::string quoted;
      // Each single quote is doubled so the JSON fits inside a single-quoted SQL literal.
      for (char c : "[{\"type\":\"text\",\"text\":" + text + "}]") quoted += c == '\'' ? "''" : std::string(1, c);
      // Roles alternate, with user at even m and assistant at odd m.
      exec("INSERT INTO messages (session_id, role, content_json, created_timestamp) VALUES ('" + id + "', '" +
           (m % 2 ? "assistant" : "user") + "', '" + quoted + "', strftime('%s','now'))");
    }
  }
  exec("COMMIT");
  sqlite3_close(db);
}

}  // namespace bench
