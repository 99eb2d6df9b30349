// The mini-game from a fixed seed and a hand-set clock: the generator, the figures the
// snapshot feeds in, sweeps, keys, collisions, the frame budget, and frames drawn into a
// buffer and read back cell by cell.
#include "game/game.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "game/draw.hpp"
#include "tk/tk_check.hpp"

namespace korvo {
namespace {

using namespace std::chrono_literals;
using tk::test::Look;

// A fixed start on the game clock; every step below gives its time as an offset from it, so
// elapsed times are exact and a step can go back to it.
const GameClock::time_point kT0 = GameClock::time_point(1000s);
// The seed every test starts from; the start test checks that it is stored unchanged as the
// generator state.
constexpr uint64_t kSeed = 0x5EED;

// Every test starts from this same state, so the generator draws the same sequence on every run.
GameState fresh() { return start_game(kT0, kSeed); }

// A plain character key for game_key, with the event's other fields left at their defaults.
tk::KeyEvent key(char32_t c) { return tk::KeyEvent{tk::KeyCode::Char, c}; }
tk::KeyEvent esc() { return tk::KeyEvent{tk::KeyCode::Esc}; }

TEST(Game, StartStateSeedAndGenerator) {
  GameState g = fresh();
  EXPECT_TRUE(g.enemies.empty() && g.bullets.empty() && g.particles.empty());
  EXPECT_EQ(g.last_step, kT0);
  EXPECT_EQ(g.rng, kSeed);
  // The field is 60 by 14, and both ship rows start at 7, half the height.
  EXPECT_EQ(std::make_pair(g.width, g.height), std::make_pair(60, 14));
  EXPECT_EQ(std::make_pair(g.player_row, g.target_row), std::make_pair(7, 7));
  EXPECT_EQ(g.energy, 50.0f);
  EXPECT_EQ(g.speed, 4.0f);
  EXPECT_EQ(g.spawn_rate, 1.0f);
  EXPECT_EQ(g.regen, 4.0f);
  EXPECT_EQ(g.shields, 3);
  EXPECT_FALSE(g.boss.active || g.disabled || g.over || g.zoom);

  using std::chrono::system_clock;
  // A time after the epoch seeds with its nanosecond count plus one: 1.7e18 ns gives 1.7e18 + 1.
  EXPECT_EQ(game_seed(system_clock::time_point(std::chrono::nanoseconds(1'700'000'000'000'000'000))),
            1'700'000'000'000'000'001u);
  // A time before the epoch gives the fixed value below, not a value built from the negative
  // count.
  EXPECT_EQ(game_seed(system_clock::time_point(-5ns)), 0xC0FFEEFEEDFACFu);

  // MMIX constants; a draw is the top 31 bits.
  uint64_t s = 0;
  // From state 0 the step leaves just the increment 1442695040888963407, and its top 31 bits (a
  // shift right by 33) are 167951807.
  EXPECT_EQ(game_draw(s), 167951807u);
  EXPECT_EQ(s, 1442695040888963407u);
  // The second draw steps on from that state; only its result and the new state are pinned here.
  EXPECT_EQ(game_draw(s), 218396424u);
  EXPECT_EQ(s, 1876011003808476466u);
}

// Two games from the same seed, fed the same snapshots at the same times, must agree on the
// generator state, every enemy and the score.
TEST(Game, SameSeedSameGame) {
  Snapshot snap;
  snap.aggregates.busy = 6;  // the highest spawn rate
  GameState a = fresh(), b = fresh();
  // 400 steps 50 ms apart cover 20 seconds of game time.
  for (int i = 1; i <= 400; ++i) {
    advance_game(a, snap, kT0 + i * 50ms);
    advance_game(b, snap, kT0 + i * 50ms);
  }
  EXPECT_EQ(a.rng, b.rng);
  EXPECT_EQ(a.enemies, b.enemies);
  EXPECT_EQ(a.score, b.score);
  EXPECT_FALSE(a.enemies.empty()) << "enemies spawn and scroll";
  EXPECT_GT(a.score, 0u) << "dodged enemies score";
}

// A boss appears when the snapshot's cost passes a multiple of 0.10 since the last step: 0.19 to
// 0.21 passes 0.20, and reaching 0.30 exactly counts, but moving inside one tenth or falling does
// not.
TEST(Game, BossOnEveryTenCentsCrossed) {
  struct Case {
    double from, to;
    bool boss;
  } cases[] = {
      {0.19, 0.21, true}, {0.21, 0.29, false}, {0.0, 0.05, false}, {0.29, 0.30, true},
      {0.0, 0.0, false},  {0.5, 0.3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    GameState g = fresh();
    g.last_cost = c.from;
    Snapshot snap;
    snap.aggregates.cost_usd = c.to;
    advance_game(g, snap, kT0);  // dt 0: the boss stays where it appeared
    EXPECT_EQ(g.boss.active, c.boss);
    // The last cost is updated whether or not a boss appears.
    EXPECT_EQ(g.last_cost, c.to);
    if (c.boss) {
      // The new boss sits at x 56 and y 7 on the 60 by 14 field, with 40 hit points.
      EXPECT_EQ(g.boss, (Boss{true, 56.0f, 7.0f, 40, 6.0f}));
    }
  }
}

TEST(Game, TimeStepIsCappedAndNeverNegative) {
  GameState g = fresh();
  // Energy starts at 0, so the whole reading after the step is the regen earned in it.
  g.energy = 0;
  g.bullets.push_back({6.0f, 6.0f, 7});
  advance_game(g, Snapshot{}, kT0 + 10s);  // after a long pause
  EXPECT_FLOAT_EQ(g.energy, 2.0f) << "regen 4 for half a second";
  EXPECT_FLOAT_EQ(g.bullets.at(0).x, 26.0f) << "40 cells per second for half a second";
  // The clock still records the real time, so the next step measures from here and not from the
  // capped time.
  EXPECT_EQ(g.last_step, kT0 + 10s);

  advance_game(g, Snapshot{}, kT0);  // the clock went backwards
  // The backward step counts as no time at all: energy and the bullet stay where they were.
  EXPECT_FLOAT_EQ(g.energy, 2.0f);
  EXPECT_FLOAT_EQ(g.bullets.at(0).x, 26.0f);
}

TEST(Game, SnapshotSetsSpeedSpawnRateAndRegen) {
  Snapshot snap;
  snap.sys_cpus = 4;
  snap.aggregates.cpu = 200;  // half the machine
  snap.aggregates.busy = 20;
  // Only the last eight rates count, so the two huge leading values stay out of the mean.
  snap.history.tokens_rate = {1e9, 1e9, 900, 900, 900, 900, 900, 900, 900, 900};
  GameState g = fresh();
  advance_game(g, snap, kT0);
  // cpu 200 on 4 CPUs is half the machine, so the target speed is 4 + 32 × 0.5 = 20; one step
  // moves three tenths of the way there from 4.
  EXPECT_FLOAT_EQ(g.speed, 4 + (20 - 4) * 0.3f);
  // busy 20 is past the top, so the spawn rate aims at its ceiling of 6.
  EXPECT_FLOAT_EQ(g.spawn_rate, 1 + (6 - 1) * 0.3f);
  EXPECT_FLOAT_EQ(g.regen, 4 + (6 - 4) * 0.3f) << "mean of the last eight values";

  snap.aggregates.cpu = 1e6;
  snap.aggregates.busy = 0;
  snap.history.tokens_rate = {std::nan("")};
  g = fresh();
  advance_game(g, snap, kT0);
  // cpu far beyond the machine caps the load at one, for a target speed of 4 + 32 = 36.
  EXPECT_FLOAT_EQ(g.speed, 4 + (36 - 4) * 0.3f);
  // With no busy agents the spawn rate stays at its floor of 1.
  EXPECT_FLOAT_EQ(g.spawn_rate, 1.0f);
  EXPECT_FLOAT_EQ(g.regen, 4.0f) << "a rate that is not a number counts as 0";
}

TEST(Game, WithNothingAheadTheShipFliesTheSinePath) {
  GameState g = fresh();
  const int expected_targets[] = {7, 7, 7, 8, 8, 9, 9, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11,
                                  11, 11, 11, 11, 11, 10, 10, 10, 9, 9, 8, 8, 8, 7, 7, 6, 6};
  int row = 7;
  for (int target : expected_targets) {
    // Steps at kT0 add no time; the tick still advances and drives the path.
    advance_game(g, Snapshot{}, kT0);
    // The ship moves at most one row per tick toward the target, so the expected row trails it: at
    // the first 8 the ship goes from 7 to 8.
    row += target > row ? 1 : target < row ? -1 : 0;
    EXPECT_EQ(g.target_row, target) << "tick " << g.tick;
    EXPECT_EQ(g.player_row, row) << "tick " << g.tick;
  }
  // Fourteen more ticks reach the bottom of the path: 7 − 14/3 ≈ 2.3, shown as row 2.
  for (int i = 0; i < 14; ++i) advance_game(g, Snapshot{}, kT0);
  EXPECT_EQ(g.target_row, 2) << "down to the middle less a third of the height";
}

TEST(Game, AutopilotLeavesTheCrowdedRow) {
  GameState g = fresh();
  g.enemies = {{10, 7, 1, EnemyKind::Dangerous}, {12, 6, 1, EnemyKind::Normal}};
  // One step both picks the target row and moves the ship toward it.
  advance_game(g, Snapshot{}, kT0);
  // Rows 6 to 8 lie in the dangerous enemy's reach, row 5 in the other's: row 9 is the
  // cheapest safe row.
  EXPECT_EQ(g.target_row, 9);
  EXPECT_EQ(g.player_row, 8) << "one row per step";
}

TEST(Game, SweptBulletsHitWhatTheyPassed) {
  struct Case {
    const char* name;
    std::vector<Enemy> enemies;
    size_t bullets_left;
    std::vector<Enemy> enemies_left;
  };
  // The bullet sweeps 18 → 22 in this step; an enemy counts within half a cell of that.
  const Case cases[] = {
      {"passed between steps", {{20, 7, 1}}, 0, {}},
      {"edge of the span", {{22.5f, 7, 1}}, 0, {}},
      {"just outside", {{22.6f, 7, 1}}, 1, {{22.6f, 7, 1}}},
      {"behind the start", {{17.5f, 7, 1}}, 0, {}},
      {"other row", {{20, 8, 1}}, 1, {{20, 8, 1}}},
      {"tough takes two", {{20, 7, 2, EnemyKind::Tough}}, 0, {{20, 7, 1, EnemyKind::Tough}}},
      {"first in list order", {{21, 7, 1}, {19, 7, 1}}, 0, {{19, 7, 1}}},
  };
  // In the last case the enemy at 21 is hit, though the one at 19 lies earlier on the path: list
  // order decides, and the bullet is then spent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameState g = fresh();
    g.speed = 0;  // no scrolling: positions stay put
    g.enemies = c.enemies;
    g.bullets = {{18, 18, 7}};
    // 100 ms at 40 cells per second gives the four cells of the sweep.
    advance_game(g, Snapshot{}, kT0 + 100ms);
    // A spawn, if any, appears at the right edge.
    std::erase_if(g.enemies, [](const Enemy& e) { return e.x == 59; });
    EXPECT_EQ(g.bullets.size(), c.bullets_left);
    EXPECT_EQ(g.enemies, c.enemies_left);
    // A kill is any case whose enemy list shrinks; the tough enemy only loses a point, so it
    // scores nothing.
    const bool killed = c.enemies.size() > c.enemies_left.size();
    // Each kill scores 5 and leaves one ✦ particle with life 4.
    EXPECT_EQ(g.score, killed ? 5u : 0u);
    EXPECT_EQ(std::count_if(g.particles.begin(), g.particles.end(),
                            [](const Particle& p) { return p.glyph == U'✦' && p.life == 4; }),
              killed ? 1 : 0);
  }
}

TEST(Game, ADestroyedEnemyDoesNotTakeASecondBullet) {
  GameState g = fresh();
  g.speed = 0;
  g.enemies = {{20, 7, 1}};
  // Both bullets sweep over x 20; the first kills the enemy, and the second finds nothing there
  // and flies on from 19 to 23.
  g.bullets = {{18, 18, 7}, {19, 19, 7}};
  advance_game(g, Snapshot{}, kT0 + 100ms);
  ASSERT_EQ(g.bullets.size(), 1u);
  EXPECT_FLOAT_EQ(g.bullets[0].x, 23.0f);
}

TEST(Game, BulletsWearTheBossDown) {
  GameState g = fresh();
  g.speed = 0;
  // A boss at x 30 and y 7 with 2 hit points; the 50 ms step carries the bullet from 29 to 31,
  // across the boss.
  g.boss = Boss{true, 30, 7, 2, 0};
  g.bullets = {{29, 29, 8}};  // one row off the boss's centre still hits
  advance_game(g, Snapshot{}, kT0 + 50ms);
  EXPECT_TRUE(g.bullets.empty());
  // This single hit takes the boss from 2 hit points to inactive, worth 50 points.
  EXPECT_FALSE(g.boss.active);
  EXPECT_EQ(g.score, 50u);
  EXPECT_EQ(std::count_if(g.particles.begin(), g.particles.end(),
                          [](const Particle& p) { return p.glyph == U'✺' && p.life == 8; }),
            14);
  for (const Particle& p : g.particles)
    if (p.glyph == U'✺') {
      // The burst of 14 ✺ particles, each with life 8, lies within three columns and two rows of
      // the boss's centre.
      EXPECT_TRUE(p.x >= 27 && p.x <= 33 && p.y >= 5 && p.y <= 9) << p.x << "," << p.y;
    }
}

TEST(Game, FireAndBombNeedTheirEnergy) {
  struct Case {
    char32_t k;
    float energy;
    float energy_after;
    size_t bullets, enemies;
  } cases[] = {
      {U' ', 9.9f, 9.9f, 0, 2},  {U' ', 10.0f, 0.0f, 1, 2},
      {U'b', 59.0f, 59.0f, 0, 2}, {U'b', 60.0f, 0.0f, 0, 0},
  };
  // Firing needs 10 energy and bombing 60; with less, nothing changes, and at exactly the cost the
  // whole cost is taken, so 10 and 60 both leave 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.k)) + " " + std::to_string(c.energy));
    GameState g = fresh();
    g.player_row = 4;
    g.energy = c.energy;
    g.enemies = {{30, 2, 1}, {40.4f, 9, 2, EnemyKind::Tough}};
    g.boss = Boss{true, 50, 7, 40, 6};
    // Every case keeps the game open, even when there is too little energy to act.
    EXPECT_EQ(game_key(g, key(c.k), kT0), GameKeyOutcome::Keep);
    EXPECT_FLOAT_EQ(g.energy, c.energy_after);
    EXPECT_EQ(g.bullets.size(), c.bullets);
    if (c.bullets) {
      // The bullet starts at x 6 on the ship's row 4.
      EXPECT_EQ(g.bullets[0], (Bullet{6, 6, 4}));
    }
    EXPECT_EQ(g.enemies.size(), c.enemies);
    // A bomb clears both enemies, takes the boss from 40 to 20 hit points, scores 10 and leaves a
    // ✺ of life 6 at each enemy, with the one at 40.4 marked at 40.
    if (c.enemies == 0) {
      EXPECT_EQ(g.score, 10u);
      EXPECT_EQ(g.boss.hp, 20);
      EXPECT_EQ(g.particles, (std::vector<Particle>{{U'✺', GameRole::Waiting, 30, 2, 6},
                                                    {U'✺', GameRole::Waiting, 40, 9, 6}}));
    }
  }
}

TEST(Game, ThreeEnemiesOnTheShipCostOneShield) {
  GameState g = fresh();
  g.shields = 2;
  g.score = 17;
  // Three enemies share row 7 near x 4, where they meet the ship; the one on row 6 misses it.
  g.enemies = {{4, 7, 1}, {4.2f, 7, 1}, {3.6f, 7, 2, EnemyKind::Tough}, {4, 6, 1}};
  advance_game(g, Snapshot{}, kT0);
  // The three hits in one step cost a single shield, not three.
  EXPECT_EQ(g.shields, 1);
  // Colliding enemies are removed whatever their hit points, the tough one with 2 included.
  EXPECT_EQ(g.enemies, (std::vector<Enemy>{{4, 6, 1}}));
  // Five * particles, each with life 6, scatter within two cells of x 4 and one row of row 7.
  EXPECT_EQ(g.particles.size(), 5u);
  for (const Particle& p : g.particles) {
    EXPECT_EQ(p.glyph, U'*');
    EXPECT_EQ(p.life, 6);
    EXPECT_TRUE(p.x >= 2 && p.x <= 6 && p.y >= 6 && p.y <= 8) << p.x << "," << p.y;
  }
  EXPECT_FALSE(g.over);

  // One more hit at one shield ends the game and records the score of 17 as the best.
  g.enemies = {{4, 7, 1}};
  advance_game(g, Snapshot{}, kT0);
  EXPECT_EQ(g.shields, 0);
  EXPECT_TRUE(g.over);
  EXPECT_EQ(g.best, 17u);
  // A copy to compare the tick against once the finished game is stepped.
  const GameState frozen = g;
  EXPECT_FALSE(advance_game(g, Snapshot{}, kT0 + 1s)) << "a game that is over stands still";
  EXPECT_EQ(g.tick, frozen.tick);
}

TEST(Game, KeysInEachState) {
  GameState g = fresh();
  EXPECT_EQ(game_key(g, key(U'Z'), kT0), GameKeyOutcome::Keep);
  EXPECT_TRUE(g.zoom);
  EXPECT_EQ(game_key(g, esc(), kT0), GameKeyOutcome::Keep) << "Esc first unzooms";
  EXPECT_FALSE(g.zoom);
  // With zoom already off, Esc asks for the game to be removed; ` asks for the same.
  EXPECT_EQ(game_key(g, esc(), kT0), GameKeyOutcome::Remove);
  EXPECT_EQ(game_key(g, key(U'`'), kT0), GameKeyOutcome::Remove);

  // Over: Space, Z and b restart and keep the best score, the tick, speed and zoom.
  for (char32_t k : {U' ', U'Z', U'b'}) {
    GameState o = fresh();
    // A height of 10 makes the restart row 5, unlike the start game's 7.
    o.height = 10;
    o.zoom = true;
    o.over = true;
    o.shields = 0;
    o.score = o.best = 40;
    o.tick = 99;
    o.energy = 3;
    o.enemies = {{9, 1, 1}};
    o.bullets = {{9, 9, 1}};
    o.particles = {{U'*', GameRole::Waiting, 1, 1, 3}};
    o.boss.active = true;
    o.scroll = 0.5f;
    EXPECT_EQ(game_key(o, key(k), kT0 + 7s), GameKeyOutcome::Keep);
    EXPECT_FALSE(o.over);
    EXPECT_TRUE(o.enemies.empty() && o.bullets.empty() && o.particles.empty());
    EXPECT_EQ(o.score, 0u);
    EXPECT_EQ(o.best, 40u);
    EXPECT_EQ(o.tick, 99u);
    EXPECT_TRUE(o.zoom);
    EXPECT_FALSE(o.boss.active);
    EXPECT_EQ(o.shields, 3);
    EXPECT_EQ(std::make_pair(o.player_row, o.target_row), std::make_pair(5, 5));
    EXPECT_EQ(o.energy, 50.0f);
    EXPECT_EQ(o.scroll, 0.0f);
    // The restart takes the key's time as its last step, so the next step measures from the
    // restart.
    EXPECT_EQ(o.last_step, kT0 + 7s);
  }
  GameState o = fresh();
  o.over = o.zoom = true;
  EXPECT_EQ(game_key(o, esc(), kT0), GameKeyOutcome::Remove) << "Esc leaves a finished game";

  // Disabled: no firing or bombing, but zoom and leave still work.
  GameState d = fresh();
  d.disabled = true;
  d.energy = 100;
  game_key(d, key(U' '), kT0);
  game_key(d, key(U'b'), kT0);
  EXPECT_EQ(d.energy, 100.0f);
  EXPECT_TRUE(d.bullets.empty());
  game_key(d, key(U'Z'), kT0);
  EXPECT_TRUE(d.zoom);
  // A disabled game does not step: advance_game reports false and last_step stays at kT0.
  EXPECT_FALSE(advance_game(d, Snapshot{}, kT0 + 1s));
  EXPECT_EQ(d.last_step, kT0);
}

TEST(Game, ThreeSlowStepsInARowDisableTheGame) {
  GameState g = fresh();
  // The budget is 5 ms; any step over it counts as slow.
  charge_step_time(g, 6ms);
  charge_step_time(g, 6ms);
  charge_step_time(g, 5ms);  // exactly the budget is not over it
  // A step at the budget resets the run of slow steps to zero.
  EXPECT_EQ(g.slow_steps, 0);
  charge_step_time(g, 6ms);
  charge_step_time(g, 6ms);
  EXPECT_FALSE(g.disabled);
  // 5001 µs is just over the budget and makes the third slow step in a row.
  charge_step_time(g, 5001us);
  EXPECT_TRUE(g.disabled);
}

TEST(Game, ShrinkingFieldPullsEverythingIn) {
  GameState g = fresh();
  g.player_row = g.target_row = 13;
  g.enemies = {{59, 13, 1}};
  g.bullets = {{10, 10, 13}};
  g.boss = Boss{true, 59, 12, 40, 0};
  // The field shrinks from 60 by 14 to 40 by 8 before the step.
  g.width = 40;
  g.height = 8;
  advance_game(g, Snapshot{}, kT0);
  // Rows clamp to the last row, 7, and x clamps to the last column, 39.
  EXPECT_EQ(g.enemies.at(0).row, 7);
  EXPECT_FLOAT_EQ(g.enemies.at(0).x, 39);
  EXPECT_EQ(g.bullets.at(0).row, 7);
  EXPECT_FLOAT_EQ(g.boss.x, 39);
  // The boss's centre stops at 6, one row above the bottom row.
  EXPECT_FLOAT_EQ(g.boss.y, 6);
  EXPECT_LE(g.player_row, 7);
}

// Every role its own colour, so a cell's colour names its role.
const GamePalette kColors{tk::Color::rgb(1, 0, 0), tk::Color::rgb(2, 0, 0), tk::Color::rgb(3, 0, 0),
                          tk::Color::rgb(4, 0, 0), tk::Color::rgb(5, 0, 0), tk::Color::rgb(6, 0, 0),
                          tk::Color::rgb(7, 0, 0)};
// Each letter in the looks grids below stands for one style: '.' is the default, 'H' is bold
// heading, and every other letter is a single palette colour.
const std::vector<std::pair<char, Look>> kLegend = {
    {'.', Look{}},
    {'A', Look{kColors.accent}},
    {'H', Look{kColors.heading, tk::kReset, tk::kBold}},
    {'h', Look{kColors.heading}},
    {'m', Look{kColors.muted}},
    {'b', Look{kColors.busy}},
    {'a', Look{kColors.active}},
    {'w', Look{kColors.waiting}},
    {'d', Look{kColors.done}},
};

TEST(GameDraw, FieldLayersAndStatusRowCellByCell) {
  GameState g = fresh();
  g.score = 7;
  g.best = 12;
  g.shields = 2;
  g.energy = 75;
  g.player_row = 3;
  // The particle at x 99 lies beyond the field and is not drawn.
  g.particles = {{U'✦', GameRole::Busy, 10, 1, 4}, {U'*', GameRole::Waiting, 6, 6, 2},
                 {U'*', GameRole::Waiting, 99, 1, 2}};
  // Enemy x values round to the nearest cell, 12.4 to 12 and 14.6 to 15; the one at −1.6 lies left
  // of the field and is not drawn.
  g.enemies = {{12.4f, 1, 1, EnemyKind::Normal},
               {14.6f, 5, 2, EnemyKind::Tough},
               {20, 0, 1, EnemyKind::Dangerous},
               {-1.6f, 2, 1, EnemyKind::Normal}};
  // The boss's 3 by 3 block is centred on x 26 and row 3, with 3.4 rounded to 3.
  g.boss = Boss{true, 26, 3.4f, 30, 6};
  // The bullet draws as a trail from 7.4 to 9.6, rounded to field columns 7 to 10.
  g.bullets = {{9.6f, 7.4f, 3}};
  tk::Buffer buf(tk::Rect{0, 0, 40, 10});
  // The field is the inside of the border less the status row: 40 − 2 by 10 − 3.
  EXPECT_EQ(draw_game(buf, buf.area(), g, kColors), (tk::Size{38, 7}));
  const std::vector<std::string> text = {
      "╭ korvo:dodge — score 7  high 12  ♥2 ──╮",
      "│·                  ·!                 │",
      "│ ·        ✦ •       ·                 │",
      "│ ·                  ·    ▒▒▒          │",
      "│  ·>=> ────          ·   ▒◆▒          │",
      "│  ·                  ·   ▒▒▒          │",
      "│  ·            ▓     ·                │",
      "│   ·  *               ·               │",
      "│ energy █████████░░░  75/100  SPC fire│",
      "╰──────────────────────────────────────╯",
  };
  // Field positions shift one column for the border, so field x 10 is column 11; the bar is
  // busy-coloured at 75, and the SPC hint is bold heading.
  const std::vector<std::string> looks = {
      "AHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHAAA",
      "Am..................mw.................A",
      "A.m........b.h.......m.................A",
      "A.m..................m....ddd..........A",
      "A..maaa.bbbb..........m...ddd..........A",
      "A..m..................m...ddd..........A",
      "A..m............h.....m................A",
      "A...m..w...............m...............A",
      "AmmmmmmmmbbbbbbbbbbbbmmmmmmmmmmHHHmmmmmA",
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
  };
  EXPECT_EQ(tk::test::rows_of(buf), text);
  EXPECT_EQ(tk::test::looks_of(buf, kLegend), looks);
}

TEST(GameDraw, TitlesNoticesAndTheSizeMessage) {
  struct Case {
    const char* name;
    uint16_t w, h;
    bool over, disabled;
    std::vector<std::string> rows;  // from the top, as far as given
    bool field;
  };
  // The minimum is checked on the inside of the border, 30 by 6, while the field returned is one
  // row shorter, since the status row sits below it.
  const Case cases[] = {
      {"over",
       44,
       10,
       true,
       false,
       {"╭ korvo:dodge — GAME OVER · score 9 · any k╮"},
       true},
      {"disabled, wrapped in a narrow panel",
       40,
       8,
       false,
       true,
       {"╭ korvo:dodge — disabled (frame budget ╮",
        "│  Self-disabled to keep korvo         │",
        "│responsive.                           │",
        "│  Press ` to restore the sessions     │",
        "│panel.                                │"},
       false},
      {"29 columns inside",
       31,
       10,
       false,
       false,
       {"╭ korvo:dodge — score 9  high ╮", "│  game needs ≥30×6 cells     │",
        "│(have 29×8).                 │", "│                             │"},
       false},
      {"5 rows inside", 60, 7, false, false, {"", "│  game needs ≥30×6 cells (have 58×5)."}, false},
      {"30×6 inside is enough", 32, 8, false, false, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameState g = fresh();
    g.score = 9;
    g.player_row = 2;
    g.over = c.over;
    g.disabled = c.disabled;
    tk::Buffer buf(tk::Rect{0, 0, c.w, c.h});
    const auto field = draw_game(buf, buf.area(), g, kColors);
    EXPECT_EQ(field.has_value(), c.field);
    if (field) {
      EXPECT_EQ(*field, (tk::Size{static_cast<uint16_t>(c.w - 2), static_cast<uint16_t>(c.h - 3)}));
    }
    const auto rows = tk::test::rows_of(buf);
    // Rows given as empty strings are skipped, so a case can check a later row on its own.
    for (size_t i = 0; i < c.rows.size(); ++i)
      if (!c.rows[i].empty()) {
        EXPECT_EQ(rows[i].substr(0, c.rows[i].size()), c.rows[i]) << i;
      }
    std::string all;
    for (const auto& r : rows) all += r;
    EXPECT_EQ(all.find(">=>") != std::string::npos, c.field) << "the ship only on a field";
    EXPECT_EQ(all.find(" energy ") != std::string::npos, c.field);
    // In the over case the title is cut at "any k", so the full notice has to appear elsewhere on
    // the screen.
    EXPECT_EQ(all.find("GAME OVER · score 9 · press any key") != std::string::npos, c.over);
  }
}

TEST(GameDraw, EnergyBarColourAndFigure) {
  struct Case {
    float energy;
    const char* status;
    char bar;
  } cases[] = {
      {100, " energy ██████████ 100/100  ", 'b'}, {60, " energy ██████░░░░  60/100  ", 'b'},
      {59.9f, " energy ██████░░░░  60/100  ", 'a'}, {10, " energy █░░░░░░░░░  10/100  ", 'a'},
      {9.9f, " energy █░░░░░░░░░  10/100  ", 'w'},  {2.5f, " energy ░░░░░░░░░░   2/100  ", 'w'},
      {3.5f, " energy ░░░░░░░░░░   4/100  ", 'w'},  {0, " energy ░░░░░░░░░░   0/100  ", 'w'},
  };
  // Bar cells round to the nearest tenth, so 59.9 fills 6; the colour goes by the exact value:
  // busy from 60, active from 10, waiting below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.energy);
    GameState g = fresh();
    g.energy = c.energy;
    tk::Buffer buf(tk::Rect{0, 0, 32, 9});  // ten bar cells; the key hints are cut
    draw_game(buf, buf.area(), g, kColors);
    // Row 7 is the status row of a 9-row panel; the figure rounds halves to even, 2.5 to 2 and 3.5
    // to 4.
    EXPECT_EQ(tk::test::rows_of(buf)[7], std::string("│") + c.status + "SP│");
    // Column 9 is the first bar cell, after the border and " energy ".
    EXPECT_EQ(tk::test::looks_of(buf, kLegend)[7][9], c.bar);
  }
  GameState g = fresh();
  g.zoom = true;
  tk::Buffer buf(tk::Rect{0, 0, 90, 9});  // 29 bar cells
  draw_game(buf, buf.area(), g, kColors);
  std::string bar;
  for (int i = 0; i < 29; ++i) bar += i < 15 ? "█" : "░";  // 14.5 rounds up
  // With room to spare the key hints appear in full, and the rest of the row is padded with
  // spaces.
  EXPECT_EQ(tk::test::rows_of(buf)[7],
            "│ energy " + bar + "  50/100  SPC fire  b bomb  Z window` exit" +
                std::string(88 - 8 - 29 - 42, ' ') + "│");
}

}  // namespace
}  // namespace korvo
