// The tokens panel: token rate over time and the agents by tokens used.
#include "ui/panels/panels.hpp"
#include "ui/pieces.hpp"

namespace korvo::ui {

void draw_tokens_panel(tk::Buffer& buf, tk::Rect area, const UiState&, FrameFeedback&) {
  bordered(tk::Line({title_span(" Tokens ")})).render(area, buf);
}

}  // namespace korvo::ui
