// The sessions panel: recent Claude tasks, scrolled with the mouse wheel.
#include <algorithm>

#include "ui/panels/panels.hpp"
#include "ui/pieces.hpp"
#include "util/format.hpp"

namespace korvo::ui {
namespace {

tk::Text sessions_text(const Snapshot& s) {
  const Palette& p = palette();
  tk::Text text;
  if (const uint32_t n = s.aggregates.subagents; n > 0)
    text.lines.push_back(tk::Line(
        {{concat({" ", std::to_string(n), " "}), bold_of(p.spawning)},
         {n == 1 ? "Task subagent in flight " : "Task subagents in flight ", tk::fg(p.muted)}}));
  for (const RecentTask& t : s.sessions.recent_tasks)
    text.lines.push_back(
        tk::Line({{" "},
                  {std::string(status_badge(t.status).icon), status_style(t.status)},
                  {" "},
                  {fit_left(clean_for_display(t.project_short), 14), bold_of(p.heading)},
                  {"  "},
                  {fit_cells(clean_for_display(t.task), 80), tk::fg(p.muted)}}));
  if (s.sessions.recent_tasks.empty())
    text.lines.push_back(tk::Line({{"  (no tasks in last 24h)", tk::fg(p.muted)}}));
  return text;
}

}  // namespace

void draw_sessions_panel(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback& fb) {
  bordered(tk::Line({title_span(" Claude sessions — recent tasks ")})).render(area, buf);
  const tk::Rect inner = tk::Block::inner(area);
  tk::Paragraph para;
  para.text = sessions_text(st.snapshot);
  para.wrap = tk::Wrap::Words;
  const uint16_t lines = para.line_count(inner.width);
  // The wheel may have scrolled past the end, or the text may have shrunk since: the view
  // never starts below the last full page.
  const uint16_t last_start = lines > inner.height ? lines - inner.height : 0;
  fb.sessions_scroll = std::min(st.sessions_scroll, last_start);
  para.scroll = fb.sessions_scroll;
  para.render(inner, buf);
  // On the right border, so the text keeps the whole inner width it was wrapped to.
  draw_border_scrollbar(buf, area, lines, inner.height, fb.sessions_scroll, false);
}

}  // namespace korvo::ui
