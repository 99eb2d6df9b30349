// The help popup.
#include "ui/pieces.hpp"
#include "ui/popups/popups.hpp"
#include "ui/tk/layout.hpp"

namespace korvo::ui {

void draw_help_popup(tk::Buffer& buf, tk::Rect area, const UiState&, FrameFeedback&) {
  const uint16_t w = std::min<uint16_t>(area.width > 2 ? area.width - 2 : 0, 78);
  const uint16_t h = std::min<uint16_t>(area.height > 2 ? area.height - 2 : 0, 34);
  const tk::Rect r = tk::centered(area, w, h);
  tk::Clear{}.render(r, buf);
  bordered(tk::Line(" Help ")).render(r, buf);
}

}  // namespace korvo::ui
