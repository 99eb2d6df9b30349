// Time zones by IANA name, read from the system's zone files, and the machine's own zone,
// without touching the process environment (so any thread may use them).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace korvo {

class TimeZone {
 public:
  // The zone of that name under /usr/share/zoneinfo ($TZDIR when set); nothing when the
  // name is not a zone name or its file cannot be read.
  static std::optional<TimeZone> named(std::string_view name);
  // The machine's zone, as the C library sees it.
  static TimeZone local();

  // Seconds east of UTC in force at `utc_s` (seconds since the epoch).
  int32_t offset_at(int64_t utc_s) const;
  // The instant of a wall-clock time of this zone given as seconds since the epoch as if it
  // were UTC. A time skipped by a change of offset is taken with the offset before it.
  int64_t to_utc(int64_t local_s) const;

 private:
  bool is_local_ = false;
  std::vector<int64_t> transitions_;
  std::vector<int32_t> offsets_;  // the offset in force from each transition on
  int32_t initial_ = 0;           // before the first transition
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
struct CivilDate {
  int64_t y;
  unsigned m, d;
};
CivilDate civil_from_days(int64_t days);

}  // namespace korvo
