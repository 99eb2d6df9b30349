// What the plans have left, as the screen words it: the Plan line of the tokens panel, the
// header's fullest window and the detail popup's lines.
#pragma once

#include <optional>
#include <string>

#include "model/plan.hpp"

namespace korvo::ui {

// "Claude 5h block: $4.10 · 1.2M tok · 320.0k/min · ends 15:00 → $6.80 · Codex: 5h 37 %
// (resets 14:28) · week 11 %"; each part only when known, "" when nothing is.
std::string plan_line_text(const PlanState& plan);

// The Claude part alone ("$4.10 · 1.2M tok · 320.0k/min · ends 15:00 → $6.80"), or nothing.
std::optional<std::string> claude_block_text(const PlanState& plan);

// The Codex windows alone ("5h 37 % (resets 14:28) · week 11 %"), or nothing.
std::optional<std::string> codex_windows_text(const PlanState& plan);

// The fullest Codex window as "5h 37%", or nothing.
std::optional<std::string> fullest_window_text(const PlanState& plan);

}  // namespace korvo::ui
