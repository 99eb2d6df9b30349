// The status distribution panel: how many agents and sessions are in each state.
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

  // One bar per attention kind of the live agents above the status bars. When the panel is
  // too short for all, bars at zero give way: the attention kinds' first, then the statuses'.
  struct Row {
    StatusBadge badge;
    tk::Style style;
    tk::Color colour;
    uint64_t count;
    double of;
  };
  std::vector<Row> rows;
  uint64_t needs[std::size(kAllAttentions)] = {};
  for (const AgentRecord& a : s.agents) ++needs[attention_index(a.attention)];
  const double live_d = n == 0 ? 1.0 : double(n);
  for (Attention at : kAllAttentions)
    if (at != Attention::none)
      rows.push_back({attention_badge(at), attention_style(at), attention_color(at),
                      needs[attention_index(at)], live_d});
  const size_t first_status = rows.size();
  for (int i = 0; i < 6; ++i) {
    tk::Style colour = tk::fg(status_color(statuses[i]));
    if (status_badge(statuses[i]).emphasis == Emphasis::Bold) colour.bold();
    rows.push_back({status_badge(statuses[i]), colour, status_color(statuses[i]), counts[i], d});
  }
  auto drop_zeros = [&](size_t from, size_t to) {
    for (size_t i = to; i-- > from && rows.size() > inner.height;)
      if (rows[i].count == 0) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
  };
  drop_zeros(0, first_status);
  drop_zeros(0, rows.size());

  for (uint16_t i = 0; i < rows.size() && i < inner.height; ++i) {
    const Row& r = rows[i];
    tk::Line line;
    line.spans.emplace_back(concat({"  ", r.badge.icon, " ", fit_left(r.badge.code, 6), " "}), r.style);
    line.spans.emplace_back(concat({align_right(std::to_string(r.count), 3), " "}), bold_of(p.heading));
    const double filled = std::round(double(r.count) / r.of * double(bar));
    append_bar(line, static_cast<size_t>(std::min(filled, double(bar))), bar, bold_of(r.colour));
    line.spans.emplace_back(concat({" ", align_right(fixed(double(r.count) / r.of * 100.0, 1), 4), "%"}),
                            tk::fg(p.muted));
    buf.set_line(inner.x, static_cast<uint16_t>(inner.y + i), line, inner.width);
  }
}

}  // namespace korvo::ui
