// Mending the few flaws that cost whole lines of agent files: lone surrogate escapes and
// numbers beyond the parser's range.
#include "sessions/json_repair.hpp"

#include <charconv>
#include <cstdint>
#include <system_error>

#include "util/utf8.hpp"

namespace korvo {

namespace {

constexpr std::string_view kU64Max = "18446744073709551615";
constexpr std::string_view kI64MinMagnitude = "9223372036854775808";
constexpr std::string_view kDoubleMax = "1.7976931348623157e308";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at s[i], or -1 when there is none.
int escape_unit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int h = hex_value(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

bool is_high_surrogate(int v) { return v >= 0xD800 && v <= 0xDBFF; }
bool is_low_surrogate(int v) { return v >= 0xDC00 && v <= 0xDFFF; }

// Digits `d` (no sign, no leading zero) greater than the decimal text `bound`.
bool exceeds(std::string_view d, std::string_view bound) {
  return d.size() != bound.size() ? d.size() > bound.size() : d > bound;
}

// For a well-formed JSON number token: the text to write instead, or empty to keep it.
std::string_view number_replacement(std::string_view tok) {
  const bool negative = tok.front() == '-';
  const std::string_view body = negative ? tok.substr(1) : tok;
  size_t int_end = 0;
  while (int_end < body.size() && is_digit(body[int_end])) ++int_end;
  if (int_end == 0 || (body[0] == '0' && int_end > 1)) return {};  // not JSON: leave it
  if (int_end == body.size()) {
    if (negative) return exceeds(body, kI64MinMagnitude) ? "-9223372036854775808" : "";
    return exceeds(body, kU64Max) ? kU64Max : "";
  }
  // A fraction or an exponent: only an overflowing value is refused by the parser (too
  // small a value becomes zero there).
  double v = 0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ptr != body.data() + body.size() || ec != std::errc::result_out_of_range) return {};
  // Out of range either way; it overflowed when the value is at least 1, i.e. when the
  // leading significant digit sits at or above the units place.
  size_t point = body.find('.');
  const size_t exp_at = body.find_first_of("eE");
  const std::string_view mantissa = body.substr(0, exp_at);
  if (point == std::string_view::npos || point > mantissa.size()) point = mantissa.size();
  int64_t first_sig = -1;  // position of the first non-zero digit among the mantissa digits
  int64_t digit_index = 0;
  for (char c : mantissa) {
    if (c == '.') continue;
    if (c != '0') {
      first_sig = digit_index;
      break;
    }
    ++digit_index;
  }
  if (first_sig < 0) return {};
  int64_t exponent = 0;
  if (exp_at != std::string_view::npos) {
    std::string_view e = body.substr(exp_at + 1);
    const bool e_negative = !e.empty() && e.front() == '-';
    if (!e.empty() && (e.front() == '-' || e.front() == '+')) e.remove_prefix(1);
    for (char c : e) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (c - '0');
    }
    if (e_negative) exponent = -exponent;
  }
  // Decimal magnitude of the leading digit: 10^(point - first_sig - 1 + exponent).
  const int64_t magnitude = static_cast<int64_t>(point) - first_sig - 1 + exponent;
  if (magnitude < 0) return {};
  return negative ? "-1.7976931348623157e308" : kDoubleMax;
}

// Length of the number-like run starting at s[i] (a '-' or a digit).
size_t number_run(std::string_view s, size_t i) {
  size_t j = i + 1;
  while (j < s.size() && (is_digit(s[j]) || s[j] == '.' || s[j] == 'e' || s[j] == 'E' ||
                          s[j] == '+' || s[j] == '-'))
    ++j;
  return j - i;
}

// Whether `tok` follows the JSON number grammar: -?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?
bool json_number(std::string_view tok) {
  size_t i = 0;
  if (i < tok.size() && tok[i] == '-') ++i;
  if (i >= tok.size() || !is_digit(tok[i])) return false;
  if (tok[i] == '0') {
    ++i;
  } else {
    while (i < tok.size() && is_digit(tok[i])) ++i;
  }
  if (i < tok.size() && tok[i] == '.') {
    const size_t from = ++i;
    while (i < tok.size() && is_digit(tok[i])) ++i;
    if (i == from) return false;
  }
  if (i < tok.size() && (tok[i] == 'e' || tok[i] == 'E')) {
    ++i;
    if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) ++i;
    const size_t from = i;
    while (i < tok.size() && is_digit(tok[i])) ++i;
    if (i == from) return false;
  }
  return i == tok.size();
}

}  // namespace

std::string repair_json(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  bool in_string = false;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (in_string) {
      if (c == '"') {
        in_string = false;
      } else if (c == '\\' && i + 1 < s.size()) {
        const int unit = escape_unit(s, i);
        if (is_high_surrogate(unit) && is_low_surrogate(escape_unit(s, i + 6))) {
          out.append(s.substr(i, 12));
          i += 12;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
          out += "\\ufffd";
          i += 6;
        } else {
          // Any other escape is two characters long as far as finding the string's end goes.
          out.append(s.substr(i, 2));
          i += 2;
        }
        continue;
      }
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '-' || is_digit(c)) {
      const std::string_view tok = s.substr(i, number_run(s, i));
      const std::string_view instead = json_number(tok) ? number_replacement(tok) : "";
      out.append(instead.empty() ? tok : instead);
      i += tok.size();
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

simdjson::error_code parse_json(simdjson::dom::parser& parser, std::string_view text,
                                simdjson::dom::element& out, bool padded) {
  auto err = parser.parse(text.data(), text.size(), !padded).get(out);
  std::string lossy;
  if (err == simdjson::UTF8_ERROR) {
    lossy = lossy_utf8(text);
    text = lossy;
    err = parser.parse(text.data(), text.size(), true).get(out);
  }
  if (err == simdjson::STRING_ERROR || err == simdjson::NUMBER_ERROR) {
    const std::string mended = repair_json(text);
    if (mended != text) err = parser.parse(mended.data(), mended.size(), true).get(out);
  }
  return err;
}

}  // namespace korvo
