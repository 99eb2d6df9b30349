// Attention words shared by every output.
#include "model/attention_words.hpp"

#include <ctime>

#include "util/format.hpp"
#include "util/saturating.hpp"

namespace korvo {

// Shows only the hour and minute when `ms` falls from one minute before `now_ms` up to one day
// after it, and adds the month and day otherwise. For example, at 10:00 a reset at 09:59:30 prints
// "09:59", while one at 09:58 prints with its date. Returns "?" when the time cannot be converted
// to local time.
std::string local_clock_text(uint64_t ms, uint64_t now_ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return "?";
  char buf[32];
  const bool soon = ms + 60'000 >= now_ms && ms < now_ms + 86'400'000;
  // strftime returns the count of bytes written, without the terminator, so the string is built
  // from exactly that many bytes.
  size_t n = std::strftime(buf, sizeof buf, soon ? "%H:%M" : "%b %d %H:%M", &tm);
  return std::string(buf, n);
}

std::string attention_words(const AgentRecord& a, uint64_t now_ms) {
  switch (a.attention) {
    case Attention::approval:
      return a.attention_detail.empty() ? "needs approval" : "needs approval: " + a.attention_detail;
    case Attention::limit:
      if (a.limit_resets_at) return "usage limit · resets " + local_clock_text(*a.limit_resets_at, now_ms);
      return "usage limit";
    case Attention::login: return "login expired — run /login";
    case Attention::your_turn:
      // A zero start time means the start is unknown, so no age is shown.
      if (a.attention_since_ms == 0) return "your turn";
      // sat_sub gives zero age when the start lies after `now_ms`. The age is in whole seconds: a
      // start at 1000 and a now of 131000 pass 130 to format_duration.
      return "your turn · " + format_duration(sat_sub(now_ms, a.attention_since_ms) / 1000);
    case Attention::none: break;
  }
  return "";
}

std::string attention_words_with_task(const AgentRecord& a, uint64_t now_ms) {
  std::string words = attention_words(a, now_ms);
  // The task is added only when there is one, it is not empty and the attention is not an
  // approval.
  if (a.attention != Attention::approval && a.current_task && !a.current_task->empty())
    words += " · " + *a.current_task;
  return words;
}

std::string attention_notice(const AgentRecord& a, uint64_t now_ms) {
  std::string who = "korvo: " + a.label + " in " + a.project;
  switch (a.attention) {
    case Attention::approval: {
      // The tool is the detail up to its first colon, or the whole detail when there is no colon:
      // "Bash: rm -rf build" gives "Bash".
      std::string tool = a.attention_detail.substr(0, a.attention_detail.find(':'));
      return who + " needs your approval" + (tool.empty() ? "" : " (" + tool + ")");
    }
    case Attention::limit:
      return who + " hit its usage limit" +
             (a.limit_resets_at ? " (resets " + local_clock_text(*a.limit_resets_at, now_ms) + ")" : "");
    case Attention::login: return who + " needs you to log in";
    case Attention::your_turn: return who + " finished its turn";
    case Attention::none: break;
  }
  return "";
}

}  // namespace korvo
