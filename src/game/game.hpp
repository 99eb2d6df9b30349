// The mini-game "korvo:dodge": its state, one step fed by the newest snapshot, and its keys.
// The ship steers itself; the live figures set the scroll speed, the spawn rate, the energy
// regeneration, the share of dangerous enemies and when a boss comes. Clock and seed come
// in from outside so a game can be replayed step by step. Drawing is in game/draw.hpp.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "model/agent.hpp"
#include "tk/event.hpp"

namespace korvo {

using GameClock = std::chrono::steady_clock;

// The palette roles the game draws with. The screen maps them to its colours, so the game
// never needs the screen's palette.
enum class GameRole : uint8_t { Accent, Heading, Muted, Busy, Active, Waiting, Done };

enum class EnemyKind : uint8_t { Normal = 0, Tough = 1, Dangerous = 2 };

struct Enemy {
  float x = 0;  // column
  int32_t row = 0;
  int32_t hp = 1;
  EnemyKind kind = EnemyKind::Normal;
  friend bool operator==(const Enemy&, const Enemy&) = default;
};

struct Bullet {
  float x = 0;
  float prev_x = 0;  // where it was before the last step: a hit is checked over the span
  int32_t row = 0;
  bool spent = false;  // hit something this step; dropped once every bullet is checked
  friend bool operator==(const Bullet&, const Bullet&) = default;
};

struct Particle {
  char32_t glyph = U'*';
  GameRole color = GameRole::Waiting;
  int32_t x = 0;
  int32_t y = 0;
  uint8_t life = 0;  // steps left
  friend bool operator==(const Particle&, const Particle&) = default;
};

struct Boss {
  bool active = false;
  float x = 0;
  float y = 0;
  int32_t hp = 0;
  float vy = 0;  // rows per second
  friend bool operator==(const Boss&, const Boss&) = default;
};

struct GameState {
  std::vector<Enemy> enemies;
  std::vector<Bullet> bullets;
  std::vector<Particle> particles;
  GameClock::time_point last_step;
  uint64_t score = 0;  // saturating
  uint64_t best = 0;   // of this game session
  uint64_t tick = 0;   // steps taken, drives the idle flight path
  uint64_t rng = 0;
  double last_cost = 0;  // aggregate cost at the previous step
  Boss boss;
  int32_t width = 60;  // field size in cells, set by every draw
  int32_t height = 14;
  int32_t player_row = 7;
  int32_t target_row = 7;
  float energy = 50;  // 0 … 100
  float scroll = 0;   // fractional scroll not yet applied
  float speed = 4;    // smoothed, cells per second
  float spawn_rate = 1;
  float regen = 4;  // energy per second
  bool disabled = false;  // switched off by the frame budget
  bool over = false;
  bool zoom = false;  // the game fills the body
  uint8_t shields = 3;
  uint8_t slow_steps = 0;  // consecutive steps over the budget, saturating
};

// The cell a position falls in: the nearest whole column or row, halves away from zero.
inline int32_t cell_of(float v) { return static_cast<int32_t>(std::lround(v)); }

// A step longer than this threatens the monitor's responsiveness; three in a row switch
// the game off.
inline constexpr auto kGameStepBudget = std::chrono::microseconds(5000);

// The seed for a wall-clock time: its nanoseconds since the epoch with bit 0 set, a fixed
// value before the epoch.
uint64_t game_seed(std::chrono::system_clock::time_point wall);

// The generator: advances `state` and returns its top 31 bits.
uint32_t game_draw(uint64_t& state);

// A new game in its start state.
GameState start_game(GameClock::time_point now, uint64_t seed);
GameState start_game();  // now, seeded from the wall clock

// One step without the frame-budget check; false (and nothing changed) when the game is
// disabled or over.
bool advance_game(GameState& game, const Snapshot& snapshot, GameClock::time_point now);
// The frame-budget check for a step that took `elapsed`.
void charge_step_time(GameState& game, GameClock::duration elapsed);
// Both, timed on the real clock; called once per loop iteration while the game is shown.
void step_game(GameState& game, const Snapshot& snapshot);

// Whether a key sent to the game leaves it on screen or removes it.
enum class GameKeyOutcome : uint8_t { Keep, Remove };

// Esc, Space, 'Z', the backtick and 'b' while the game is shown and nothing else is open.
GameKeyOutcome game_key(GameState& game, const tk::KeyEvent& key, GameClock::time_point now);
GameKeyOutcome game_key(GameState& game, const tk::KeyEvent& key);

}  // namespace korvo
