// What an agent's error text says about its plan: a usage limit (and when it resets) or a
// login that expired. Shared by the Claude and Codex readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvo {

struct LimitNotice {
  enum class Kind : uint8_t { none, limit, login };
  Kind kind = Kind::none;
  std::optional<uint64_t> resets_at_ms;
};

// Recognises "You've hit your session limit · resets 9:50pm (Asia/Saigon)", "5-hour limit
// reached ∙ resets 3pm", "Claude AI usage limit reached|<epoch seconds>", "You've hit your
// usage limit … try again at <date and time>" and "Please run /login". A reset given as a
// clock time is the first such time after `written_ms` (when the record was written) in
// the zone named, else in the machine's zone.
LimitNotice read_limit_notice(std::string_view text, uint64_t written_ms);

// The instant a reset text names ("9:50pm (Asia/Saigon)", "3pm", "Oct 3rd, 2025 3:09 PM",
// an RFC 3339 date-time), relative to `ref_ms`; nothing when it names none.
std::optional<uint64_t> parse_reset_time(std::string_view text, uint64_t ref_ms);

}  // namespace korvo
