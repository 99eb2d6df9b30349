// The mini-game's place on the screen: its colours from the palette, its field size back to
// the state through the frame feedback.
#include "game/draw.hpp"
#include "ui/palette.hpp"
#include "ui/panels/panels.hpp"

namespace korvo::ui {

void draw_game_panel(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback& fb) {
  if (!st.game) return;
  const Palette& p = palette();
  const GamePalette colors{p.accent, p.heading, p.muted, p.busy, p.active, p.waiting, p.done};
  if (auto field = draw_game(buf, area, *st.game, colors)) fb.game_field = field;
}

}  // namespace korvo::ui
