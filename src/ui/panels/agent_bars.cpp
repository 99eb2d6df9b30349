// One ranked agent list, shared by the CPU, memory and tokens panels.
#include "ui/panels/agent_bars.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "tk/text.hpp"
#include "ui/pieces.hpp"
#include "util/format.hpp"

namespace korvo::ui {
namespace {

// Below this width a line has no room for its bar.
constexpr uint16_t kBarsMinWidth = 42;

}  // namespace


void draw_agent_bars(tk::Buffer& buf, tk::Rect area, const Snapshot& snap, const AgentBars& list) {
  if (area.empty()) return;
  const Palette& p = palette();
  struct Ranked {
    const AgentRecord* agent;
    double v;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(snap.agents.size());
  for (const AgentRecord& a : snap.agents) {
    if (list.keep && !list.keep(a)) continue;
    const double v = list.value(a);
    // A value that is not a number ranks last and draws no bar, so the order stays a
    // strict one whatever the sampler hands over.
    ranked.push_back({&a, std::isnan(v) ? -std::numeric_limits<double>::infinity() : v});
  }
  if (ranked.empty()) {
    buf.set_line(area.x, area.y,
                 tk::Line({tk::Span(std::string(list.empty_text), tk::fg(p.muted))}), area.width);
    return;
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& a, const Ranked& b) { return a.v > b.v; });

  const size_t rows = area.height;
  const bool more = ranked.size() > rows;
  const size_t shown = more ? rows - 1 : ranked.size();
  const size_t bar = std::max<int>(static_cast<int>(area.width) - 34, 8);
  const double top = std::max(ranked.front().v, 1.0);
  for (size_t i = 0; i < shown; ++i) {
    const AgentRecord& a = *ranked[i].agent;
    const double v = ranked[i].v;
    tk::Line line;
    line.spans.reserve(9);
    line.spans.emplace_back(concat({status_badge(a.status).icon, " "}), status_style(a.status));
    if (area.width < kBarsMinWidth) {
      // Too narrow for a bar: the project and the value, whole.
      std::string value = list.value_text(a);
      const size_t room = area.width > tk::text_width(value) + 3 ? area.width - tk::text_width(value) - 3 : 0;
      line.spans.emplace_back(fit_left(clean_for_display(a.project), room), tk::fg(p.heading));
      line.spans.emplace_back(" ");
      line.spans.emplace_back(std::move(value), list.value_style(v));
      buf.set_line(area.x, static_cast<uint16_t>(area.y + i), line, area.width);
      continue;
    }
    line.spans.emplace_back(fit_left(clean_for_display(a.project), 10), tk::fg(p.heading));
    line.spans.emplace_back(" ");
    line.spans.emplace_back(fit_left(clean_for_display(a.label), 8), tk::fg(agent_color(a.label)));
    line.spans.emplace_back(" ");
    const double share = v / top * static_cast<double>(bar);
    append_bar(line, share > 0 ? static_cast<size_t>(std::min(std::round(share), double(bar))) : 0,
               bar, bold_of(list.bar_color(v)));
    line.spans.emplace_back(" ");
    line.spans.emplace_back(list.value_text(a), list.value_style(v));
    buf.set_line(area.x, static_cast<uint16_t>(area.y + i), line, area.width);
  }
  if (more) {
    const std::string text = "  … +" + std::to_string(ranked.size() - shown) + " more (sorted by " +
                             std::string(list.key) + ")";
    buf.set_line(area.x, static_cast<uint16_t>(area.y + shown),
                 tk::Line({tk::Span(text, tk::fg(p.muted))}), area.width);
  }
}

}  // namespace korvo::ui
