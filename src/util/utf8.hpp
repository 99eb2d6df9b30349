// UTF-8 helpers: decoding with replacement, validation, code point counts and display widths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvo {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the code point at s[i] and advances i past it. An invalid or truncated sequence
// yields U+FFFD and advances by the longest invalid prefix (at least one byte), the way a
// lossy converter replaces "maximal subparts".
char32_t decode_utf8(std::string_view s, size_t& i);

void append_utf8(std::string& out, char32_t cp);

bool is_valid_utf8(std::string_view s);

// `s` with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// Number of code points (invalid sequences count one each).
size_t char_count(std::string_view s);

// Terminal cells the text occupies (wide characters 2, combining and control characters 0).
size_t display_width(std::string_view s);

// Cells one code point occupies: 0, 1 or 2.
int char_width(char32_t cp);

// Unicode White_Space code points (ASCII blanks, NEL, NBSP, the typographic spaces, line and
// paragraph separators, ideographic space).
constexpr bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// `s` without leading and trailing Unicode white space.
std::string_view trim_unicode_space(std::string_view s);

// Every run of Unicode white space becomes one space, leading and trailing white space is
// dropped, and at most `max_chars` code points are kept.
std::string collapse_whitespace(std::string_view text, size_t max_chars = SIZE_MAX);

// `s` with the ASCII letters lowercased and every other byte kept.
std::string lowercase_ascii(std::string_view s);

// `s` lowercased by Unicode's rules (İ becomes "i̇"); invalid bytes become U+FFFD.
std::string lowercase_unicode(std::string_view s);

// The first `n` code points of `s` (all of it when shorter).
std::string first_chars(std::string_view s, size_t n);

// Byte length of the longest prefix of `s` holding at most `max_bytes` bytes that ends on a
// character boundary.
size_t utf8_prefix_len(std::string_view s, size_t max_bytes);

}  // namespace korvo
