// Cost of the mini-game on the UI thread: one step plus one draw of a 60×20 field holding
// 200 enemies, 50 bullets and 100 particles, against the 5 ms a step may take before the
// game switches itself off. Every iteration starts again from the same crowded field (a
// copy into lists that already have their room); that reset is measured on its own as the
// baseline. Allocations are counted with a replaced operator new once the lists are warm.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "game/draw.hpp"
#include "game/game.hpp"

namespace {

std::atomic<uint64_t> g_allocs{0};

}  // namespace

// GCC sees free() meet a pointer from operator new once these are inlined; here both ends
// are malloc and free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace korvo;
using namespace std::chrono_literals;

constexpr uint16_t kFieldW = 60, kFieldH = 20;
// The block's borders and the status row around the field.
constexpr tk::Rect kArea{0, 0, kFieldW + 2, kFieldH + 3};
const GameClock::time_point kT0 = GameClock::time_point(1000s);

const GamePalette kColors{tk::Color::rgb(125, 150, 165), tk::Color::rgb(225, 222, 215),
                          tk::Color::rgb(165, 170, 178), tk::Color::rgb(120, 215, 150),
                          tk::Color::rgb(195, 210, 130), tk::Color::rgb(225, 175, 110),
                          tk::Color::rgb(200, 175, 215)};

GameState crowded() {
  GameState g = start_game(kT0, 0x5EED);
  g.width = kFieldW;
  g.height = kFieldH;
  g.player_row = g.target_row = 10;
  g.energy = 80;
  uint64_t rng = 42;
  for (int i = 0; i < 200; ++i) {
    const float x = 6.0f + static_cast<float>(game_draw(rng) % 5300) / 100.0f;
    const int32_t row = static_cast<int32_t>(game_draw(rng) % kFieldH);
    g.enemies.push_back({x, row, 1 + static_cast<int32_t>(i % 3 == 0),
                         static_cast<EnemyKind>(i % 3)});
  }
  for (int i = 0; i < 50; ++i) {
    const float x = 6.0f + static_cast<float>(i);
    g.bullets.push_back({x, x - 2.0f, static_cast<int32_t>(i % kFieldH)});
  }
  for (int i = 0; i < 100; ++i)
    g.particles.push_back({i % 2 ? U'✦' : U'*', GameRole::Waiting, i % kFieldW, i % kFieldH,
                           static_cast<uint8_t>(2 + i % 6)});
  g.boss = Boss{true, 50, 9, 40, 6};
  return g;
}

Snapshot busy_snapshot() {
  Snapshot s;
  s.sys_cpus = 8;
  s.aggregates.cpu = 240;
  s.aggregates.busy = 5;
  s.aggregates.subagents = 3;
  s.aggregates.cost_usd = 1.23;
  s.history.tokens_rate = {1200, 900, 3000, 1500, 800, 2200, 1000, 1900, 2500, 600};
  s.agents.resize(10);
  for (size_t i = 0; i < s.agents.size(); i += 3) s.agents[i].dangerous = true;
  return s;
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

enum class Part { Reset, Step, Draw, StepAndDraw };

void run(benchmark::State& st, Part part) {
  const GameState base = crowded();
  const Snapshot snap = busy_snapshot();
  GameState g = base;
  tk::Buffer buf(kArea);
  auto once = [&] {
    g = base;  // copies into lists that already have their room
    if (part == Part::Step || part == Part::StepAndDraw) {
      advance_game(g, snap, kT0 + 50ms);
      charge_step_time(g, 1ms);
    }
    if (part == Part::Draw || part == Part::StepAndDraw) draw_game(buf, kArea, g, kColors);
    benchmark::DoNotOptimize(g.score);
    benchmark::ClobberMemory();
  };
  for (int i = 0; i < 16; ++i) once();  // lists grown to what a step needs

  const uint64_t allocs_before = g_allocs.load();
  const double cpu_before = thread_cpu_seconds();
  for (auto _ : st) once();
  const double cpu = thread_cpu_seconds() - cpu_before;
  const uint64_t allocs = g_allocs.load() - allocs_before;

  const double n = static_cast<double>(st.iterations());
  st.counters["cpu_us"] = cpu / n * 1e6;
  st.counters["budget_share"] = cpu / n / 5e-3;
  st.counters["allocs"] = static_cast<double>(allocs) / n;
  st.counters["enemies_after"] = static_cast<double>(g.enemies.size());
}

void BM_Baseline_ResetOnly(benchmark::State& st) { run(st, Part::Reset); }
void BM_Step(benchmark::State& st) { run(st, Part::Step); }
void BM_Draw(benchmark::State& st) { run(st, Part::Draw); }
void BM_StepAndDraw(benchmark::State& st) { run(st, Part::StepAndDraw); }

BENCHMARK(BM_Baseline_ResetOnly);
BENCHMARK(BM_Step);
BENCHMARK(BM_Draw);
BENCHMARK(BM_StepAndDraw);

}  // namespace

BENCHMARK_MAIN();
