// The one-line filter input, just above the footer, while the filter is edited.
#include "ui/pieces.hpp"
#include "ui/popups/popups.hpp"

namespace korvo::ui {

void draw_filter_bar(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback&) {
  if (area.height < 2) return;
  const tk::Rect row{area.x, static_cast<uint16_t>(area.bottom() - 2), area.width, 1};
  tk::Clear{}.render(row, buf);
  const Palette& p = palette();
  tk::Line line({tk::Span(" filter: ", tk::fg(tk::kBlack).background(p.accent).bold()),
                 tk::Span(" "), tk::Span(st.filter, tk::fg(p.heading)),
                 tk::Span("█", tk::fg(p.busy))});
  buf.set_line(row.x, row.y, line, row.width);
}

}  // namespace korvo::ui
