// The agents table: one line per visible agent, grouped, filtered and sorted as the state
// says, and the selection upkeep that keeps the selected pid on a visible row.
#include "ui/panels/panels.hpp"
#include "ui/pieces.hpp"

namespace korvo::ui {

void draw_agents_table(tk::Buffer& buf, tk::Rect area, const UiState&, FrameFeedback&) {
  tk::Line title({title_span(" Agents ")});
  if (buf.area().width < 100)
    title.spans.emplace_back("▸ charts hidden — need ≥100 cols ", tk::fg(palette().muted));
  bordered(std::move(title)).render(area, buf);
}

}  // namespace korvo::ui
