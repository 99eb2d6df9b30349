// Sessions for agents without a transcript reader of their own: Aider's chat history file
// in its working directory, and, for any other agent, what it currently holds open for
// writing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/agent.hpp"
#include "model/session.hpp"

namespace korvo {

// The history file Aider keeps in the directory it works in.
inline constexpr std::string_view kAiderHistoryName = ".aider.chat.history.md";

// One prompt and what followed it, whitespace collapsed.
struct AiderExchange {
  std::string prompt;
  std::string text;
  std::string quoted;
};

// Splits history text into exchanges: "#### " lines are the user's prompt, "> " lines are
// Aider's tool output, "# " lines start a new chat, everything else is the model's reply.
std::vector<AiderExchange> parse_aider_exchanges(std::string_view history);

// Adds one session's status to a block's four counts: active (busy to idle), busy (busy or
// spawning), waiting and completed. Shared by every block built in this library.
void count_session_status(SessionsBlock& block, AgentStatus status);

// One session per "aider" agent whose history file exists, tied to its pid.
SessionsBlock read_aider_sessions(const std::vector<AgentView>& agents, uint64_t now_ms);

// For every agent no transcript reader covers, a session built from the newest file it has
// open for writing; entered in `by_pid` only, so it never shows in the session list.
SessionsBlock read_write_activity(const std::vector<AgentRecord>& agents);

}  // namespace korvo
