// The mini-game's rules: its state, one step fed by the newest snapshot, and its keys.
// Drawing it is the screen's business (ui/panels/game.cpp).
#pragma once

#include <cstdint>

#include "model/agent.hpp"
#include "ui/tk/event.hpp"

namespace korvo {

struct GameState {
  int32_t width = 60;  // field size in cells, set by every draw
  int32_t height = 14;
  bool disabled = false;  // switched off by the frame budget
  bool over = false;
  bool zoom = false;  // the game fills the body
};

// A new game in its start state.
GameState start_game();

// One step; called once per loop iteration while the game is shown.
void step_game(GameState& game, const Snapshot& snapshot);

// Whether a key sent to the game leaves it on screen or removes it.
enum class GameKeyOutcome : uint8_t { Keep, Remove };

// Esc, Space, 'Z', the backtick and 'b' while the game is shown and nothing else is open.
GameKeyOutcome game_key(GameState& game, const tk::KeyEvent& key);

}  // namespace korvo
