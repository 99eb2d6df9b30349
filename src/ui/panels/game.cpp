// The mini-game's field, drawn in the area the frame gives it.
#include "ui/panels/panels.hpp"
#include "ui/pieces.hpp"

namespace korvo::ui {

void draw_game_panel(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback& fb) {
  if (!st.game) return;
  bordered(tk::Line({title_span(" korvo:dodge ")})).render(area, buf);
  const tk::Rect inner = tk::Block::inner(area);
  fb.game_field =
      tk::Size{inner.width, static_cast<uint16_t>(inner.height > 0 ? inner.height - 1 : 0)};
}

}  // namespace korvo::ui
