// Buffer writes (clipping, wide graphemes, hostile text), rectangle arithmetic and the
// constraint layout.
#include <gtest/gtest.h>

#include "tk/buffer.hpp"
#include "tk/layout.hpp"
#include "tk_check.hpp"

namespace korvo::tk {
namespace {

using test::rows_of;

// Each case writes one string into a fresh 6×1 buffer and checks the row and the value set_stringn
// returns. That value is the column just past the last cell written, or x itself when nothing
// fits: the "start past the edge" case returns 9. In "wide grapheme not split at the edge", 'a'
// lands in cell 4. The two-cell 界 would need cells 5 and 6, so it is left out and the result is 5.
TEST(TkBuffer, StringsAreClippedAndWideGraphemesTakeTwoCells) {
  struct Case {
    const char* name;
    uint16_t x;
    std::string text;
    size_t max;
    // row_text shows a wide grapheme's symbol once for its two cells, so "a界b  " is six cells.
    // "e\xCC\x81x    " is six cells too, because the base letter and its combining mark share one
    // cell.
    std::string row;  // the 6-cell row afterwards
    // Column after the last cell drawn, for example 5 for "a[2Jb": Esc, BEL and the newline take
    // no cell, but the printable "[2J" does.
    uint16_t end;
  };
  const Case cases[] = {
      {"fits", 1, "abc", SIZE_MAX, " abc  ", 4},
      {"cut at the right edge", 3, "abcdef", SIZE_MAX, "   abc", 6},
      {"cut at max width", 0, "abcdef", 2, "ab    ", 2},
      {"wide grapheme", 0, "a界b", SIZE_MAX, "a界b  ", 4},
      {"wide grapheme not split at the edge", 4, "a界", SIZE_MAX, "    a ", 5},
      {"combining mark joins its base", 0, "e\xCC\x81x", SIZE_MAX, "e\xCC\x81x    ", 2},
      {"controls are dropped, not drawn", 0, "a\x1b[2Jb\x07\n", SIZE_MAX, "a[2Jb ", 5},
      {"invalid bytes show as U+FFFD", 0, "a\xff" "b", SIZE_MAX, "a\xEF\xBF\xBD" "b   ", 3},
      {"start past the edge writes nothing", 9, "abc", SIZE_MAX, "      ", 9},
      {"huge line is cut", 0, std::string(1 << 22, 'a'), SIZE_MAX, "aaaaaa", 6},
  };
  // A new buffer for each case keeps one case's leftovers out of the next.
  for (const auto& c : cases) {
    Buffer b(Rect{0, 0, 6, 1});
    // max limits the width in cells on its own, apart from the buffer edge: with max 2, "abcdef"
    // stops at "ab" and returns 2.
    uint16_t end = b.set_stringn(c.x, 0, c.text, c.max, Style{});
    EXPECT_EQ(b.row_text(0), c.row) << c.name;
    EXPECT_EQ(end, c.end) << c.name;
  }
}

// After a partial overwrite, no cell keeps an orphan half. Writing at column 1, the right half of
// the first 界, blanks column 0. Writing at column 2, the left half of the second, blanks column 3,
// whose symbol becomes a plain space.
TEST(TkBuffer, OverwritingHalfAWideGraphemeBlanksTheOtherHalf) {
  Buffer b(Rect{0, 0, 4, 1});
  b.set_string(0, 0, "界界", Style{});
  b.set_string(1, 0, "x", Style{});  // right half of the first
  EXPECT_EQ(b.row_text(0), " x界");
  b.set_string(2, 0, "y", Style{});  // left half of the second
  EXPECT_EQ(b.row_text(0), " xy ");
  EXPECT_EQ(b.cell(3, 0)->symbol, " ");
}

// Coordinates are absolute: the area covers columns 5–7 and rows 2–3. "abcd" at column 4 loses its
// 'a', rows 1 and 4 lie outside, and "pq" at column 7 keeps only 'p'. cell() returns nullptr for
// any position outside the area.
TEST(TkBuffer, OffsetAreaClipsOnEverySide) {
  Buffer b(Rect{5, 2, 3, 2});
  b.set_string(4, 2, "abcd", Style{});  // starts left of the area
  b.set_string(5, 1, "zz", Style{});    // above
  b.set_string(5, 4, "zz", Style{});    // below
  b.set_string(7, 3, "pq", Style{});    // runs off the right
  EXPECT_EQ(rows_of(b), (std::vector<std::string>{"bcd", "  p"}));
  EXPECT_EQ(b.cell(4, 2), nullptr);
  EXPECT_EQ(b.cell(8, 2), nullptr);
}

// set_line with a limit of 3 draws "abc" and returns 3. Each span's style is layered over the
// line's style. The gray span therefore keeps the line's black background, and the bold span gets
// kReset as foreground over black. Cells past the cut keep the default look.
TEST(TkBuffer, LineSpansPatchTheLineStyle) {
  Buffer b(Rect{0, 0, 6, 1});
  Line l({Span("ab", fg(kGray)), Span("cd", Style{}.bold())}, bg(kBlack));
  EXPECT_EQ(b.set_line(0, 0, l, 3), 3);
  EXPECT_EQ(b.row_text(0), "abc   ");
  auto looks = test::looks_of(b, {{'g', {kGray, kBlack, kNone}},
                                  {'B', {kReset, kBlack, kBold}},
                                  {'.', {}}});
  EXPECT_EQ(looks[0], "ggB...");
}

// Rect arithmetic clamps at 65535 instead of wrapping. right() of x 65530 and width 100 is 65535.
// inner() keeps the origin at 65535 when it cannot move. centered() would place the box at 65530 +
// 45 and clamps it to 65535.
TEST(TkRect, GeometrySaturates) {
  Rect r{65530, 65530, 100, 100};
  EXPECT_EQ(r.right(), 65535);
  EXPECT_EQ(r.bottom(), 65535);
  EXPECT_EQ((Rect{0, 0, 10, 4}.inner(1, 1)), (Rect{1, 1, 8, 2}));
  EXPECT_EQ((Rect{65535, 65535, 10, 4}.inner(1, 1)), (Rect{65535, 65535, 8, 2}));
  EXPECT_EQ(centered(Rect{65530, 65530, 100, 100}, 10, 10), (Rect{65535, 65535, 10, 10}));
  EXPECT_TRUE((Rect{0, 0, 2, 2}.inner(1, 1)).empty());
  EXPECT_TRUE((Rect{0, 0, 2, 2}.intersection(Rect{5, 5, 2, 2})).empty());
  EXPECT_EQ((Rect{0, 0, 10, 10}.intersection(Rect{8, 2, 5, 3})), (Rect{8, 2, 2, 3}));
  // The area ends at column 65534. Writing "abcdef" at 65533 fills the last two cells and returns
  // 65535 without overflowing uint16_t.
  Buffer b(Rect{65530, 0, 5, 1});  // writes at the end of the coordinate space
  EXPECT_EQ(b.set_string(65533, 0, "abcdef", Style{}), 65535);
  EXPECT_EQ(b.row_text(0), "   ab");
}

// Percentages are rounded and the last part takes what is left. At 99, 58% is 57.42, which gives
// 57, and the rest is 42. At 25, 58% gives 15 and 42% rounds to 11, but that totals 26, so the
// last part gets 10. When space runs short, the last parts shrink first: Min(8) keeps 8 of 12, and
// Length(10) drops to 4. Two Min parts split the 5 spare cells as 3 and 2.
TEST(TkLayout, DivisionIsDocumentedAndDeterministic) {
  struct Case {
    const char* name;
    std::vector<Constraint> cs;
    uint16_t total;
    std::vector<uint16_t> sizes;
  };
  const Case cases[] = {
      {"58/42 at 100", {Percentage(58), Percentage(42)}, 100, {58, 42}},
      {"58/42 at 99: round(57.42), rest", {Percentage(58), Percentage(42)}, 99, {57, 42}},
      {"58/42 at 101: round(58.58), rest", {Percentage(58), Percentage(42)}, 101, {59, 42}},
      {"58/42 at 25: both halves round up, the last gives way", {Percentage(58), Percentage(42)}, 25, {15, 10}},
      {"50/50 odd", {Percentage(50), Percentage(50)}, 11, {6, 5}},
      {"thirds: the last takes the leftover", {Percentage(33), Percentage(33), Percentage(33)}, 100, {33, 33, 34}},
      {"header/body/footer", {Length(3), Min(0), Length(1)}, 24, {3, 20, 1}},
      {"too small: last parts shrink first", {Length(3), Min(0), Length(1)}, 2, {2, 0, 0}},
      {"min below its minimum", {Min(8), Length(10)}, 12, {8, 4}},
      {"right column", {Length(10), Length(10), Length(8), Length(8), Min(6)}, 50, {10, 10, 8, 8, 14}},
      {"two mins share, first gets the odd cell", {Min(0), Length(1), Min(0)}, 6, {3, 1, 2}},
      {"empty area", {Length(3), Min(0)}, 0, {0, 0}},
  };
  // split_sizes returns one size per constraint, in the order the constraints were given.
  for (const auto& c : cases) EXPECT_EQ(split_sizes(c.total, c.cs), c.sizes) << c.name;
}

// hsplit places parts left to right from the area's own origin, so the second column starts at 2 +
// 58 = 60. centered() offsets by half the spare space: (11 − 4) / 2 = 3 and (5 − 2) / 2 = 1. A box
// larger than the area is clamped to the area.
TEST(TkLayout, SplitTilesTheArea) {
  auto cols = hsplit(Rect{2, 1, 100, 5}, {Percentage(58), Percentage(42)});
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[0], (Rect{2, 1, 58, 5}));
  EXPECT_EQ(cols[1], (Rect{60, 1, 42, 5}));
  auto rows = vsplit(Rect{0, 0, 80, 24}, {Length(3), Min(0), Length(1)});
  EXPECT_EQ(rows[1], (Rect{0, 3, 80, 20}));
  EXPECT_EQ(rows[2], (Rect{0, 23, 80, 1}));
  EXPECT_EQ(centered(Rect{0, 0, 11, 5}, 4, 2), (Rect{3, 1, 4, 2}));
  EXPECT_EQ(centered(Rect{0, 0, 3, 3}, 10, 10), (Rect{0, 0, 3, 3}));
}

}  // namespace
}  // namespace korvo::tk
