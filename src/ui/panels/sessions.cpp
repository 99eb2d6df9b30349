// The sessions panel: recent Claude tasks, scrolled with the mouse wheel.
#include "ui/panels/panels.hpp"
#include "ui/pieces.hpp"

namespace korvo::ui {

void draw_sessions_panel(tk::Buffer& buf, tk::Rect area, const UiState&, FrameFeedback&) {
  bordered(tk::Line({title_span(" Claude sessions — recent tasks ")})).render(area, buf);
}

}  // namespace korvo::ui
