// Claude session reader: finds Claude Code transcripts under every home, ties running
// Claude agents to the transcript each is most likely writing, and summarises the live and
// recent ones into session records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/session.hpp"
#include "sessions/transcript.hpp"

namespace korvo {

// One pass, reading at most `read_budget` bytes of transcripts (kUnlimitedReads: every
// transcript to its end). Never fails: unreadable roots, directories and files drop out
// silently. With `tied_only`, only the transcripts tied to live agents are listed and read.
SessionsBlock read_claude_sessions(const std::vector<AgentView>& agents, uint64_t now_ms,
                                   uint64_t read_budget = kTranscriptPassBudget,
                                   bool tied_only = false);

// Every directory holding Claude project directories: .claude/projects and
// .config/claude/projects under each home, then projects/ under each directory of
// $CLAUDE_CONFIG_DIR (separated by ","); those that exist, each canonical directory once.
std::vector<std::string> claude_project_roots();

// Agent labels whose sessions this reader owns.
inline bool is_claude_label(std::string_view label) {
  return label == "claude" || label == "claude-code";
}

// Claude Code's project directory name for a working directory (/home/me/p -> -home-me-p,
// C:\Users\me -> C--Users-me).
std::string encode_claude_project(std::string_view cwd);

// The project directory name Claude Code itself writes: every character of the cwd that
// is not an ASCII letter or digit becomes "-" (/w/my_app.v2 -> -w-my-app-v2), characters
// outside the Basic Multilingual Plane becoming two, as in the UTF-16 text it works on.
std::string encode_claude_code_project(std::string_view cwd);

// The display path of a project directory name; "" when it would contain a ".." component.
// Not yet cleaned for display.
std::string decode_claude_project(std::string_view name);

}  // namespace korvo
