// The status distribution panel: how the live agents divide by status, and how the
// sessions do, each group adding up to 100 %.
#include <algorithm>
#include <cmath>
#include <vector>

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

  // Three groups, each its own whole: what the live agents need from their user (one bar per
  // kind), the live agents by status, and the sessions. When the panel is too short for all,
  // bars at zero give way: the attention kinds' first, then the statuses'.
  struct Row {
    const char* group;
    StatusBadge badge;
    tk::Style style;
    tk::Color colour;
    uint64_t count;
    double of;
  };
  std::vector<Row> rows;
  uint64_t needs[std::size(kAllAttentions)] = {};
  for (const AgentRecord& a : s.agents) ++needs[attention_index(a.attention)];
  const double live_d = double(std::max<uint64_t>(n, 1));
  for (Attention at : kAllAttentions)
    if (at != Attention::none)
      rows.push_back({rows.empty() ? " need you" : "", attention_badge(at), attention_style(at),
                      attention_color(at), needs[attention_index(at)], live_d});
  const size_t first_status = rows.size();
  for (int i = 0; i < 6; ++i) {
    const bool agent_line = i < 4;
    const double d = double(std::max<uint64_t>(agent_line ? agent_sum : session_sum, 1));
    tk::Style colour = tk::fg(status_color(statuses[i]));
    if (status_badge(statuses[i]).emphasis == Emphasis::Bold) colour.bold();
    rows.push_back({i == 0 ? " agents" : i == 4 ? " sessions" : "", status_badge(statuses[i]),
                    colour, status_color(statuses[i]), counts[i], d});
  }
  auto drop_zeros = [&](size_t from, size_t to) {
    for (size_t i = to; i-- > from && rows.size() > inner.height;)
      if (rows[i].count == 0) {
        // A group keeps its name on whichever of its lines stays first.
        if (*rows[i].group && i + 1 < rows.size() && !*rows[i + 1].group)
          rows[i + 1].group = rows[i].group;
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
      }
  };
  drop_zeros(0, first_status);
  drop_zeros(0, rows.size());

  for (uint16_t i = 0; i < rows.size() && i < inner.height; ++i) {
    const Row& r = rows[i];
    tk::Line line;
    if (labels) line.spans.emplace_back(fit_left(r.group, 9), tk::fg(p.muted));
    line.spans.emplace_back(concat({" ", r.badge.icon, " ", fit_left(r.badge.code, 4), " "}), r.style);
    line.spans.emplace_back(concat({align_right(std::to_string(r.count), 3), " "}), bold_of(p.heading));
    if (bar > 0) {
      const double filled = std::round(double(r.count) / r.of * double(bar));
      append_bar(line, static_cast<size_t>(std::min(filled, double(bar))), bar, bold_of(r.colour));
    }
    line.spans.emplace_back(concat({" ", align_right(fixed(double(r.count) / r.of * 100.0, 0), 3), "%"}),
                            tk::fg(p.muted));
    buf.set_line(inner.x, static_cast<uint16_t>(inner.y + i), line, inner.width);
  }
}

}  // namespace korvo::ui
