// The kill confirmation dialog.
#include "ui/pieces.hpp"
#include "ui/popups/popups.hpp"
#include "ui/tk/layout.hpp"

namespace korvo::ui {

void draw_kill_confirm(tk::Buffer& buf, tk::Rect area, const UiState&, FrameFeedback&) {
  const uint16_t w = std::min<uint16_t>(area.width > 2 ? area.width - 2 : 0, 64);
  const uint16_t h = std::min<uint16_t>(area.height > 2 ? area.height - 2 : 0, 8);
  const tk::Rect r = tk::centered(area, w, h);
  tk::Clear{}.render(r, buf);
  const tk::Color busy = palette().busy;
  bordered(tk::Line({tk::Span(" Stop agent? ", bold_of(busy))}), busy).render(r, buf);
}

}  // namespace korvo::ui
