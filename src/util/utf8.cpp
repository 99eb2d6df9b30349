// UTF-8 decoding and display widths (widths come from utf8proc, independent of the locale).
#include "util/utf8.hpp"

#include <utf8proc.h>

#include <algorithm>

namespace korvo {

// Requires i < s.size(). Lead bytes C0, C1 and F5..FF fail at once; the narrowed second-byte
// bounds refuse overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
char32_t decode_utf8(std::string_view s, size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  unsigned char c = p[i];
  if (c < 0x80) {
    ++i;
    return c;
  }
  size_t len;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return kReplacementChar;
  }
  size_t k = 1;
  // Stops at the first missing or out-of-range byte and consumes only the bytes before it, so E2
  // 41 yields U+FFFD after one byte and 'A' is decoded next.
  for (; k < len; ++k) {
    if (i + k >= n) break;
    unsigned char b = p[i + k];
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  i += k;
  return k == len ? cp : kReplacementChar;
}

// The byte count follows the code point's range: below 0x80 one, below 0x800 two, below 0x10000
// three, otherwise four.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t start = i;
    char32_t cp = decode_utf8(s, i);
    if (cp == kReplacementChar) {
      // A literal U+FFFD is three bytes EF BF BD; anything else that decoded to it is invalid.
      if (i - start != 3 || s.compare(start, 3, "\xEF\xBF\xBD") != 0) return false;
    }
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  // Valid input is copied unchanged; otherwise everything is decoded and re-encoded, and a single
  // invalid byte becomes three bytes, hence the extra room.
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) append_utf8(out, decode_utf8(s, i));
  return out;
}

size_t char_count(std::string_view s) {
  size_t i = 0, n = 0;
  while (i < s.size()) {
    decode_utf8(s, i);
    ++n;
  }
  return n;
}

int char_width(char32_t cp) {
  // C0 controls, DEL and C1 controls take no cells; negative utf8proc widths count 0 and anything
  // above 2 is clamped to 2.
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
  return w < 0 ? 0 : (w > 2 ? 2 : w);
}

size_t display_width(std::string_view s) {
  size_t i = 0, w = 0;
  while (i < s.size()) w += static_cast<size_t>(char_width(decode_utf8(s, i)));
  return w;
}

std::string_view trim_unicode_space(std::string_view s) {
  while (!s.empty()) {
    size_t i = 0;
    if (!is_unicode_space(decode_utf8(s, i))) break;
    s.remove_prefix(i);
  }
  while (!s.empty()) {
    // Step back to the start of the last code point; a stray byte decodes as U+FFFD.
    size_t start = s.size() - 1;
    // Walks back over at most three continuation bytes; if decoding from there does not end
    // exactly at the end of s, the tail is not one whole character and trimming stops.
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    size_t i = start;
    char32_t c = decode_utf8(s, i);
    if (i != s.size() || !is_unicode_space(c)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::string collapse_whitespace(std::string_view text, size_t max_chars) {
  std::string out;
  out.reserve(std::min(text.size(), max_chars));
  size_t chars = 0;
  bool pending_space = false;
  size_t i = 0;
  // Each emitted space counts toward max_chars; pending_space is only set once out holds
  // something, so leading white space is dropped, and a space is written only before a following
  // non-space.
  while (i < text.size() && chars < max_chars) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b > 0x20 && b < 0x80) {  // the common case: a visible ASCII character
      if (pending_space) {
        out += ' ';
        pending_space = false;
        if (++chars == max_chars) break;
      }
      // Copy the whole run of visible ASCII at once, up to the character limit.
      size_t room = max_chars - chars;
      // Comparing room with the bytes left avoids computing i + room, which would wrap when
      // max_chars is SIZE_MAX.
      size_t stop = room >= text.size() - i ? text.size() : i + room;
      size_t j = i + 1;
      while (j < stop && static_cast<unsigned char>(text[j]) > 0x20 && static_cast<unsigned char>(text[j]) < 0x80) ++j;
      out.append(text.data() + i, j - i);
      chars += j - i;
      i = j;
      continue;
    }
    size_t next = i;
    const char32_t cp = decode_utf8(text, next);
    const size_t n = next - i;  // an invalid sequence is kept as it is, as one character
    if (is_unicode_space(cp)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) {
        out += ' ';
        pending_space = false;
        if (++chars == max_chars) break;
      }
      out.append(text.substr(i, n));
      ++chars;
    }
    i += n;
  }
  return out;
}

std::string first_chars(std::string_view s, size_t n) {
  size_t i = 0;
  // Decodes n code points but copies their original bytes, so invalid sequences stay as they were
  // instead of becoming U+FFFD.
  for (size_t k = 0; k < n && i < s.size(); ++k) decode_utf8(s, i);
  return std::string(s.substr(0, i));
}

size_t utf8_prefix_len(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s.size();
  size_t k = max_bytes;
  while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
  return k;
}

std::string lowercase_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string lowercase_unicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const char32_t cp = decode_utf8(s, i);
    // The one unconditional lowercase mapping to more than one code point: the dot stays.
    if (cp == 0x130) {
      out += "i\xCC\x87";
      continue;
    }
    // utf8proc_tolower maps one code point to one and returns code points without a lowercase form
    // unchanged.
    append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
  }
  return out;
}

}  // namespace korvo
