// The kill confirmation dialog: which agent the signal would reach, or that it has gone.
#include "ui/pieces.hpp"
#include "ui/popups/popups.hpp"
#include "tk/layout.hpp"
#include "util/format.hpp"

namespace korvo::ui {

void draw_kill_confirm(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback&) {
  if (!st.kill_confirm) return;
  const uint16_t w = std::min<uint16_t>(area.width > 2 ? area.width - 2 : 0, 64);
  const uint16_t h = std::min<uint16_t>(area.height > 2 ? area.height - 2 : 0, 8);
  const tk::Rect r = tk::centered(area, w, h);
  tk::Clear{}.render(r, buf);
  const Palette& p = palette();
  bordered(tk::Line({tk::Span(" Stop agent? ", bold_of(p.busy))}), p.busy).render(r, buf);
  const tk::Rect inner = tk::Block::inner(r);

  const uint32_t pid = *st.kill_confirm;
  std::vector<tk::Line> lines;
  if (const AgentRecord* a = st.agent(pid)) {
    tk::Line who({tk::Span(concat({"  ", status_badge(a->status).icon, " "}), status_style(a->status)),
                  tk::Span(concat({fit_left(clean_for_display(a->label), 10), " "}),
                           bold_of(agent_color(a->label))),
                  tk::Span(concat({"pid ", std::to_string(shown_pid(*a)), " "}), tk::fg(p.muted))});
    if (!a->host.empty())
      who.spans.emplace_back(concat({clean_for_display(a->host), " "}), bold_of(p.tokens));
    who.spans.emplace_back(concat({"· ", clean_for_display(a->project)}), bold_of(p.accent));
    lines = {std::move(who),
             tk::Line(),
             tk::Line({tk::Span("  SIGTERM gives the agent a chance to clean up; SIGKILL",
                                tk::fg(p.muted))}),
             tk::Line({tk::Span("  is for wedged agents that ignore it (no cleanup).",
                                tk::fg(p.muted))}),
             tk::Line({tk::Span("  `y` SIGTERM · `9` SIGKILL · `n`/Esc cancel.",
                                tk::fg(p.heading))})};
  } else {
    lines = {tk::Line(),
             tk::Line({tk::Span(concat({"  pid ", std::to_string(pid),
                                        " is no longer in the agent list. `Esc` to dismiss."}),
                                tk::fg(p.muted))})};
  }
  tk::Paragraph text;
  text.text = tk::Text(std::move(lines));
  text.wrap = tk::Wrap::Words;
  text.render(inner, buf);
}

}  // namespace korvo::ui
