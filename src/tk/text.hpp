// Styled text for widgets (Span, Line, Text) and the grapheme walk that decides how many
// cells a piece of text takes. Control characters never reach a cell: they are skipped,
// and bytes that are not UTF-8 show as U+FFFD, so hostile text cannot steer the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tk/style.hpp"

namespace korvo::tk {

// One user-perceived character and the cells it covers (1 or 2).
struct Grapheme {
  std::string_view text;  // points into the walked string, or at a static U+FFFD
  uint8_t width = 1;
};

// Calls fn(Grapheme) for every displayable grapheme of `s`, in order. Zero-width
// graphemes (controls, lone combining marks) are left out. When fn returns bool, false
// stops the walk (so a huge text cut to a few cells is not walked to its end).
template <typename F>
void for_each_grapheme(std::string_view s, F&& fn);

// Cells the text covers when drawn.
size_t text_width(std::string_view s);

bool is_whitespace_grapheme(std::string_view g);

struct Span {
  std::string content;
  Style style;

  Span() = default;
  Span(std::string c) : content(std::move(c)) {}
  Span(const char* c) : content(c) {}
  Span(std::string c, Style s) : content(std::move(c)), style(s) {}
  size_t width() const { return text_width(content); }
  friend bool operator==(const Span&, const Span&) = default;
};

struct Line {
  std::vector<Span> spans;
  Style style;  // under every span

  Line() = default;
  Line(std::string s) { spans.emplace_back(std::move(s)); }
  Line(const char* s) { spans.emplace_back(s); }
  Line(std::vector<Span> sp, Style st = {}) : spans(std::move(sp)), style(st) {}
  size_t width() const;
  std::string plain() const;  // all spans joined, unstyled
};

struct Text {
  std::vector<Line> lines;
  Style style;  // under every line

  Text() = default;
  Text(std::vector<Line> l, Style s = {}) : lines(std::move(l)), style(s) {}
  // Splits on '\n'.
  static Text raw(std::string_view s, Style st = {});
};

namespace detail {
// Decodes one code point at s[i]; advances i. Invalid bytes give -1 and advance by one.
int32_t next_codepoint(std::string_view s, size_t& i);
bool grapheme_break(int32_t prev, int32_t cp, int32_t& state);
int codepoint_width(int32_t cp);  // -1 for controls
}  // namespace detail

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

template <typename F>
void for_each_grapheme(std::string_view s, F&& fn) {
  size_t i = 0;
  size_t start = 0;
  int32_t prev = 0;
  int32_t state = 0;
  int width = 0;  // of the grapheme being collected; -1 while it is not displayable
  bool open = false;
  bool go = true;
  auto call = [&](const Grapheme& g) {
    if constexpr (std::is_same_v<decltype(fn(g)), bool>) {
      if (!fn(g)) go = false;
    } else {
      fn(g);
    }
  };
  auto emit = [&](size_t end) {
    if (!open) return;
    open = false;
    if (width > 0) call(Grapheme{s.substr(start, end - start), static_cast<uint8_t>(width)});
  };
  while (go && i < s.size()) {
    size_t at = i;
    int32_t cp = detail::next_codepoint(s, i);
    if (cp < 0) {
      emit(at);
      if (go) call(Grapheme{kReplacement, 1});
      prev = 0;
      state = 0;
      continue;
    }
    int w = detail::codepoint_width(cp);
    if (w < 0) {  // control character: ends the grapheme and is dropped
      emit(at);
      prev = 0;
      state = 0;
      continue;
    }
    if (!open || detail::grapheme_break(prev, cp, state)) {
      emit(at);
      if (!go) return;
      open = true;
      start = at;
      width = w;
    } else if (width == 0) {
      width = w;
    }
    prev = cp;
  }
  if (go) emit(s.size());
}

}  // namespace korvo::tk
