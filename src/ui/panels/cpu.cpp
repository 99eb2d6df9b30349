// The CPU panel: machine load over time and the agents by CPU.
#include "ui/panels/panels.hpp"
#include "ui/pieces.hpp"

namespace korvo::ui {

void draw_cpu_panel(tk::Buffer& buf, tk::Rect area, const UiState&, FrameFeedback&) {
  bordered(tk::Line({title_span(" CPU ")})).render(area, buf);
}

}  // namespace korvo::ui
