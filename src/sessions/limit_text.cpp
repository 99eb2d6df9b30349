// Plan limit and login texts of the agents' error records, and the reset times in them.
#include "sessions/limit_text.hpp"

#include <array>
#include <cctype>
#include <string>

#include "sessions/transcript.hpp"
#include "util/tz.hpp"

namespace korvo {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Folds ASCII case only, one byte at a time, so multibyte letters must match exactly; npos when
// the word is longer than the text or absent from `from` on.
size_t find_nocase(std::string_view text, std::string_view word, size_t from = 0) {
  if (word.size() > text.size()) return std::string_view::npos;
  for (size_t i = from; i + word.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < word.size() && lower(text[i + k]) == lower(word[k])) ++k;
    if (k == word.size()) return i;
  }
  return std::string_view::npos;
}

bool has(std::string_view text, std::string_view word) {
  return find_nocase(text, word) != std::string_view::npos;
}

// A small cursor over the reset text.
struct Cursor {
  std::string_view t;
  size_t i = 0;
  void skip_space() {
    while (i < t.size() && (t[i] == ' ' || t[i] == ',' || t[i] == '\t')) ++i;
  }
  // Reads at most `max_digits` digits and stops there: "2025" with 2 gives 20 and leaves the
  // cursor before "25". No digit gives nullopt with the cursor unmoved.
  std::optional<int> number(size_t max_digits) {
    size_t start = i;
    int v = 0;
    while (i < t.size() && i - start < max_digits && t[i] >= '0' && t[i] <= '9') v = v * 10 + (t[i++] - '0');
    if (i == start) return std::nullopt;
    return v;
  }
  bool word(std::string_view w) {
    // Consumes `w` only when it fits in the remaining text and matches it ignoring case.
    if (t.size() - i >= w.size() && find_nocase(t.substr(i, w.size()), w) == 0) {
      i += w.size();
      return true;
    }
    return false;
  }
};

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                       "jul", "aug", "sep", "oct", "nov", "dec"};

// Matches a three-letter prefix and then swallows the remaining letters and one dot, so "October"
// and "Sept." both give their month, numbered 1 to 12.
std::optional<unsigned> month(Cursor& c) {
  for (size_t m = 0; m < kMonths.size(); ++m) {
    if (c.word(kMonths[m])) {
      while (c.i < c.t.size() && std::isalpha(static_cast<unsigned char>(c.t[c.i]))) ++c.i;
      if (c.i < c.t.size() && c.t[c.i] == '.') ++c.i;
      return static_cast<unsigned>(m + 1);
    }
  }
  return std::nullopt;
}

// "9:50pm", "3pm", "15:00", "3:09 PM": seconds after midnight.
std::optional<int64_t> clock_time(Cursor& c) {
  Cursor save = c;
  auto h = c.number(2);
  if (!h) return std::nullopt;
  int m = 0;
  bool minutes = false;
  if (c.i < c.t.size() && c.t[c.i] == ':') {
    ++c.i;
    auto mm = c.number(2);
    if (!mm || *mm > 59) {
      c = save;
      return std::nullopt;
    }
    m = *mm;
    minutes = true;
  }
  // Without am or pm, the skipped spaces are given back for the zone reader, and a bare hour such
  // as "15" is refused while "15:00" is kept.
  size_t before_space = c.i;
  while (c.i < c.t.size() && c.t[c.i] == ' ') ++c.i;
  int hour = *h;
  if (c.word("am") || c.word("a.m.")) {
    if (hour < 1 || hour > 12) return c = save, std::nullopt;
    // "12am" becomes hour 0, "12pm" stays 12, "3pm" becomes 15.
    hour %= 12;
  } else if (c.word("pm") || c.word("p.m.")) {
    if (hour < 1 || hour > 12) return c = save, std::nullopt;
    hour = hour % 12 + 12;
  } else {
    c.i = before_space;
    if (!minutes || hour > 23) return c = save, std::nullopt;
  }
  return static_cast<int64_t>(hour) * 3600 + m * 60;
}

// "(Asia/Saigon)" after the time.
std::optional<TimeZone> zone_after(Cursor& c) {
  c.skip_space();
  // No parenthesis, or no closing one, means local time; an unknown zone name gives nullopt, which
  // fails the whole parse.
  if (c.i >= c.t.size() || c.t[c.i] != '(') return TimeZone::local();
  size_t close = c.t.find(')', c.i);
  if (close == std::string_view::npos) return TimeZone::local();
  std::string_view name = c.t.substr(c.i + 1, close - c.i - 1);
  if (name == "UTC" || name == "GMT") return TimeZone::named("Etc/UTC").value_or(TimeZone::local());
  return TimeZone::named(name);
}

std::optional<uint64_t> epoch_after_bar(std::string_view text) {
  size_t bar = text.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  Cursor c{text, bar + 1};
  uint64_t v = 0;
  size_t start = c.i;
  while (c.i < text.size() && text[c.i] >= '0' && text[c.i] <= '9' && c.i - start < 16)
    v = v * 10 + static_cast<uint64_t>(text[c.i++] - '0');
  if (c.i == start || v == 0) return std::nullopt;
  // "|1760000000" is below 10^11 and so is read as seconds, giving 1760000000000 milliseconds.
  return v >= 100'000'000'000ull ? v : v * 1000;  // seconds, or already milliseconds
}

}  // namespace

std::optional<uint64_t> parse_reset_time(std::string_view text, uint64_t ref_ms) {
  Cursor c{text, 0};
  c.skip_space();
  // An RFC 3339 date-time as one word.
  {
    // The first word up to a space or ')', with trailing dots and commas dropped, is tried as RFC
    // 3339; a positive result is returned as it is, whatever `ref_ms` says.
    size_t end = text.find_first_of(" )", c.i);
    std::string_view word = text.substr(c.i, end == std::string_view::npos ? text.npos : end - c.i);
    while (!word.empty() && (word.back() == '.' || word.back() == ',')) word.remove_suffix(1);
    if (auto ms = parse_rfc3339_ms(word); ms && *ms > 0) return static_cast<uint64_t>(*ms);
  }
  const int64_t ref_s = static_cast<int64_t>(ref_ms / 1000);
  // "Oct 3rd, 2025 3:09 PM", "Oct 3, 1pm", or a clock time alone.
  std::optional<unsigned> mon = month(c);
  std::optional<int> day, year;
  if (mon) {
    c.skip_space();
    day = c.number(2);
    if (!day || *day < 1 || *day > 31) return std::nullopt;
    while (c.i < c.t.size() && std::isalpha(static_cast<unsigned char>(c.t[c.i]))) ++c.i;  // "rd"
    c.skip_space();
    Cursor save = c;
    // Only exactly four digits make a year; otherwise the cursor goes back, so in "Oct 3, 1pm" the
    // 1 is read as the hour.
    if (auto y = c.number(4); y && c.i - save.i == 4) year = *y;
    else c = save;
    c.skip_space();
    c.word("at");
    c.skip_space();
  }
  auto clock = clock_time(c);
  if (!clock) {
    if (!mon) return std::nullopt;
    // A date without a clock time means midnight of that day.
    clock = 0;
  }
  auto zone = zone_after(c);
  if (!zone) return std::nullopt;
  // The reference instant in the zone's wall time, using the offset in force at the reference.
  const int64_t ref_local = ref_s + zone->offset_at(ref_s);
  int64_t local_s;
  if (mon) {
    // Floor division, so that a negative local time still falls on the day before.
    CivilDate today = civil_from_days(ref_local >= 0 ? ref_local / 86400 : (ref_local - 86399) / 86400);
    int64_t y = year ? *year : today.y;
    // The extra day of slack keeps a date up to a day behind the record in the current year.
    local_s = days_from_civil(y, *mon, static_cast<unsigned>(*day)) * 86400 + *clock;
    // A date without its year that lies behind the record is next year's.
    if (!year && local_s + 86400 < ref_local)
      local_s = days_from_civil(y + 1, *mon, static_cast<unsigned>(*day)) * 86400 + *clock;
  } else {
    // Floor modulo gives local midnight: with ref_local 90000, midnight is 86400; "3pm" gives
    // 140400 and is kept, while "1am" gives 90000, which is not after the reference, so a day is
    // added, giving 176400.
    const int64_t midnight = ref_local - ((ref_local % 86400) + 86400) % 86400;
    local_s = midnight + *clock;
    if (local_s <= ref_local) local_s += 86400;  // the next such time after the record
  }
  // A wall time that maps to the epoch or before it is refused.
  int64_t utc = zone->to_utc(local_s);
  if (utc <= 0) return std::nullopt;
  return static_cast<uint64_t>(utc) * 1000;
}

LimitNotice read_limit_notice(std::string_view text, uint64_t written_ms) {
  // The checks run in order: login texts first, then the fixed usage-limit prefix with its epoch
  // after '|', then general limit wording; the kind stays at its default when none matches.
  LimitNotice n;
  if (text.empty()) return n;
  const uint64_t ref = written_ms;
  if (text.starts_with("Please run /login") || has(text, "· Please run /login") ||
      has(text, "OAuth token has expired") || has(text, "Invalid API key")) {
    n.kind = LimitNotice::Kind::login;
    return n;
  }
  if (text.starts_with("Claude AI usage limit reached")) {
    n.kind = LimitNotice::Kind::limit;
    n.resets_at_ms = epoch_after_bar(text);
    return n;
  }
  const bool limit = (has(text, "hit your") && has(text, "limit")) || has(text, "limit reached") ||
                     has(text, "usage limit");
  if (!limit) return n;
  n.kind = LimitNotice::Kind::limit;
  // The leads are tried in turn, and the first that yields a time wins; when none does, the notice
  // is still a limit, without a reset time.
  for (std::string_view lead : {"resets at ", "resets ", "try again at "}) {
    size_t at = find_nocase(text, lead);
    if (at == std::string_view::npos) continue;
    n.resets_at_ms = parse_reset_time(text.substr(at + lead.size()), ref);
    if (n.resets_at_ms) break;
  }
  return n;
}

}  // namespace korvo
