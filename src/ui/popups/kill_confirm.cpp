// The kill confirmation dialog: which agent the signal would reach, or that it has gone.
#include "ui/pieces.hpp"
#include "ui/popups/popups.hpp"
#include "tk/layout.hpp"
#include "util/format.hpp"

namespace korvo::ui {

// Draws nothing without a pending kill. The dialog is at most 64 × 8 and stays 2 cells inside the
// screen.
void draw_kill_confirm(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback&) {
  if (!st.kill_confirm) return;
  const uint16_t w = std::min<uint16_t>(area.width > 2 ? area.width - 2 : 0, 64);
  const uint16_t h = std::min<uint16_t>(area.height > 2 ? area.height - 2 : 0, 8);
  const tk::Rect r = tk::centered(area, w, h);
  tk::Clear{}.render(r, buf);
  const Palette& p = palette();
  bordered(tk::Line({tk::Span(" Stop agent? ", bold_of(p.busy))}), p.busy).render(r, buf);
  const tk::Rect inner = tk::Block::inner(r);

  const KillTarget& target = *st.kill_confirm;
  // Who the question is about: the live record while the pid still names that process,
  // else what was known of it when the question was asked.
  auto who = [&](std::string_view label, uint32_t pid, std::string_view host,
                 std::string_view project) {
    tk::Line line({tk::Span(concat({fit_left(clean_for_display(label), 10), " "}),
                            bold_of(agent_color(label))),
                   tk::Span(concat({"pid ", std::to_string(pid), " "}), tk::fg(p.muted))});
    if (!host.empty()) line.spans.emplace_back(concat({clean_for_display(host), " "}), bold_of(p.tokens));
    line.spans.emplace_back(concat({"· ", clean_for_display(project)}), bold_of(p.accent));
    return line;
  };
  std::vector<tk::Line> lines;
  // While kill_target_agent finds the live record, the line gets its status icon and the signal
  // choices are offered.
  if (const AgentRecord* a = st.kill_target_agent()) {
    tk::Line first = who(a->label, shown_pid(*a), a->host, a->project);
    first.spans.insert(first.spans.begin(),
                       tk::Span(concat({"  ", status_badge(a->status).icon, " "}), status_style(a->status)));
    lines = {std::move(first),
             tk::Line(),
             tk::Line({tk::Span("  SIGTERM gives the agent a chance to clean up; SIGKILL",
                                tk::fg(p.muted))}),
             tk::Line({tk::Span("  is for wedged agents that ignore it (no cleanup).",
                                tk::fg(p.muted))}),
             tk::Line({tk::Span("  `y` SIGTERM · `9` SIGKILL · `n`/Esc cancel.",
                                tk::fg(p.heading))})};
  } else {
    // For a "wsl:" host only the low 24 bits of the pid are shown; other hosts show the pid
    // unchanged.
    const uint32_t shown = target.host.starts_with("wsl:") ? target.pid & 0xFFFFFFu : target.pid;
    tk::Line first;
    // The "who" line is built only when start_time_ticks is set. Otherwise the first line stays
    // empty.
    if (target.start_time_ticks) {
      first = who(target.label, shown, target.host, target.project);
      first.spans.insert(first.spans.begin(), tk::Span("    "));
    }
    // Another agent now holding the same pid changes the message to say the pid belongs to another
    // process.
    const bool reused = st.agent(target.pid) != nullptr;
    lines = {std::move(first),
             tk::Line(),
             tk::Line({tk::Span(concat({"  agent gone — pid ", std::to_string(shown),
                                        reused ? " now belongs to another process."
                                               : " is no longer in the agent list."}),
                                bold_of(p.busy))}),
             tk::Line({tk::Span("  `y` and `9` send nothing. `Esc` to dismiss.", tk::fg(p.muted))})};
  }
  tk::Paragraph text;
  text.text = tk::Text(std::move(lines));
  text.wrap = tk::Wrap::Words;
  text.render(inner, buf);
}

}  // namespace korvo::ui
