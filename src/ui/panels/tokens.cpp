// The tokens panel: token rate over time and the agents by tokens used.
#include <algorithm>
#include <cmath>

#include "ui/panels/agent_bars.hpp"
#include "ui/panels/panels.hpp"
#include "ui/pieces.hpp"
#include "ui/plan_text.hpp"
#include "tk/layout.hpp"
#include "util/format.hpp"
#include "util/utf8.hpp"

namespace korvo::ui {
namespace {

// A history value as a whole count: cut, with negatives (and anything not a number) as 0.
uint64_t whole(double v) {
  if (!(v > 0)) return 0;
  return v >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(v);
}

// The mean of the newest 20 rates (tokens per pass) turned into tokens per minute.
uint64_t tokens_per_minute(const std::vector<double>& rate_history, double interval_secs) {
  if (rate_history.empty()) return 0;
  const size_t n = std::min<size_t>(rate_history.size(), 20);
  double sum = 0;
  for (size_t i = rate_history.size() - n; i < rate_history.size(); ++i) sum += rate_history[i];
  return whole(sum / double(n) * 60.0 / std::max(interval_secs, 0.1));
}

}  // namespace

void draw_tokens_panel(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback&) {
  const Palette& p = palette();
  const Snapshot& s = st.snapshot;
  const std::vector<double>& hist = s.history.tokens_rate;
  tk::Line title({title_span(" Tokens ")});
  title.spans.emplace_back("total ", tk::fg(p.muted));
  title.spans.emplace_back(format_tokens(s.aggregates.tokens_total), bold_of(p.tokens));
  title.spans.emplace_back("  rate ", tk::fg(p.muted));
  title.spans.emplace_back(format_tokens(tokens_per_minute(hist, st.refresh_interval())) + "/min",
                           bold_of(p.tokens));
  title.spans.emplace_back(" ", tk::fg(p.muted));
  bordered(std::move(title)).render(area, buf);

  // The plans' state above the sparkline, when there is any and room: one line, or the
  // Claude block and the Codex windows on a line each when one is too narrow for both.
  tk::Rect inner = tk::Block::inner(area);
  std::vector<std::string> plan_rows;
  if (std::string plan = plan_line_text(s.sessions.plan); !plan.empty()) {
    const auto claude = claude_block_text(s.sessions.plan);
    const auto codex = codex_windows_text(s.sessions.plan);
    if (display_width(plan) + 5 <= inner.width || !claude || !codex) {
      plan_rows = {std::move(plan)};
    } else {
      plan_rows = {"Claude 5h block: " + *claude, "Codex: " + *codex};
    }
  }
  if (!plan_rows.empty() && inner.height > plan_rows.size() + 2) {
    const uint16_t n = static_cast<uint16_t>(plan_rows.size());
    auto rows = tk::vsplit(inner, {tk::Length(n), tk::Min(0)});
    for (uint16_t i = 0; i < n; ++i)
      buf.set_line(rows[0].x, rows[0].y + i,
                   tk::Line({tk::Span(i == 0 ? "Plan " : "     ", bold_of(p.heading)),
                             tk::Span(plan_rows[i], tk::fg(p.tokens))}),
                   rows[0].width);
    inner = rows[1];
  }
  auto parts = tk::vsplit(inner, {tk::Length(2), tk::Min(0)});
  tk::Sparkline spark;  // scaled to the largest value shown
  const size_t from = hist.size() - std::min<size_t>(hist.size(), parts[0].width);
  for (size_t i = from; i < hist.size(); ++i) spark.data.push_back(whole(hist[i]));
  spark.style = tk::fg(p.tokens);
  spark.render(parts[0], buf);

  static const AgentBars kList{
      .value = [](const AgentRecord& a) { return double(a.tokens_total); },
      .keep = [](const AgentRecord& a) { return a.tokens_total != 0; },
      .bar_color = [](double) { return palette().tokens; },
      // A count too long for the column (only a broken transcript gets there) turns to
      // scientific notation rather than a longer text.
      .value_text =
          [](const AgentRecord& a) {
            return align_right(format_tokens_cell(a.tokens_total, 6), 6);
          },
      .value_style = [](double) { return bold_of(palette().tokens); },
      .key = "tokens",
      .empty_text = "  (no token usage detected — open a Claude/Codex session)",
  };
  draw_agent_bars(buf, parts[1], s, kList);
}

}  // namespace korvo::ui
