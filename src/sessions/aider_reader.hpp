// Aider's sessions: the chat history file an Aider agent keeps in its working directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The model a history line names: "> Main model: <name> ..." or "> Model: <name> ...", the
// name being the first word after the colon.
std::optional<std::string> aider_model_line(std::string_view line);

// One session per "aider" agent whose history file exists, tied to its pid.
SessionsBlock read_aider_sessions(const std::vector<AgentView>& agents, uint64_t now_ms);

}  // namespace korvo
