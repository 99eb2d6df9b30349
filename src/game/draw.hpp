// Drawing the mini-game into a cell buffer: the bordered block and its title, the field in
// layers (background, particles, enemies, boss, bullets, ship, the game-over line) and the
// status row with the energy bar. Colours come in as values for the game's roles.
#pragma once

#include <optional>

#include "game/game.hpp"
#include "tk/buffer.hpp"
#include "tk/style.hpp"

namespace korvo {

struct GamePalette {
  tk::Color accent;
  tk::Color heading;
  tk::Color muted;
  tk::Color busy;
  tk::Color active;
  tk::Color waiting;
  tk::Color done;

  tk::Color of(GameRole role) const;
};

// Draws `game` in `area`. Returns the field size (the inner width, the inner height less
// the status row) when the field was drawn; nothing when a notice took its place, so the
// game keeps the size it had. Allocates nothing.
std::optional<tk::Size> draw_game(tk::Buffer& buf, tk::Rect area, const GameState& game,
                                  const GamePalette& colors);

}  // namespace korvo
