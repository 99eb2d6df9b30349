// What an agent needs from its user, beside its status: decided once per pass by the
// collector and shown the same way by every output. Declaration order is the order in which
// agents that need their user are listed first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/status.hpp"

namespace korvo {

enum class Attention : uint8_t { approval = 0, login, limit, your_turn, none };

inline constexpr Attention kAllAttentions[] = {Attention::approval, Attention::login,
                                               Attention::limit, Attention::your_turn,
                                               Attention::none};

constexpr unsigned attention_index(Attention a) { return static_cast<unsigned>(a); }

constexpr std::string_view attention_text(Attention a) {
  switch (a) {
    case Attention::approval: return "approval";
    case Attention::login: return "login";
    case Attention::limit: return "limit";
    case Attention::your_turn: return "your_turn";
    case Attention::none: return "none";
  }
  return "none";
}

constexpr std::optional<Attention> attention_from_text(std::string_view t) {
  for (Attention a : kAllAttentions)
    if (attention_text(a) == t) return a;
  return std::nullopt;
}

// The badge that replaces the status badge while an agent needs its user: codes of at most
// four cells so the badge column keeps its width.
constexpr StatusBadge attention_badge(Attention a) {
  switch (a) {
    case Attention::approval: return {"!", "PERM", Emphasis::Bold};
    case Attention::limit: return {"⏸", "LIM", Emphasis::None};
    case Attention::login: return {"⚿", "AUTH", Emphasis::None};
    case Attention::your_turn: return {"◌", "YOU", Emphasis::None};
    case Attention::none: break;
  }
  return {"", "", Emphasis::None};
}

// The short word of a kind for one-line summaries ("approval", "limit", "login", "your turn").
constexpr std::string_view attention_word(Attention a) {
  return a == Attention::your_turn ? std::string_view("your turn") : attention_text(a);
}

// What a session's newest records say about its turn, as a reader sees it; the collector
// turns it into an attention with what the process shows.
enum class TurnState : uint8_t { working = 0, pending_call, limit, login, ended };

struct SessionTurn {
  TurnState state = TurnState::working;
  // For a pending call: its tool and input shortened ("Bash: rm -rf build"); whether the
  // tool runs inside the agent without a child (a sub-agent, a web fetch or search).
  std::string call;
  bool call_in_process = false;
  bool call_uses_network = false;
  // When the call was written, the turn ended or the limit or login record was written
  // (ms since the epoch); 0 when the record had no time, and the file's time stands for it.
  uint64_t at_ms = 0;
  // For a usage limit: when it resets (ms since the epoch), when the text says.
  std::optional<uint64_t> resets_at_ms;
  // The newest modification time among the session's files (its sub-agents' included).
  uint64_t files_mtime_ms = 0;
  bool operator==(const SessionTurn&) const = default;
};

}  // namespace korvo
