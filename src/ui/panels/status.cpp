// The status distribution panel: how the live agents divide by status, and how the
// sessions do, each group adding up to 100 %.
#include <algorithm>
#include <cmath>

#include "ui/panels/panels.hpp"
#include "ui/pieces.hpp"
#include "util/format.hpp"

namespace korvo::ui {

void draw_status_panel(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback&) {
  const Palette& p = palette();
  const Snapshot& s = st.snapshot;
  const SessionsBlock& b = s.sessions;
  const uint64_t n = s.agents.size();
  // The sessions counted are those the bars below count: of agents that may be gone.
  const uint64_t sessions = uint64_t{b.waiting} + b.completed;
  tk::Line title({title_span(" Status distribution ")});
  title.spans.emplace_back(std::to_string(n) + (n == 1 ? " agent · " : " agents · ") +
                               std::to_string(sessions) +
                               (sessions == 1 ? " session" : " sessions"),
                           tk::fg(p.muted));
  bordered(std::move(title)).render(area, buf);

  // Two groups, each its own whole: the live agents by status, and the sessions of agents
  // that may be gone (waiting, finished). Stale agents are in the title's count, not in a bar.
  uint64_t live[4] = {};
  for (const AgentRecord& a : s.agents)
    if (status_index(a.status) < 4) ++live[status_index(a.status)];
  const uint64_t counts[6] = {live[0], live[1], live[2], live[3], b.waiting, b.completed};
  const AgentStatus statuses[6] = {AgentStatus::busy,    AgentStatus::spawning,
                                   AgentStatus::active,  AgentStatus::idle,
                                   AgentStatus::waiting, AgentStatus::completed};
  const uint64_t agent_sum = live[0] + live[1] + live[2] + live[3];
  const uint64_t session_sum = uint64_t{b.waiting} + b.completed;

  const tk::Rect inner = tk::Block::inner(area);
  // The group's name leads its first line where the width allows; the bar takes what is left.
  const bool labels = inner.width >= 40;
  const int fixed_cells = (labels ? 9 : 0) + 17;
  const int room = static_cast<int>(inner.width) - fixed_cells;
  const size_t bar = room >= 4 ? static_cast<size_t>(room) : 0;
  for (uint16_t i = 0; i < 6 && i < inner.height; ++i) {
    const StatusBadge badge = status_badge(statuses[i]);
    const uint64_t count = counts[i];
    const bool agent_line = i < 4;
    const double d = double(std::max<uint64_t>(agent_line ? agent_sum : session_sum, 1));
    tk::Style colour = tk::fg(status_color(statuses[i]));
    if (badge.emphasis == Emphasis::Bold) colour.bold();
    tk::Line line;
    if (labels)
      line.spans.emplace_back(fit_left(i == 0 ? " agents" : i == 4 ? " sessions" : "", 9),
                              tk::fg(p.muted));
    line.spans.emplace_back(concat({" ", badge.icon, " ", fit_left(badge.code, 4), " "}), colour);
    line.spans.emplace_back(concat({align_right(std::to_string(count), 3), " "}), bold_of(p.heading));
    if (bar > 0) {
      const double filled = std::round(double(count) / d * double(bar));
      append_bar(line, static_cast<size_t>(std::min(filled, double(bar))), bar,
                 bold_of(status_color(statuses[i])));
    }
    line.spans.emplace_back(concat({" ", align_right(fixed(double(count) / d * 100.0, 0), 3), "%"}),
                            tk::fg(p.muted));
    buf.set_line(inner.x, static_cast<uint16_t>(inner.y + i), line, inner.width);
  }
}

}  // namespace korvo::ui
