// The detail popup: everything known about the selected agent in one scrollable,
// filterable text, following its end while live tail is on.
#include <algorithm>

#include "ui/pieces.hpp"
#include "ui/popups/popups.hpp"
#include "util/format.hpp"
#include "util/utf8.hpp"

namespace korvo::ui {
namespace {

using tk::Line;
using tk::Span;

tk::Rect detail_rect(tk::Rect area) {
  const uint16_t W = area.width, H = area.height;
  // The width is 80 % of the area but at least 60, and never more than the area less 2. For W =
  // 100 this gives 80, centred at x + 10. For W = 50 it gives min(48, 60) = 48.
  const uint16_t w = std::min<uint16_t>(W > 2 ? W - 2 : 0, std::max<uint16_t>(W * 8 / 10, 60));
  const uint16_t h = std::min<uint16_t>(H > 2 ? H - 2 : 0, std::max<uint16_t>(H * 9 / 10, 20));
  return tk::Rect{static_cast<uint16_t>(area.x + (W - w) / 2),
                  static_cast<uint16_t>(area.y + (H - h) / 2), w, h};
}

Line title_line(const AgentRecord& a) {
  const Palette& p = palette();
  const StatusBadge badge = status_badge(a.status);
  Line t({Span(concat({" ", badge.icon, " ", badge.code, " "}), status_style(a.status)),
          Span(concat({clean_for_display(a.label), " "}), bold_of(agent_color(a.label))),
          Span(concat({"pid ", std::to_string(shown_pid(a)), " "}), tk::fg(p.muted))});
  if (!a.host.empty()) t.spans.emplace_back(concat({clean_for_display(a.host), " "}), bold_of(p.tokens));
  t.spans.emplace_back(concat({"· ", clean_for_display(a.project), " "}), bold_of(p.accent));
  return t;
}

// Lines whose text contains the filter, ignoring case.
std::vector<Line> filtered(std::vector<Line> lines, const std::string& filter) {
  // An empty filter keeps every line. Otherwise both sides are lowercased and matched on the plain
  // text, so styling plays no part.
  if (filter.empty()) return lines;
  const std::string needle = lowercase_unicode(filter);
  std::erase_if(lines, [&](const Line& l) {
    return lowercase_unicode(l.plain()).find(needle) == std::string::npos;
  });
  return lines;
}

void draw_filter_row(tk::Buffer& buf, tk::Rect inner, const UiState& st) {
  if (inner.empty()) return;
  const Palette& p = palette();
  // The filter takes the last inner row. It is cleared first because the body has already been
  // drawn underneath it.
  const tk::Rect row{inner.x, static_cast<uint16_t>(inner.bottom() - 1), inner.width, 1};
  tk::Clear{}.render(row, buf);
  Line l({Span(" / ", tk::fg(tk::kBlack).background(p.accent).bold()), Span(" "),
          Span(st.popup_filter, tk::fg(p.heading))});
  if (st.popup_filter_editing) l.spans.emplace_back("█", tk::fg(p.busy));
  l.spans.emplace_back("  Enter accept · Esc clear", tk::fg(p.muted));
  buf.set_line(row.x, row.y, l, row.width);
}

}  // namespace

void draw_detail_popup(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback& fb) {
  // The selection is read from the feedback, since the agents table may have moved it earlier this
  // frame. With no matching agent, no popup is drawn.
  const AgentRecord* a = fb.selected_pid ? st.agent(*fb.selected_pid) : nullptr;
  if (a == nullptr) return;
  const tk::Rect r = detail_rect(area);
  tk::Clear{}.render(r, buf);
  bordered(title_line(*a)).render(r, buf);
  const tk::Rect inner = tk::Block::inner(r);

  // Filtering happens before counting, so the section starts and the line count refer to the lines
  // actually shown.
  std::vector<Line> lines = filtered(detail_lines(*a, st, r.width), st.popup_filter);
  // Section starts and the scroll count wrapped rows, so 'n' puts a header at the top even
  // when a long line above it wraps.
  std::vector<uint16_t> starts;
  size_t rows = 0;
  for (const Line& l : lines) {
    // A line counts as a section start when its text contains "─ ". Its position is the number of
    // wrapped rows above it.
    if (l.plain().find("─ ") != std::string::npos)
      starts.push_back(static_cast<uint16_t>(std::min<size_t>(rows, 0xFFFF)));
    // The wrap mode matches the body's, so the counts agree with what is rendered. An empty line
    // still takes one row.
    rows += std::max<size_t>(1, tk::wrap_line(l, inner.width, tk::Wrap::Chars).size());
  }
  // The count is capped at 0xFFFF to fit the 16-bit feedback fields.
  const uint16_t count = static_cast<uint16_t>(std::min<size_t>(rows, 0xFFFF));
  const bool taller = count > inner.height;
  // This is where the last full page starts. For example, 50 rows in a 20-row view give end = 30.
  const uint16_t end = taller ? count - inner.height : 0;
  uint16_t scroll = std::min(fb.popup_scroll, end);
  // Live tail overrides any saved scroll and pins the view to the end, but only when the text does
  // not fit.
  if (taller && st.live_tail) scroll = end;
  fb.section_starts = std::move(starts);
  fb.popup_line_count = count;
  fb.popup_scroll = scroll;
  // The clamped scroll is kept per pid so that it can be restored for this agent.
  fb.remember_scroll = std::make_pair(a->pid, scroll);

  tk::Paragraph body;
  body.text = tk::Text(std::move(lines));
  body.wrap = tk::Wrap::Chars;
  body.scroll = scroll;
  body.render(inner, buf);
  draw_border_scrollbar(buf, r, count, inner.height, scroll, true);
  // The filter row is drawn after the body so it covers the body's last line.
  if (st.popup_filter_editing || !st.popup_filter.empty()) draw_filter_row(buf, inner, st);
  // The TAIL marker sits on the top border 7 cells from the right. It needs a width of at least 9
  // to clear the corners.
  if (st.live_tail && taller && r.width >= 9)
    buf.set_string(static_cast<uint16_t>(r.right() - 7), r.y, " TAIL ",
                   tk::fg(tk::kBlack).background(palette().active).bold());
}

}  // namespace korvo::ui
