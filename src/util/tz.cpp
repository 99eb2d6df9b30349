// Zone files are TZif: a version 1 block with 32-bit times, then (version 2 on) the same
// tables with 64-bit times, which are the ones read here. Debian ships them with every
// transition up to 2037 written out, so the rule text at their end is not interpreted.
#include "util/tz.hpp"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "util/fs.hpp"

namespace korvo {
namespace {

// Accepts 1 to 64 characters drawn only from letters, digits, '/', '_', '-' and '+', with no
// leading '/', so the joined path cannot leave the zone directory.
bool zone_name_ok(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '/' || name.find("..") != name.npos)
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '_' || c == '-' || c == '+';
  });
}

// Reads n bytes as a big-endian number; with n == 4 the value is sign-extended through int32_t, so
// FF FF FF FF gives -1, as TZif's signed 32-bit fields need.
int64_t be(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  if (n == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
  return static_cast<int64_t>(v);
}

}  // namespace

// Years are counted from March so the leap day falls last; 2000-03-01 gives era 5, yoe 0, doy 0,
// so 5 * 146097 - 719468 = 11017.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of days_from_civil on the same March-based eras: z = 0 gives era 4, doe 135080, yoe 369,
// doy 306, mp 10, hence month 1, day 1, year 1969 + 1 = 1970.
CivilDate civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

std::optional<TimeZone> TimeZone::named(std::string_view name) {
  if (!zone_name_ok(name)) return std::nullopt;
  const char* dir = std::getenv("TZDIR");
  std::string path = (dir && *dir) ? dir : "/usr/share/zoneinfo";
  path += '/';
  path += name;
  const std::string data = read_prefix(path, 1u << 20);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  // Each of the six counts must lie in [0, 100000), which keeps the size sums below small; a short
  // or empty read fails the 44-byte check.
  auto header = [&](size_t at, int64_t counts[6]) {
    if (at + 44 > n || data.compare(at, 4, "TZif") != 0) return false;
    for (int i = 0; i < 6; ++i) counts[i] = be(p + at + 20 + 4 * i, 4);
    return std::all_of(counts, counts + 6, [](int64_t c) { return c >= 0 && c < 100000; });
  };
  int64_t c[6];  // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
  if (!header(0, c)) return std::nullopt;
  size_t at = 44;
  int width = 4;
  // From version '2' on, the whole 32-bit block is skipped (5 bytes per transition, 6 per type,
  // the abbreviation bytes, 8 per leap record, one per indicator) and the 64-bit block's own
  // header is read.
  if (data[4] >= '2') {
    at += c[3] * 5 + c[4] * 6 + c[5] + c[2] * 8 + c[1] + c[0];
    if (!header(at, c)) return std::nullopt;
    at += 44;
    width = 8;
  }
  const size_t timecnt = static_cast<size_t>(c[3]), typecnt = static_cast<size_t>(c[4]);
  if (typecnt == 0 || at + timecnt * (width + 1) + typecnt * 6 > n) return std::nullopt;
  TimeZone z;
  std::vector<int32_t> type_offsets(typecnt);
  const size_t types_at = at + timecnt * (width + 1);
  for (size_t i = 0; i < typecnt; ++i)
    type_offsets[i] = static_cast<int32_t>(be(p + types_at + i * 6, 4));
  // Type 0 applies before the first transition; only each type record's first 4 bytes, the UT
  // offset, are used.
  z.initial_ = type_offsets[0];
  for (size_t i = 0; i < timecnt; ++i) {
    const size_t idx = p[at + timecnt * width + i];
    if (idx >= typecnt) return std::nullopt;
    z.transitions_.push_back(be(p + at + i * width, width));
    z.offsets_.push_back(type_offsets[idx]);
  }
  return z;
}

TimeZone TimeZone::local() {
  TimeZone z;
  z.is_local_ = true;
  return z;
}

int32_t TimeZone::offset_at(int64_t utc_s) const {
  if (is_local_) {
    time_t t = static_cast<time_t>(utc_s);
    struct tm tm {};
    if (!localtime_r(&t, &tm)) return 0;
    return static_cast<int32_t>(tm.tm_gmtoff);
  }
  // Relies on transitions_ ascending as stored; a transition at exactly utc_s is in force, so with
  // {100, 200} utc_s 100 picks offsets_[0] and 50 gives initial_.
  auto it = std::upper_bound(transitions_.begin(), transitions_.end(), utc_s);
  if (it == transitions_.begin()) return initial_;
  return offsets_[static_cast<size_t>(it - transitions_.begin()) - 1];
}

int64_t TimeZone::to_utc(int64_t local_s) const {
  // The offset before a change is tried first, then the one after it.
  const int32_t before = offset_at(local_s - 86400), after = offset_at(local_s + 86400);
  // For a change from 3600 to 7200 at instant T, wall time T+5400 fits neither offset, so the
  // fallthrough gives T+1800; a repeated wall time fits both and `before` yields the earlier
  // instant.
  for (int32_t off : {before, after})
    if (offset_at(local_s - off) == off) return local_s - off;
  return local_s - before;
}

}  // namespace korvo
