// The mini-game's rules: the step in its fixed order, the generator, the keys and restart.
// A step touches only the game's own lists, so once they have grown it allocates nothing.
#include "game/game.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace korvo {
namespace {

// Caps one step's time, so a long gap between steps moves things by at most half a second's worth.
constexpr float kMaxDt = 0.5f;
constexpr float kBulletSpeed = 40.0f;
constexpr float kFireCost = 10.0f;
constexpr float kBombCost = 60.0f;

// Sums past the uint64_t maximum stay at the maximum instead of wrapping.
constexpr uint64_t sat_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                       : a + b;
}

// Figures from the snapshot that are not finite would poison the smoothed values for the
// rest of the game; they count as 0.
double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

// game_draw's result is scaled by 2^-32 into a float.
float uniform(uint64_t& rng) { return static_cast<float>(game_draw(rng) * 0x1p-32); }

// Weights for the autopilot's danger sum; an unlisted kind counts as Normal.
int32_t danger_weight(EnemyKind k) {
  switch (k) {
    case EnemyKind::Normal:
      return 2;
    case EnemyKind::Tough:
      return 5;
    case EnemyKind::Dangerous:
      return 12;
  }
  return 2;
}

// Brings positions back inside the field after its size changed. Rows go into 0..height-1, x goes
// no further right than the last column, and the boss stays at least one row in from the top and
// bottom.
void clamp_to_field(GameState& g) {
  const int32_t w = g.width, h = g.height;
  const int32_t last_row = std::max(h - 1, 0);
  const float last_col = static_cast<float>(w - 1);
  g.player_row = std::clamp(g.player_row, 0, last_row);
  g.target_row = std::clamp(g.target_row, 0, last_row);
  for (Enemy& e : g.enemies) {
    e.row = std::clamp(e.row, 0, last_row);
    e.x = std::min(e.x, last_col);
  }
  for (Bullet& b : g.bullets) b.row = std::min(b.row, last_row);
  g.boss.x = std::min(g.boss.x, last_col);
  g.boss.y = std::clamp(g.boss.y, 1.0f, static_cast<float>(std::max(h - 2, 1)));
}

void follow_snapshot(GameState& g, const Snapshot& s) {
  const Aggregates& a = s.aggregates;
  // load is CPU use as a share of all the machine's CPUs; sys_cpus of 0 counts as one.
  double load = finite_or_zero(a.cpu) / (std::max<uint32_t>(s.sys_cpus, 1) * 100.0);
  if (load < 0) load = 0;
  // Example: 4 CPUs at 200% in total give load 0.5 and a target speed of 20 columns per second;
  // above full load the speed stays at 36.
  const double speed = load > 1 ? 36.0 : 4.0 + 32.0 * load;
  // Adds half an enemy per second for each busy agent or sub-agent, plus one, kept between 1 and
  // 6. For example, 3 busy agents and 1 sub-agent give 3.
  const double spawn =
      std::clamp((static_cast<double>(a.busy) + static_cast<double>(a.subagents)) * 0.5 + 1.0,
                 1.0, 6.0);
  const std::vector<double>& rates = s.history.tokens_rate;
  double mean = 0;
  if (!rates.empty()) {
    // Averages the last eight token rates, or fewer if fewer exist; non-finite rates count as 0.
    const size_t n = std::min<size_t>(8, rates.size());
    for (size_t i = rates.size() - n; i < rates.size(); ++i) mean += finite_or_zero(rates[i]);
    mean /= static_cast<double>(n);
  }
  // regen is mean/450 + 4, capped at 40. For example, a mean rate of 4500 gives 14 energy per
  // second.
  const double regen = std::min(mean / 1.5 / 300.0 + 4.0, 40.0);
  // Each call moves the three values 30% of the way to their targets, so sudden changes in the
  // snapshot ease in over several steps.
  g.speed += static_cast<float>((speed - g.speed) * 0.3);
  g.spawn_rate += static_cast<float>((spawn - g.spawn_rate) * 0.3);
  g.regen += static_cast<float>((regen - g.regen) * 0.3);
}

// A boss for every ten cents crossed. Tenths are counted as cost × 10 rather than
// cost ÷ 0.1: the division lands just under whole multiples (0.3 ÷ 0.1 = 2.999…), which
// would hold back the boss of such a crossing by a cent.
void summon_boss(GameState& g, double cost) {
  cost = finite_or_zero(cost);
  // Example: last_cost 0.29 and cost 0.31 give floor(2.9) = 2 < floor(3.1) = 3, so a boss appears
  // near the right edge in the middle row. While a boss is active, last_cost still moves on, so a
  // crossing made then summons no boss.
  if (!g.boss.active && cost > 0 && std::floor(g.last_cost * 10) < std::floor(cost * 10)) {
    g.boss = Boss{true, static_cast<float>(g.width - 4), static_cast<float>(g.height / 2), 40,
                  6.0f};
  }
  g.last_cost = cost;
}

void scroll_field(GameState& g, float dt) {
  // The scroll keeps its fraction between steps, and only whole columns move the enemies. At speed
  // 4 with dt 0.05, enemies move one column every five steps.
  g.scroll += g.speed * dt;
  const float s = std::floor(g.scroll);
  g.scroll -= s;
  if (s <= 0) return;
  for (Enemy& e : g.enemies) e.x -= s;
  // The boss drifts left at half speed only until it is within 10 columns of the right edge; then
  // it holds its column.
  if (g.boss.active && g.boss.x > static_cast<float>(g.width - 10)) g.boss.x -= s * 0.5f;
}

void move_boss(GameState& g, float dt) {
  if (!g.boss.active) return;
  Boss& b = g.boss;
  // The boss bounces between row 1 and height-2, reversing vy at each edge, so its 3×3 body stays
  // on the field.
  const float bottom = static_cast<float>(std::max(g.height - 2, 1));
  b.y += b.vy * dt;
  if (b.y < 1) {
    b.y = 1;
    b.vy = std::abs(b.vy);
  } else if (b.y > bottom) {
    b.y = bottom;
    b.vy = -std::abs(b.vy);
  }
}

void age_particles(GameState& g) {
  for (Particle& p : g.particles)
    if (p.life > 0) --p.life;
  std::erase_if(g.particles, [](const Particle& p) { return p.life == 0; });
}

void spawn_enemy(GameState& g, float dt, const Snapshot& s) {
  // The chance of a spawn this step is dt × spawn_rate, capped at 1, so at most one enemy appears
  // per step.
  const float p = std::clamp(dt * g.spawn_rate, 0.0f, 1.0f);
  if (!(uniform(g.rng) < p)) return;
  const int32_t row = static_cast<int32_t>(game_draw(g.rng) % static_cast<uint32_t>(std::max(g.height, 1)));
  double danger = 0;
  if (!s.agents.empty()) {
    size_t n = 0;
    for (const AgentRecord& a : s.agents) n += a.dangerous ? 1 : 0;
    // The share of agents flagged dangerous, capped at one half, is the chance that a new enemy is
    // Dangerous. Otherwise one in four becomes Tough with 2 hp.
    danger = std::min(static_cast<double>(n) / static_cast<double>(s.agents.size()), 0.5);
  }
  Enemy e{static_cast<float>(g.width - 1), row, 1, EnemyKind::Normal};
  if (uniform(g.rng) < danger) {
    e.kind = EnemyKind::Dangerous;
  } else if (uniform(g.rng) < 0.25f) {
    e.kind = EnemyKind::Tough;
    e.hp = 2;
  }
  g.enemies.push_back(e);
}

void resolve_hits(GameState& g) {
  for (Bullet& b : g.bullets) {
    // Hits are checked along the whole path the bullet swept this step, plus half a cell on each
    // side. At speed 40 and dt 0.05 that path is 2 cells, so a fast bullet cannot jump over an
    // enemy.
    const float lo = std::min(b.x, b.prev_x), hi = std::max(b.x, b.prev_x);
    // An enemy already destroyed this step stays in the list until the sweep below; it
    // cannot take a second bullet.
    for (Enemy& e : g.enemies) {
      if (e.row != b.row || e.hp < 1 || e.x < lo - 0.5f || e.x > hi + 0.5f) continue;
      // A bullet hits at most one enemy, the first in list order, and a destroyed one leaves a
      // spark. Enemies with hp below 1 are removed later by advance_game.
      if (--e.hp < 1) g.particles.push_back({U'✦', GameRole::Busy, cell_of(e.x), e.row, 4});
      b.spent = true;
      break;
    }
    // The same bullet can also hit the boss when it is within one row of the boss's centre and
    // within 1.5 columns of the boss along its path.
    if (g.boss.active && std::abs(b.row - cell_of(g.boss.y)) <= 1 && g.boss.x >= lo - 1.5f &&
        g.boss.x <= hi + 1.5f) {
      g.boss.hp -= 2;
      g.particles.push_back({U'*', GameRole::Waiting, cell_of(b.x), b.row, 3});
      b.spent = true;
    }
  }
  // Spent bullets are removed by moving the last bullet into their slot, so order is not kept. i
  // does not advance after a swap, so the moved bullet is checked too.
  for (size_t i = 0; i < g.bullets.size();) {
    if (g.bullets[i].spent) {
      g.bullets[i] = g.bullets.back();
      g.bullets.pop_back();
    } else {
      ++i;
    }
  }
}

// Removes the enemies `gone` picks and returns how many went.
template <typename Pred>
uint64_t remove_enemies(GameState& g, Pred gone) {
  return static_cast<uint64_t>(std::erase_if(g.enemies, gone));
}

void defeat_boss(GameState& g) {
  // Nothing happens while the boss is absent or still has hp. A defeat is worth 50 points and
  // scatters 14 particles within 3 columns and 2 rows of its centre.
  if (!g.boss.active || g.boss.hp >= 1) return;
  g.score = sat_add(g.score, 50);
  const int32_t bx = cell_of(g.boss.x), by = cell_of(g.boss.y);
  for (int i = 0; i < 14; ++i) {
    const int32_t dx = static_cast<int32_t>(game_draw(g.rng) % 7) - 3;
    const int32_t dy = static_cast<int32_t>(game_draw(g.rng) % 5) - 2;
    g.particles.push_back({U'✺', GameRole::Waiting, bx + dx, by + dy, 8});
  }
  g.boss.active = false;
}

// Steers towards the row that is cheapest to reach and least crowded ahead; with nothing
// ahead, along a slow sine around the middle.
void autopilot(GameState& g) {
  const int32_t w = g.width, h = g.height;
  // Looks up to 20 columns beyond the ship's nose at column 4, fewer on narrow fields but never
  // under 4.
  const int32_t ahead = std::clamp(w - 4, 4, 20);
  int64_t best_cost = std::numeric_limits<int64_t>::max();
  int32_t best_row = g.player_row;
  int64_t total_danger = 0;
  for (int32_t r = 0; r < h; ++r) {
    int64_t danger = 0;
    for (const Enemy& e : g.enemies) {
      const int32_t x = cell_of(e.x);
      // Only enemies from column 5 to ahead+4 and within one row of r count.
      if (x <= 4 || x > ahead + 4 || std::abs(e.row - r) >= 2) continue;
      // Nearer enemies weigh more. For example, with ahead at 20, a Tough enemy at column 10 adds
      // (25-10)×5 = 75 to each neighbouring row and 150 to its own row.
      int64_t d = static_cast<int64_t>(ahead + 5 - x) * danger_weight(e.kind);
      danger += e.row == r ? 2 * d : d;
    }
    total_danger += danger;
    // The cost also includes the distance from the current row, so with equal danger the nearer
    // row wins; exact ties go to the lowest row.
    const int64_t cost = std::abs(r - g.player_row) + danger;
    if (cost < best_cost) {
      best_cost = cost;
      best_row = r;
    }
  }
  if (total_danger == 0) {
    const double amplitude = std::max(static_cast<double>(h) / 3.0, 2.0);
    // With nothing ahead the ship follows a sine. For example, h 12 at tick 0 gives row trunc(0 +
    // 6) = 6; the sine repeats about every 63 ticks.
    const double y =
        std::trunc(std::sin(static_cast<double>(g.tick) * 0.1) * amplitude + h * 0.5);
    best_row = static_cast<int32_t>(std::clamp(y, 0.0, static_cast<double>(std::max(h - 1, 0))));
  }
  g.target_row = best_row;
  ++g.tick;
  // The ship moves at most one row per step towards its target.
  if (g.target_row > g.player_row) ++g.player_row;
  if (g.target_row < g.player_row) --g.player_row;
}

void collide(GameState& g) {
  const int32_t row = g.player_row;
  // Only enemies in the ship's row at exactly column 4 hit. All of them are removed at once and
  // together cost one shield.
  const uint64_t hit =
      remove_enemies(g, [row](const Enemy& e) { return e.row == row && cell_of(e.x) == 4; });
  if (hit == 0) return;
  if (g.shields > 0) --g.shields;
  for (int i = 0; i < 5; ++i) {
    const int32_t x = 2 + static_cast<int32_t>(game_draw(g.rng) % 5);
    const int32_t y = row - 1 + static_cast<int32_t>(game_draw(g.rng) % 3);
    g.particles.push_back({U'*', GameRole::Waiting, x, y, 6});
  }
  // With no shields left the game ends and the high score is updated; advance_game then does
  // nothing until a restart.
  if (g.shields == 0) {
    g.best = std::max(g.best, g.score);
    g.over = true;
  }
}

// Leaves best, zoom, the smoothed rates and the generator as they are. Resetting last_step keeps
// the first step after a restart from counting the pause.
void restart(GameState& g, GameClock::time_point now) {
  g.enemies.clear();
  g.bullets.clear();
  g.particles.clear();
  g.score = 0;
  g.boss.active = false;
  g.shields = 3;
  g.player_row = g.target_row = g.height / 2;
  g.energy = 50;
  g.scroll = 0;
  g.over = false;
  g.last_step = now;
}

void fire(GameState& g) {
  if (g.disabled || g.energy < kFireCost) return;
  g.energy -= kFireCost;
  // Bullets start at column 6, just ahead of the ship, with prev_x equal to x.
  g.bullets.push_back({6.0f, 6.0f, g.player_row});
}

void bomb(GameState& g) {
  if (g.disabled || g.energy < kBombCost) return;
  g.energy -= kBombCost;
  for (const Enemy& e : g.enemies)
    g.particles.push_back({U'✺', GameRole::Waiting, cell_of(e.x), e.row, 6});
  // Every enemy on the field scores 5, as if shot down, and the boss loses 20 hp; defeat_boss acts
  // on that in the next step.
  g.score = sat_add(g.score, 5 * static_cast<uint64_t>(g.enemies.size()));
  g.enemies.clear();
  if (g.boss.active) g.boss.hp -= 20;
}

}  // namespace

uint64_t game_seed(std::chrono::system_clock::time_point wall) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch());
  // Wall times before the epoch get a fixed seed. Otherwise the seed is the nanosecond count with
  // its low bit set, so it is never 0.
  if (ns.count() < 0) return 0xC0FFEEFEEDFACFull;
  return static_cast<uint64_t>(ns.count()) | 1u;
}

uint32_t game_draw(uint64_t& state) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  // One linear congruential step of the 64-bit state; the result is the top 31 bits.
  return static_cast<uint32_t>(state >> 33);
}

GameState start_game(GameClock::time_point now, uint64_t seed) {
  GameState g;
  g.last_step = now;
  g.rng = seed;
  return g;
}

GameState start_game() {
  return start_game(GameClock::now(), game_seed(std::chrono::system_clock::now()));
}

bool advance_game(GameState& g, const Snapshot& snapshot, GameClock::time_point now) {
  // A disabled or finished game does not step, and step_game charges no time for it.
  if (g.disabled || g.over) return false;
  clamp_to_field(g);

  const auto since = now - g.last_step;
  // A clock that went backwards gives dt 0.
  float dt = since.count() < 0 ? 0.0f : std::chrono::duration<float>(since).count();
  dt = std::min(dt, kMaxDt);
  // last_step moves on even when dt was capped, so any time beyond half a second is dropped.
  g.last_step = now;

  // The order matters: rates and the boss follow the snapshot, then things move, then old enemies
  // and bullets leave. New enemies appear and hits are resolved after that, and the autopilot
  // steers before the collision check.
  follow_snapshot(g, snapshot);
  summon_boss(g, snapshot.aggregates.cost_usd);
  // Negative regeneration cannot come from real rates; the clamp keeps the bar sane anyway.
  g.energy = std::clamp(g.energy + g.regen * dt, 0.0f, 100.0f);
  scroll_field(g, dt);
  for (Bullet& b : g.bullets) {
    b.prev_x = b.x;
    b.x += kBulletSpeed * dt;
  }
  move_boss(g, dt);

  // Each enemy that scrolls past the left edge scores one point.
  g.score = sat_add(g.score, remove_enemies(g, [](const Enemy& e) { return e.x <= -2.0f; }));
  const float gone = static_cast<float>(g.width + 2);
  std::erase_if(g.bullets, [gone](const Bullet& b) { return b.x > gone; });
  age_particles(g);

  spawn_enemy(g, dt, snapshot);
  resolve_hits(g);
  // Enemies shot down this step score 5 each.
  g.score = sat_add(g.score, 5 * remove_enemies(g, [](const Enemy& e) { return e.hp < 1; }));
  defeat_boss(g);
  autopilot(g);
  collide(g);
  return true;
}

void charge_step_time(GameState& g, GameClock::duration elapsed) {
  // More than two slow steps in a row set disabled, which restart does not clear; a step within
  // budget resets the count.
  if (elapsed > kGameStepBudget) {
    if (g.slow_steps < std::numeric_limits<uint8_t>::max()) ++g.slow_steps;
    if (g.slow_steps > 2) g.disabled = true;
  } else {
    g.slow_steps = 0;
  }
}

void step_game(GameState& game, const Snapshot& snapshot) {
  const GameClock::time_point now = GameClock::now();
  // Only the step's own running time, measured around advance_game, is charged.
  if (advance_game(game, snapshot, now)) charge_step_time(game, GameClock::now() - now);
}

GameKeyOutcome game_key(GameState& g, const tk::KeyEvent& key, GameClock::time_point now) {
  // The backtick removes the game in every state.
  if (key.is_char(U'`')) return GameKeyOutcome::Remove;
  const bool esc = key.code == tk::KeyCode::Esc;
  // After game over, Esc removes the game, Space, Z or b restart it, and other keys are ignored. A
  // disabled game skips this and uses the normal keys, where fire and bomb do nothing.
  if (g.over && !g.disabled) {
    if (esc) return GameKeyOutcome::Remove;
    if (key.is_char(U' ') || key.is_char(U'Z') || key.is_char(U'b')) restart(g, now);
    return GameKeyOutcome::Keep;
  }
  if (esc) {
    // Esc first leaves zoom; only Esc outside zoom removes the game.
    if (!g.zoom) return GameKeyOutcome::Remove;
    g.zoom = false;
  } else if (key.is_char(U'Z')) {
    g.zoom = !g.zoom;
  } else if (key.is_char(U' ')) {
    fire(g);
  } else if (key.is_char(U'b')) {
    bomb(g);
  }
  return GameKeyOutcome::Keep;
}

GameKeyOutcome game_key(GameState& game, const tk::KeyEvent& key) {
  return game_key(game, key, GameClock::now());
}

}  // namespace korvo
