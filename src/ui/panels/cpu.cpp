// The CPU panel: machine load over time and the agents by CPU.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "ui/panels/agent_bars.hpp"
#include "ui/panels/panels.hpp"
#include "ui/pieces.hpp"
#include "tk/layout.hpp"
#include "util/format.hpp"

namespace korvo::ui {
namespace {

std::string percent(double v) { return fixed(v, 1) + "%"; }

}  // namespace

void draw_cpu_panel(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback&) {
  const Palette& p = palette();
  const Snapshot& s = st.snapshot;
  const std::vector<double>& hist = s.history.cpu;
  const double peak = hist.empty() ? 0.0 : *std::max_element(hist.begin(), hist.end());
  const double avg =
      hist.empty() ? 0.0 : std::accumulate(hist.begin(), hist.end(), 0.0) / double(hist.size());
  tk::Line title({title_span(" CPU ")});
  title.spans.emplace_back(std::to_string(s.sys_cpus) + " cores · now ", tk::fg(p.muted));
  title.spans.emplace_back(percent(s.aggregates.cpu), bold_of(cpu_level_color(s.aggregates.cpu)));
  title.spans.emplace_back(" · peak ", tk::fg(p.muted));
  title.spans.emplace_back(percent(peak), bold_of(p.cpu));
  title.spans.emplace_back(" · avg ", tk::fg(p.muted));
  title.spans.emplace_back(percent(avg), bold_of(p.heading));
  title.spans.emplace_back(" ", tk::fg(p.muted));
  bordered(std::move(title)).render(area, buf);

  auto parts = tk::vsplit(tk::Block::inner(area), {tk::Length(2), tk::Min(0)});
  // Tenths of a percent, against a scale of the peak rounded up to a multiple of 10 %, so a
  // quiet machine is not drawn as a wall of full columns.
  tk::Sparkline spark;
  const size_t from = hist.size() - std::min<size_t>(hist.size(), parts[0].width);
  for (size_t i = from; i < hist.size(); ++i)
    spark.data.push_back(hist[i] > 0 ? static_cast<uint64_t>(std::llround(hist[i] * 10)) : 0);
  spark.max = static_cast<uint64_t>(std::ceil(std::max(peak, 10.0) / 10.0) * 10.0 * 10.0);
  spark.style = tk::fg(p.cpu);
  spark.render(parts[0], buf);

  static const AgentBars kList{
      .value = [](const AgentRecord& a) { return a.cpu; },
      .keep = nullptr,
      .bar_color = [](double v) { return cpu_level_color(v); },
      .value_text = [](const AgentRecord& a) { return align_right(percent(a.cpu), 6); },
      .value_style = [](double v) { return bold_of(cpu_level_color(v)); },
      .key = "cpu",
      .empty_text = "  (no agents)",
  };
  draw_agent_bars(buf, parts[1], s, kList);
}

}  // namespace korvo::ui
