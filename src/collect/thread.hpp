// The collector thread of the interactive mode.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

#include "collect/collector.hpp"
#include "collect/command.hpp"
#include "model/agent.hpp"
#include "util/channel.hpp"

namespace korvo {

// Starts the "korvo-collector" thread: a pass at once, then one per interval (raised to at
// least 100 ms, like effective_interval); commands pause, resume, force a pass or stop it.
// The thread also ends when the command channel is disconnected or a snapshot can no
// longer be sent. Throws std::runtime_error
// "spawn korvo-collector thread" (with the system error nested) when it cannot start.
// The interactive run detaches the returned thread; tests stop it and let it join.
// `after_pass`, when given, sees each snapshot on the collector thread before it is sent (the
// Prometheus file is written there, off the screen's thread) and may set its note.
std::jthread start_collector_thread(CollectorState state, uint64_t interval_ms,
                                    Sender<Snapshot> snapshots,
                                    Receiver<CollectorCommand> commands,
                                    std::function<void(Snapshot&)> after_pass = {});

}  // namespace korvo
