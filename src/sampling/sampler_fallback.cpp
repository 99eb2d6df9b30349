// The system-information fallback: built on every platform (and exercised by the tests on
// Linux by setting `use_library_backend`), so it cannot rot unseen.
#include "sampling/sampler_fallback.hpp"

#include <sys/utsname.h>

namespace korvo {

std::string platform_name() {
  utsname u{};
  if (uname(&u) != 0) return "unknown";
  std::string name = u.sysname;
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name.empty() ? "unknown" : name;
}

SampleResult sample_library_backend(uint64_t now_ms) {
  SampleResult r;
  r.totals.now = now_ms;
  r.totals.platform = platform_name();
  r.totals.note = std::string(kBackendNotInitialised);
  r.backend_unavailable = true;
  return r;
}

Snapshot fallback_snapshot(const SystemTotals& totals) {
  Snapshot s;
  s.now = totals.now;
  s.platform = totals.platform;
  s.note = totals.note;
  return s;
}

}  // namespace korvo
