// The "korvo-collector" thread of the interactive mode: passes on a timer and on request,
// each snapshot sent whole to the screen.
#include "collect/thread.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "util/interval.hpp"
#include "util/saturating.hpp"

namespace korvo {

namespace {

void collector_loop(CollectorState state, uint64_t interval_ms, Sender<Snapshot> snapshots,
                    Receiver<CollectorCommand> commands,
                    std::function<void(Snapshot&)> after_pass) {
  pthread_setname_np(pthread_self(), "korvo-collector");
  using Clock = std::chrono::steady_clock;
  // Waits are cut into slices so a huge interval never overflows the clock arithmetic.
  constexpr uint64_t kSliceMs = 3'600'000;
  bool collect_now = true;
  bool paused = false;
  for (;;) {
    if (collect_now) {
      collect_now = false;
      Snapshot s = collect(state);
      if (after_pass) after_pass(s);
      if (!snapshots.send(std::move(s))) return;
    }
    const auto started = Clock::now();
    CollectorCommand cmd{};
    RecvStatus got = RecvStatus::timeout;
    for (;;) {
      uint64_t slice = kSliceMs;
      if (!paused) {
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        uint64_t remaining = sat_sub(interval_ms, static_cast<uint64_t>(std::max<int64_t>(0, waited.count())));
        if (remaining == 0) break;
        slice = std::min(slice, remaining);
      }
      got = commands.recv_timeout(cmd, std::chrono::milliseconds(slice));
      if (got != RecvStatus::timeout) break;
    }
    if (got == RecvStatus::disconnected) return;
    if (got != RecvStatus::ok) {
      collect_now = true;  // the interval has passed
      continue;
    }
    switch (cmd) {
      case CollectorCommand::RefreshNow: collect_now = true; break;
      case CollectorCommand::Pause: collect_now = false; paused = true; break;
      case CollectorCommand::Resume: collect_now = true; paused = false; break;
      case CollectorCommand::Stop: return;
    }
  }
}

}  // namespace

std::jthread start_collector_thread(CollectorState state, uint64_t interval_ms,
                                    Sender<Snapshot> snapshots,
                                    Receiver<CollectorCommand> commands,
                                    std::function<void(Snapshot&)> after_pass) {
  // The interval floor holds here too: with no wait between passes the loop would never
  // read a command, so Stop and Pause would go unheard.
  interval_ms = std::max(interval_ms, korvo::interval_ms(kMinIntervalSecs));
  try {
    return std::jthread(collector_loop, std::move(state), interval_ms, std::move(snapshots),
                        std::move(commands), std::move(after_pass));
  } catch (const std::system_error&) {
    std::throw_with_nested(std::runtime_error("spawn korvo-collector thread"));
  }
}

}  // namespace korvo
