// Codex rollouts: finds the JSON-lines rollouts under each home's .codex/sessions, learns
// each one's working directory from its first bytes, ties running Codex agents to them and
// summarises the end of each relevant rollout.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "model/session.hpp"

namespace korvo {

// Never fails: unreadable roots, directories and files drop out silently.
// Agent labels whose sessions this reader owns.
inline bool is_codex_label(std::string_view label) {
  return label == "codex" || label == "openai-codex";
}

// With `tied_only`, only the rollouts tied to live agents are read and listed.
SessionsBlock read_codex_sessions(const std::vector<AgentView>& agents, uint64_t now_ms,
                                  bool tied_only = false);

}  // namespace korvo
