// The words every output uses for an agent's attention, so the screen, --once, --line and
// the notification say the same thing.
#pragma once

#include <cstdint>
#include <string>

#include "model/agent.hpp"

namespace korvo {

// "needs approval: Bash: rm -rf build", "usage limit · resets 15:00", "login expired — run
// /login", "your turn · 2m10s"; empty for none. `now_ms` gives the age of an ended turn.
std::string attention_words(const AgentRecord& a, uint64_t now_ms);

// The activity text with the attention first and the task after it, when there is one.
std::string attention_words_with_task(const AgentRecord& a, uint64_t now_ms);

// "15:00" in the machine's zone; with a date ("Dec 14 15:00") when not within the next day.
std::string local_clock_text(uint64_t ms, uint64_t now_ms);

// The notification text: "korvo: claude in webshop needs your approval (Bash)".
std::string attention_notice(const AgentRecord& a, uint64_t now_ms);

}  // namespace korvo
