// What the screen may tell the collector thread; the screen needs this and the snapshot
// type only, never the collector itself.
#pragma once

#include <cstdint>

namespace korvo {

// One byte sent by the UI to the collector thread.
enum class CollectorCommand : uint8_t { Resume = 0, Pause = 1, RefreshNow = 2, Stop = 4 };

}  // namespace korvo
