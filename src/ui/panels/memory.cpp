// The memory panel: agents by resident memory and the machine's memory split.
#include "ui/panels/panels.hpp"
#include "ui/pieces.hpp"

namespace korvo::ui {

void draw_memory_panel(tk::Buffer& buf, tk::Rect area, const UiState&, FrameFeedback&) {
  bordered(tk::Line({title_span(" Memory by agent ")})).render(area, buf);
}

}  // namespace korvo::ui
