// Builders for transcript lines shaped like the ones Claude Code writes, so fixtures in the
// tests read like real sessions.
#pragma once

#include <cstdint>
#include <string>

#include "util/format.hpp"

namespace korvo::test {

// `cache_write_1h`: the part of `cache_write` written for an hour; when set, the line carries
// the split by lifetime that Claude Code 2.1 writes.
struct Usage {
  uint64_t input = 0, output = 0, cache_read = 0, cache_write = 0, cache_write_1h = 0;
};

inline std::string usage_json(const Usage& u) {
  std::string split;
  if (u.cache_write_1h != 0)
    split = ",\"cache_creation\":{\"ephemeral_5m_input_tokens\":" +
            std::to_string(u.cache_write - u.cache_write_1h) +
            ",\"ephemeral_1h_input_tokens\":" + std::to_string(u.cache_write_1h) + "}";
  return "{\"input_tokens\":" + std::to_string(u.input) +
         ",\"cache_creation_input_tokens\":" + std::to_string(u.cache_write) + split +
         ",\"cache_read_input_tokens\":" + std::to_string(u.cache_read) +
         ",\"output_tokens\":" + std::to_string(u.output) + ",\"service_tier\":\"standard\"}";
}

inline std::string envelope(const std::string& type, const std::string& message,
                            const std::string& ts = "2026-12-13T00:10:00.123Z",
                            const std::string& extra = "") {
  return "{\"parentUuid\":\"5b1e0c1a-0d57-4d7e-9f0e-3f7a1d2c9b10\",\"isSidechain\":false,"
         "\"userType\":\"external\",\"cwd\":\"/home/me/proj\",\"sessionId\":"
         "\"0f9c2f6e-8d7b-4b7a-a0c5-1e2d3c4b5a69\",\"version\":\"2.0.14\",\"gitBranch\":\"main\","
         "\"message\":" +
         message + ",\"type\":\"" + type + "\"" + extra +
         ",\"uuid\":\"7c4d2e1f-aa11-4b22-8c33-9d44e55f6677\",\"timestamp\":\"" + ts + "\"}\n";
}

// An assistant line; `content` is the JSON array of content elements.
inline std::string assistant_line(const std::string& msg_id, const std::string& model,
                                  const Usage& u, const std::string& content,
                                  const std::string& stop_reason = "null",
                                  const std::string& ts = "2026-12-13T00:10:00.123Z") {
  std::string msg = "{\"id\":\"" + msg_id +
                    "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"" + model +
                    "\",\"content\":" + content + ",\"stop_reason\":" + stop_reason +
                    ",\"stop_sequence\":null,\"usage\":" + usage_json(u) + "}";
  return envelope("assistant", msg, ts, ",\"requestId\":\"req_011CTx7\"");
}

inline std::string text_el(const std::string& text) {
  return "{\"type\":\"text\",\"text\":" + json_string(text) + "}";
}

inline std::string tool_use_el(const std::string& id, const std::string& name,
                               const std::string& input_json) {
  return "{\"type\":\"tool_use\",\"id\":\"" + id + "\",\"name\":\"" + name +
         "\",\"input\":" + input_json + "}";
}

// A user line answering tool use `id` with `text`; `extra` may add a toolUseResult member.
inline std::string tool_result_line(const std::string& id, const std::string& text,
                                    const std::string& extra = "") {
  std::string msg = "{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"" + id +
                    "\",\"type\":\"tool_result\",\"content\":" + json_string(text) +
                    ",\"is_error\":false}]}";
  return envelope("user", msg, "2026-12-13T00:10:01.000Z", extra);
}

inline std::string user_prompt_line(const std::string& text,
                                    const std::string& ts = "2026-12-13T00:09:00.000Z") {
  return envelope("user", "{\"role\":\"user\",\"content\":" + json_string(text) + "}", ts);
}

// `line` as a sub-agent writes it: a sidechain of session `parent`, by agent `agent_id`.
inline std::string sidechain(std::string line, const std::string& parent,
                             const std::string& agent_id) {
  auto swap = [&](const std::string& from, const std::string& to) {
    if (size_t at = line.find(from); at != std::string::npos) line.replace(at, from.size(), to);
  };
  swap("\"isSidechain\":false", "\"isSidechain\":true");
  swap("\"sessionId\":\"0f9c2f6e-8d7b-4b7a-a0c5-1e2d3c4b5a69\"",
       "\"sessionId\":\"" + parent + "\",\"agentId\":\"" + agent_id + "\"");
  return line;
}

}  // namespace korvo::test
