// The status distribution panel: how many agents and sessions are in each state.
#include "ui/panels/panels.hpp"
#include "ui/pieces.hpp"

namespace korvo::ui {

void draw_status_panel(tk::Buffer& buf, tk::Rect area, const UiState&, FrameFeedback&) {
  bordered(tk::Line({title_span(" Status distribution ")})).render(area, buf);
}

}  // namespace korvo::ui
