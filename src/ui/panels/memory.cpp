// The memory panel: agents by resident memory and the machine's memory split.
#include <algorithm>
#include <cmath>

#include "ui/panels/agent_bars.hpp"
#include "ui/panels/panels.hpp"
#include "ui/pieces.hpp"
#include "tk/layout.hpp"
#include "util/format.hpp"
#include "util/saturating.hpp"

namespace korvo::ui {
namespace {

// Cells of `w` that `part` takes of `total`, rounded half away from zero.
size_t share(uint64_t part, uint64_t total, size_t w) {
  // Both values become doubles before dividing; draw_split never passes a zero total. For example,
  // 4 GiB of 16 GiB over 20 cells gives 5.
  return static_cast<size_t>(std::round(double(part) / double(total) * double(w)));
}

// Draws the machine's memory split in two rows: a bar inset one cell on each side (agents, then
// other, then free), and below it a legend with the byte figures.
void draw_split(tk::Buffer& buf, tk::Rect area, const Snapshot& s, uint64_t agents_rss) {
  const Palette& p = palette();
  const uint64_t total = s.mem_total == 0 ? 1 : s.mem_total;
  // Available memory above the total saturates to zero used, not a wrapped value.
  const uint64_t used = sat_sub(total, s.mem_available);
  // The agents' summed resident memory can exceed what the machine reports as used; clamping keeps
  // `other` from wrapping. With agents 10 GiB and used 8 GiB, agents shows 8 and other 0.
  const uint64_t agents = std::min(agents_rss, used);
  const uint64_t other = used - agents;
  if (area.height >= 1 && area.width >= 5) {
    const size_t w = area.width - 2u;
    // Rounding both parts up could overrun the row by a cell; the free part gives way first,
    // then the other part.
    const size_t a = std::min(share(agents, total, w), w);
    const size_t o = std::min(share(other, total, w), w - a);
    tk::Line bar;
    std::string cells;
    for (size_t i = 0; i < a; ++i) cells += "█";
    bar.spans.emplace_back(std::move(cells), tk::fg(p.mem_agents));
    cells.clear();
    for (size_t i = 0; i < o; ++i) cells += "█";
    bar.spans.emplace_back(std::move(cells), tk::fg(p.mem_other));
    cells.clear();
    // Free cells fill whatever `a` and `o` left, so the bar is always exactly `w` cells wide.
    for (size_t i = a + o; i < w; ++i) cells += "░";
    bar.spans.emplace_back(std::move(cells), tk::fg(p.mem_free));
    buf.set_line(static_cast<uint16_t>(area.x + 1), area.y, bar, w);
  }
  if (area.height >= 2) {
    const tk::Style muted = tk::fg(p.muted);
    tk::Line legend({{" agents ", muted},
                     {format_bytes(agents), tk::fg(p.mem_agents)},
                     {"  other ", muted},
                     {format_bytes(other), tk::fg(p.mem_other)},
                     {"  free ", muted},
                     {format_bytes(s.mem_available), tk::fg(p.heading)},
                     // The machine's real total: the 1 above only guards the division.
                     {" / " + format_bytes(s.mem_total), muted}});
    buf.set_line(area.x, static_cast<uint16_t>(area.y + 1), legend, area.width);
  }
}

}  // namespace

void draw_memory_panel(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback&) {
  const Palette& p = palette();
  const Snapshot& s = st.snapshot;
  uint64_t rss = 0;
  // Saturating sum, so many large agents stop at the maximum rather than wrapping.
  for (const AgentRecord& a : s.agents) rss = sat_add(rss, a.rss);
  const size_t n = s.agents.size();
  tk::Line title({title_span(" Memory by agent ")});
  title.spans.emplace_back(
      format_bytes(rss) + " across " + std::to_string(n) + (n == 1 ? " agent" : " agents"),
      tk::fg(p.muted));
  bordered(std::move(title)).render(area, buf);

  // The ranked list takes every row but the last two, which hold the split bar and its legend.
  auto parts = tk::vsplit(tk::Block::inner(area), {tk::Min(0), tk::Length(2)});
  // Built once; the lambdas capture nothing, so they convert to the plain function pointers
  // AgentBars holds, and they read the palette at each call.
  static const AgentBars kList{
      .value = [](const AgentRecord& a) { return double(a.rss); },
      .keep = nullptr,
      .bar_color = [](double) { return palette().mem; },
      .value_text = [](const AgentRecord& a) { return align_right(format_bytes(a.rss), 7); },
      .value_style = [](double) { return tk::fg(palette().mem); },
      .key = "mem",
      .empty_text = "  (no agents)",
  };
  draw_agent_bars(buf, parts[0], s, kList);
  // The same total as the title, so the title and the split's agents figure agree unless that
  // figure is clamped.
  draw_split(buf, parts[1], s, rss);
}

}  // namespace korvo::ui
