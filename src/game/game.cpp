// The mini-game's rules. For now the game only knows how to be shown, zoomed and removed.
#include "game/game.hpp"

namespace korvo {

GameState start_game() { return GameState{}; }

void step_game(GameState&, const Snapshot&) {}

GameKeyOutcome game_key(GameState& game, const tk::KeyEvent& key) {
  if (key.is_char(U'`')) return GameKeyOutcome::Remove;
  if (key.code == tk::KeyCode::Esc) {
    if (!game.zoom) return GameKeyOutcome::Remove;
    game.zoom = false;
    return GameKeyOutcome::Keep;
  }
  if (key.is_char(U'Z')) game.zoom = !game.zoom;
  return GameKeyOutcome::Keep;
}

}  // namespace korvo
