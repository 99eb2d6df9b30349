// Synthetic Claude Code transcripts for the benchmarks: exchanges shaped like real ones
// (an assistant message streamed over three lines, a tool result of 2-20 KB, now and then a
// user prompt or a subagent), deterministic for a given seed.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "util/format.hpp"

namespace bench {

class Words {
 public:
  explicit Words(uint32_t seed) : rng_(seed) {}
  // Tool output: source lines, paths, some non-ASCII and characters JSON must escape.
  std::string text(size_t bytes) {
    static const char* kWords[] = {
        "const", "auto", "return", "std::string", "if", "(x", "!=", "nullptr)", "{", "}",
        "src/sessions/transcript.cpp:42:", "error:", "expected", "';'", "before", "\"token\"",
        "résumé", "→", "日本語", "\\n", "warning", "unused", "variable", "int", "main()", "0x7ff3"};
    std::string out;
    out.reserve(bytes + 32);
    while (out.size() < bytes) {
      out += kWords[rng_() % std::size(kWords)];
      uint32_t r = rng_() % 12;
      out += r == 0 ? "\n" : r == 1 ? "\t" : " ";
    }
    return out;
  }
  uint32_t next(uint32_t n) { return rng_() % n; }

 private:
  std::mt19937 rng_;
};

inline std::string envelope(const std::string& type, const std::string& message, const std::string& extra,
                     uint64_t n) {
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
  if (n % 17 == 0) {
    out += envelope("user", "{\"role\":\"user\",\"content\":" + korvo::json_string(w.text(300)) + "}", "",
                    n);
  }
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
  out += assistant(n, "{\"type\":\"text\",\"text\":" + korvo::json_string(w.text(250)) + "}", 8, "null", n);
  out += assistant(n,
                   "{\"type\":\"tool_use\",\"id\":\"" + tool_id + "\",\"name\":\"" + tool[0] +
                       "\",\"input\":" + input + "}",
                   8, "null", n);
  out += assistant(n, "", 120 + n % 1700, "\"tool_use\"", n);
  std::string result = korvo::json_string(w.text(2048 + w.next(18 * 1024)));
  std::string msg = "{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"" + tool_id +
                    "\",\"type\":\"tool_result\",\"content\":" + result + ",\"is_error\":false}]}";
  out += envelope("user", msg, ",\"toolUseResult\":{\"stdout\":\"ok\",\"stderr\":\"\",\"interrupted\":false}",
                  n);
  return out;
}

}  // namespace bench
