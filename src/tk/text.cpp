// Grapheme segmentation and display widths, from utf8proc so they do not depend on the
// locale.
#include "tk/text.hpp"

#include <utf8proc.h>

namespace korvo::tk {

namespace detail {

// Decodes with utf8proc rather than the locale. The caller must keep i below s.size(). The -1
// result is what for_each_grapheme turns into one U+FFFD cell.
int32_t next_codepoint(std::string_view s, size_t& i) {
  utf8proc_int32_t cp = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  // A malformed or cut-off sequence still advances by one byte, so a walk over any bytes always
  // makes progress and each bad byte gives its own -1.
  if (n <= 0) {
    ++i;
    return -1;
  }
  i += static_cast<size_t>(n);
  return cp;
}

// The rules that need memory (emoji sequences, regional-indicator pairs) live in `state`.
// for_each_grapheme sets it back to 0 after a bad byte or a control, so a sequence never joins
// across them.
bool grapheme_break(int32_t prev, int32_t cp, int32_t& state) {
  return utf8proc_grapheme_break_stateful(prev, cp, &state);
}

int codepoint_width(int32_t cp) {
  auto cat = utf8proc_category(cp);
  // Category Cc returns -1, so for_each_grapheme drops tabs, ESC and the rest.
  if (cat == UTF8PROC_CATEGORY_CC) return -1;
  // Line and paragraph separators move the cursor on some terminals.
  if (cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP) return -1;
  // utf8proc_charwidth gives 0 for combining marks; those attach to the grapheme before them or
  // are left out.
  return utf8proc_charwidth(cp);
}

}  // namespace detail

// For example "a\tb" is 2 cells, because the tab is dropped, while each invalid byte counts 1.
size_t text_width(std::string_view s) {
  size_t w = 0;
  for_each_grapheme(s, [&](const Grapheme& g) { w += g.width; });
  return w;
}

// Only the first code point is tested: ' ' or any Zs separator such as U+00A0 counts. A tab is Cc
// and does not.
bool is_whitespace_grapheme(std::string_view g) {
  size_t i = 0;
  int32_t cp = detail::next_codepoint(g, i);
  if (cp < 0) return false;
  auto cat = utf8proc_category(cp);
  return cp == ' ' || cat == UTF8PROC_CATEGORY_ZS;
}

size_t Line::width() const {
  size_t w = 0;
  for (const auto& s : spans) w += s.width();
  return w;
}

std::string Line::plain() const {
  std::string out;
  for (const auto& s : spans) out += s.content;
  return out;
}

// A trailing '\n' gives a final empty line, and an empty input gives one empty line; '\r' is kept
// in the text.
Text Text::raw(std::string_view s, Style st) {
  Text t;
  t.style = st;
  size_t pos = 0;
  while (true) {
    size_t nl = s.find('\n', pos);
    t.lines.emplace_back(std::string(s.substr(pos, nl == std::string_view::npos ? s.npos : nl - pos)));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return t;
}

}  // namespace korvo::tk
