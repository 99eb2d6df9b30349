// The status distribution panel: how many agents and sessions are in each state.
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
  const uint64_t sessions = uint64_t{b.active} + b.waiting + b.completed;
  tk::Line title({title_span(" Status distribution ")});
  title.spans.emplace_back(std::to_string(n) + (n == 1 ? " live agent · " : " live agents · ") +
                               std::to_string(sessions) +
                               (sessions == 1 ? " session" : " sessions"),
                           tk::fg(p.muted));
  bordered(std::move(title)).render(area, buf);

  // Waiting and finished sessions belong to agents that may be gone, so they count beside
  // the live agents; stale agents are in the total but have no line.
  uint64_t live[4] = {};
  for (const AgentRecord& a : s.agents)
    if (status_index(a.status) < 4) ++live[status_index(a.status)];
  const uint64_t counts[6] = {live[0], live[1], live[2], live[3], b.waiting, b.completed};
  const AgentStatus statuses[6] = {AgentStatus::busy,    AgentStatus::spawning,
                                   AgentStatus::active,  AgentStatus::idle,
                                   AgentStatus::waiting, AgentStatus::completed};
  const uint64_t sum = n + b.waiting + b.completed;
  const double d = sum == 0 ? 1.0 : double(sum);

  const tk::Rect inner = tk::Block::inner(area);
  const size_t bar = std::max<int>(static_cast<int>(inner.width) - 28, 8);
  for (uint16_t i = 0; i < 6 && i < inner.height; ++i) {
    const StatusBadge badge = status_badge(statuses[i]);
    const uint64_t count = counts[i];
    tk::Style colour = tk::fg(status_color(statuses[i]));
    if (badge.emphasis == Emphasis::Bold) colour.bold();
    tk::Line line;
    line.spans.emplace_back(concat({"  ", badge.icon, " ", fit_left(badge.code, 6), " "}), colour);
    line.spans.emplace_back(concat({align_right(std::to_string(count), 3), " "}), bold_of(p.heading));
    const double filled = std::round(double(count) / d * double(bar));
    append_bar(line, static_cast<size_t>(std::min(filled, double(bar))), bar,
               bold_of(status_color(statuses[i])));
    line.spans.emplace_back(concat({" ", align_right(fixed(double(count) / d * 100.0, 1), 4), "%"}),
                            tk::fg(p.muted));
    buf.set_line(inner.x, static_cast<uint16_t>(inner.y + i), line, inner.width);
  }
}

}  // namespace korvo::ui
