// The plan texts of the screen.
#include "ui/plan_text.hpp"

#include <cmath>
#include <ctime>

#include "util/format.hpp"

namespace korvo::ui {
namespace {

// Local wall-clock time of a moment, "HH:MM".
std::string clock_of(uint64_t ms) {
  // The milliseconds are cut to whole seconds. If localtime_r fails, the zeroed tm formats as
  // "00:00".
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  // Eight bytes hold "HH:MM" and its terminator. strftime's returned length is used, so a failed
  // format gives an empty string.
  char buf[8];
  const size_t n = std::strftime(buf, sizeof buf, "%H:%M", &tm);
  return std::string(buf, n);
}

// lround rounds halves away from zero, so 36.5 shows as 37.
std::string percent(double pct) { return std::to_string(static_cast<long long>(std::lround(pct))); }

std::string window_text(const PlanWindow& w, bool with_reset) {
  std::string out = plan_window_name(w.window_minutes) + " " + percent(w.used_percent) + " %";
  if (with_reset && w.resets_at_ms) out += " (resets " + clock_of(*w.resets_at_ms) + ")";
  return out;
}

}  // namespace

std::optional<std::string> claude_block_text(const PlanState& plan) {
  if (!plan.claude_block) return std::nullopt;
  const ClaudeBlock& b = *plan.claude_block;
  // A negative rate is clamped to 0 before it becomes a whole token count.
  return format_cost(b.cost_usd) + " · " + format_tokens(b.tokens) + " tok · " +
         format_tokens(static_cast<uint64_t>(std::max(0.0, b.tokens_per_min))) + "/min · ends " +
         clock_of(b.end_ms) + " → " + format_cost(b.projected_cost_usd);
}

std::optional<std::string> codex_windows_text(const PlanState& plan) {
  if (!plan.codex) return std::nullopt;
  std::string out;
  bool first = true;
  // Primary comes before secondary. Only the first window present carries its reset time, so when
  // primary is absent, secondary shows the reset.
  for (const auto& w : {plan.codex->primary, plan.codex->secondary}) {
    if (!w) continue;
    if (!first) out += " · ";
    out += window_text(*w, first);
    first = false;
  }
  // With neither window known, nothing is returned rather than an empty text, so callers can leave
  // out the "Codex:" label.
  if (out.empty()) return std::nullopt;
  return out;
}

std::string plan_line_text(const PlanState& plan) {
  std::string out;
  if (auto claude = claude_block_text(plan)) out = "Claude 5h block: " + *claude;
  if (auto codex = codex_windows_text(plan)) {
    if (!out.empty()) out += " · ";
    out += "Codex: " + *codex;
  }
  return out;
}

std::optional<std::string> fullest_window_text(const PlanState& plan) {
  if (!plan.codex) return std::nullopt;
  const PlanWindow* fullest = nullptr;
  for (const auto* w : {&plan.codex->primary, &plan.codex->secondary})
    if (*w && (!fullest || (*w)->used_percent > fullest->used_percent)) fullest = &**w;
  if (!fullest) return std::nullopt;
  // Unlike window_text, there is no space before "%".
  return plan_window_name(fullest->window_minutes) + " " + percent(fullest->used_percent) + "%";
}

}  // namespace korvo::ui
