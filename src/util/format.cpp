// Value formatting. Rounding uses the C library's printf, which rounds the exact binary
// value of the double with ties to even.
#include "util/format.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <utf8proc.h>

#include "util/utf8.hpp"

namespace korvo {

// Formats into a 64-byte buffer first. A longer result, such as 1e300 with decimals, is formatted
// again into a string of the reported length plus one for the terminator, which is then trimmed. A
// negative snprintf result gives "".
std::string fixed(double x, int decimals) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  if (n < 0) return "";
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", decimals, x);
  big.resize(static_cast<size_t>(n));
  return big;
}

std::string format_tokens(uint64_t n) {
  if (n < 1000) return std::to_string(n);
  double x = static_cast<double>(n);
  // Each threshold sends counts that would round up to 1000 of a unit to the next unit: 999949
  // gives "999.9k", while 999950 already goes to M.
  if (n < 999950ULL) return fixed(x / 1e3, 1) + "k";
  if (n < 999950000ULL) return fixed(x / 1e6, 1) + "M";
  if (n < 999950000000ULL) return fixed(x / 1e9, 1) + "B";
  return fixed(x / 1e12, 1) + "T";
}

std::string format_tokens_cell(uint64_t n, size_t width) {
  std::string text = format_tokens(n);
  if (text.size() <= width) return text;
  // Fewer digits, same unit; a count that rounds up to 1000 of one unit moves to the next.
  static const char* const units[] = {"k", "M", "B", "T"};
  // Each unit is tried with no decimals. A whole of four digits means the count rounded up to 1000
  // of that unit, so the next unit is tried. For n = 999600 at width 4, "999.6k" is too long and
  // 999.6 rounds to "1000", which is skipped, so the result is "1M".
  double x = static_cast<double>(n) / 1e3;
  for (const char* unit : units) {
    const std::string whole = fixed(x, 0);
    if (whole.size() <= 3) {
      text = whole + unit;
      if (text.size() <= width) return text;
    }
    x /= 1e3;
  }
  // Once no unit fits, scientific notation is used: "5.0e+03" loses its plus sign and leading
  // exponent zeros to become "5.0e3", and fit_width cuts it if it is still too wide.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1e", static_cast<double>(n));  // "1.8e+19"
  std::string sci = buf;
  const size_t e = sci.find("e+");
  if (e != std::string::npos) {
    std::string exp = sci.substr(e + 2);
    while (exp.size() > 1 && exp.front() == '0') exp.erase(0, 1);
    sci = sci.substr(0, e) + "e" + exp;
  }
  return sci.size() <= width ? sci : fit_width(sci, width);
}

std::string format_bytes(uint64_t n) {
  if (n == 0) return "0B";
  static const char* const units[] = {"B", "K", "M", "G", "T", "P"};
  // Divides by 1024 at most five times, so the largest sizes stay in P. One decimal is shown only
  // below 99.95, so that a value that rounds to 100 prints as "100K" and not "100.0K": 1536 gives
  // "1.5K".
  double x = static_cast<double>(n);
  int u = 0;
  while (x >= 1024.0 && u < 5) {
    x /= 1024.0;
    ++u;
  }
  return fixed(x, x < 99.95 ? 1 : 0) + units[u];
}

static std::string two_digits(uint64_t v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

std::string format_duration(uint64_t s) {
  // Above ten 365-day years the result is "10y+". Below 100 days the hours are kept but not
  // padded, so 90061 gives "1d1h"; from 100 days on, only days are shown.
  if (s > 315360000ULL) return "10y+";
  if (s <= 59) return std::to_string(s) + "s";
  if (s <= 3599) return std::to_string(s / 60) + "m" + two_digits(s % 60) + "s";
  if (s <= 86399) return std::to_string(s / 3600) + "h" + two_digits((s % 3600) / 60) + "m";
  if (s <= 8639999ULL) return std::to_string(s / 86400) + "d" + std::to_string((s % 86400) / 3600) + "h";
  return std::to_string(s / 86400) + "d";
}

std::string format_cost(double x) {
  // The negated comparison also catches zero, negative values and NaN.
  if (!(x > 0.0)) return "\xE2\x80\x94";  // also NaN
  if (x < 0.01) return "<$0.01";
  std::string out = "$";
  if (x < 10.0) out += fixed(x, 2);
  else if (x < 1000.0) out += fixed(x, 1);
  else if (x < 1e6) out.append(fixed(x / 1e3, 1)).append("k");
  else out.append(fixed(x / 1e6, 1)).append("M");
  return out;
}

std::string format_cost_cell(double x, size_t width) {
  if (!(x > 0.0)) return "";
  if (x < 0.01) return "<$0.01";
  // Tries cents, then whole dollars, then format_cost's short forms. For 1234.5 at width 6,
  // "$1234.50" is too wide and ties to even give "$1234".
  if (std::string t = "$" + fixed(x, 2); t.size() <= width) return t;
  if (std::string t = "$" + fixed(x, 0); t.size() <= width) return t;
  return format_cost(x);
}

// Counts code points, not bytes or columns. The loop steps over n − 1 code points and the ellipsis
// fills the last place: "abcdef" at 3 becomes "ab…". A width of 0 still returns the ellipsis
// alone.
std::string fit_width(std::string_view text, size_t n) {
  if (char_count(text) <= n) return std::string(text);
  if (n == 0) return "\xE2\x80\xA6";
  size_t i = 0;
  for (size_t k = 0; k + 1 < n && i < text.size(); ++k) decode_utf8(text, i);
  std::string out = lossy_utf8(text.substr(0, i));
  out += "\xE2\x80\xA6";
  return out;
}

static uint64_t sat_floor_u64(double x) {
  // NaN and non-positive values give 0, and values at the top of the range saturate, so index
  // maths never converts an out-of-range double.
  if (!(x > 0.0)) return 0;
  if (x >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(std::floor(x));
}

std::string sparkline(const std::vector<double>& v, double max) {
  static const char* const glyphs[] = {" ", "\xE2\x96\x81", "\xE2\x96\x82", "\xE2\x96\x83",
                                       "\xE2\x96\x84", "\xE2\x96\x85", "\xE2\x96\x86",
                                       "\xE2\x96\x87", "\xE2\x96\x88"};
  const size_t n = v.size();
  if (n == 0) return std::string(24, ' ');
  double m = max > 0.0 ? max : 1.0;
  // f is the number of values per column, at least 1. Column j averages the values from floor(j·f)
  // to floor((j+1)·f): 48 values give pairs per column, while 10 values fill ten columns and leave
  // the other fourteen blank.
  double f = std::max(static_cast<double>(n) / 24.0, 1.0);
  std::string out;
  for (uint64_t j = 0; j < 24; ++j) {
    uint64_t lo = sat_floor_u64(static_cast<double>(j) * f);
    uint64_t hi = std::min<uint64_t>(n, sat_floor_u64(static_cast<double>(j + 1) * f));
    if (lo >= hi) {
      out += ' ';
      continue;
    }
    double sum = 0.0;
    for (uint64_t k = lo; k < hi; ++k) sum += v[k];
    double a = sum / static_cast<double>(hi - lo);
    if (!(a > 0.0)) a = 0.0;
    // The level is the average over max, scaled to 0–8 and rounded, then clamped, so values above
    // max show a full block. A max of zero or less is treated as 1.
    double level = std::round(a / m * 8.0);
    int li = level >= 8.0 ? 8 : (level <= 0.0 || std::isnan(level) ? 0 : static_cast<int>(level));
    out += glyphs[li];
  }
  return out;
}

// Controls, and every character that is invisible or steers layout rather than showing a
// glyph: format characters (soft hyphens, direction marks and overrides, Arabic number signs,
// tag characters, ...) and the line and paragraph separators. Any of them can make a name
// look like another or reorder what follows it on the screen.
static bool dropped_control(char32_t c) {
  // C0 controls, DEL and C1 controls are always dropped. The rest of the ASCII and Latin-1 range
  // below 0xA0 is kept without a category lookup.
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;
  if (c < 0xA0) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: return true;
    default: return false;
  }
}

std::string clean_for_display(std::string_view text) {
  // Fast path: plain printable ASCII needs no work.
  bool plain = true;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Any byte outside printable ASCII, including every UTF-8 lead byte, sends the text through
    // the full pass below.
    if (c < 0x20 || c >= 0x7F) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(text);

  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t c = decode_utf8(text, i);
    if (c == '\t') {
      out += ' ';
    } else if (c == 0x1B) {
      // An ESC is dropped together with the next code point. For string and control-sequence
      // introducers, up to 256 further code points are also skipped, through the first BEL, ESC,
      // backslash or ASCII letter. A trailing ESC ends the output.
      if (i >= text.size()) break;
      char32_t intro = decode_utf8(text, i);
      if (intro == '(' || intro == ')' || intro == 'X' || intro == '[' || intro == ']' ||
          intro == '^' || intro == '_') {
        for (int skipped = 0; skipped < 256 && i < text.size(); ++skipped) {
          char32_t s = decode_utf8(text, i);
          if (s == 0x07 || s == 0x1B || s == '\\' || (s >= 'a' && s <= 'z') ||
              (s >= 'A' && s <= 'Z'))
            break;
        }
      }
    } else if (dropped_control(c)) {
      // dropped
    } else if (c == kReplacementChar) {
      // The encoded replacement character is written here rather than the source bytes, which may
      // be a malformed sequence that decoded to it.
      append_utf8(out, c);
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

std::string base_name(std::string_view p) {
  // Last '/'-separated component, ignoring empty and "." components.
  std::string_view last;
  bool have = false;
  size_t pos = 0;
  // Splits only on '/'. A path like "/a/b/./" yields "b", and one with no '/' is returned whole
  // when it is valid UTF-8.
  while (pos <= p.size()) {
    size_t slash = p.find('/', pos);
    std::string_view comp = p.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (!comp.empty() && comp != ".") {
      last = comp;
      have = true;
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  bool ends_dotdot = last.size() >= 2 && last.substr(last.size() - 2) == "..";
  if (have && !ends_dotdot && is_valid_utf8(last)) return std::string(last);
  // Fallback for a path with no usable component, one whose last component ends in "..", or
  // invalid UTF-8: trailing slashes and backslashes are stripped, the text is cut after the last
  // one, and the piece is made valid UTF-8.
  std::string_view rest = p;
  while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
  size_t cut = rest.find_last_of("/\\");
  std::string_view piece = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
  return lossy_utf8(piece);
}

std::string_view path_separators(std::string_view path) {
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive ? "/\\" : "/";
}

std::string project_short(std::string_view project) {
  std::string_view rest = project;
  const std::string_view seps = path_separators(project);
  while (!rest.empty() && seps.find(rest.back()) != std::string_view::npos) rest.remove_suffix(1);
  size_t cut = rest.find_last_of(seps);
  return std::string(cut == std::string_view::npos ? rest : rest.substr(cut + 1));
}

void append_json_string(std::string& out, std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string valid;
  if (!is_valid_utf8(text)) {
    valid = lossy_utf8(text);
    text = valid;
  }
  out += '"';
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string json_string(std::string_view text) {
  std::string out;
  // The two extra bytes are for the quotes; escapes may still make the string grow.
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

std::string concat(std::initializer_list<std::string_view> parts) {
  size_t n = 0;
  // The total size is summed first so that the single reserve covers every append.
  for (std::string_view p : parts) n += p.size();
  std::string out;
  out.reserve(n);
  for (std::string_view p : parts) out += p;
  return out;
}

}  // namespace korvo
