// The backend for systems without /proc. The process table there comes from a
// system-information library; where that library cannot be set up, a pass yields only the
// time, the platform name and a note for the user, and no agents.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/agent.hpp"
#include "sampling/proc_sampler.hpp"

namespace korvo {

inline constexpr std::string_view kBackendNotInitialised =
    "system information backend is not initialised";

// The operating system's name in lower case ("linux", "freebsd", "darwin").
std::string platform_name();

// One pass of the library backend. No such library is built into korvo, so the result is
// always marked unavailable, with the note above.
SampleResult sample_library_backend(uint64_t now_ms);

// The whole snapshot of a pass whose backend is unavailable: `now`, `platform` and `note`,
// every counter 0 and every list empty.
Snapshot fallback_snapshot(const SystemTotals& totals);

}  // namespace korvo
