// Widgets rendered into small buffers and read back cell by cell, text and style.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "tk/widgets.hpp"
#include "tk_check.hpp"

namespace korvo::tk {
namespace {

using test::looks_of;
using test::rows_of;
using Rows = std::vector<std::string>;

// kBlue is the RGB color (10, 20, 30), not a named color.
const Color kRed = Color::named(Color::Kind::Red);
const Color kBlue = Color::rgb(10, 20, 30);

// The title starts right after the top-left corner and is cut so the right corner still shows. An
// area smaller than the buffer draws only inside itself.
TEST(TkBlock, RoundedBordersTitleAndInner) {
  struct Case {
    const char* name;
    Rect area;
    Line title;
    Rows rows;
  };
  const Case cases[] = {
      {"plain", {0, 0, 6, 3}, Line(), {"╭────╮", "│    │", "╰────╯"}},
      {"title", {0, 0, 8, 3}, Line(" ab "), {"╭ ab ──╮", "│      │", "╰──────╯"}},
      {"title cut before the corner", {0, 0, 6, 3}, Line("abcdefgh"), {"╭abcd╮", "│    │", "╰────╯"}},
      {"smaller than the buffer", {1, 0, 4, 2}, Line("xy"), {" ╭xy╮ ", " ╰──╯ ", "      "}},
  };
  for (const auto& c : cases) {
    // The buffer width comes from text_width of the first expected row, in cells, because the
    // box-drawing characters take more than one byte each.
    Buffer b(Rect{0, 0, static_cast<uint16_t>(text_width(c.rows[0])), static_cast<uint16_t>(c.rows.size())});
    Block{}.with_title(c.title).render(c.area, b);
    EXPECT_EQ(rows_of(b), c.rows) << c.name;
  }
  // inner() removes one cell on each side: {2,3,10,5} becomes {3,4,8,3}.
  EXPECT_EQ(Block::inner(Rect{2, 3, 10, 5}), (Rect{3, 4, 8, 3}));
}

// The border style colors the whole frame, and the block style's background fills every cell. The
// bold title span gets a kReset foreground on blue, so the border's red does not reach it.
TEST(TkBlock, BorderTitleAndBackgroundStyles) {
  Buffer b(Rect{0, 0, 7, 3});
  Block{}
      .with_title(Line({Span("T", Style{}.bold())}))
      .with_border_style(fg(kRed))
      .with_style(bg(kBlue))
      .render(b.area(), b);
  EXPECT_EQ(looks_of(b, {{'r', {kRed, kBlue, kNone}}, {'T', {kReset, kBlue, kBold}}, {'.', {kReset, kBlue, kNone}}}),
            (Rows{"rTrrrrr", "r.....r", "rrrrrrr"}));
}

// For each case, line_count(width) must equal the number of rows wrap_line produces. Spaces are
// kept except the one a row breaks on: "abcdefgh ij" at width 3 gives "gh " because that space
// still fits. A grapheme wider than the whole row is skipped.
TEST(TkParagraph, WrapsWithoutTrimming) {
  struct Case {
    const char* name;
    std::string text;
    Wrap wrap;
    uint16_t width;
    Rows rows;  // every wrapped row, as wrap_line produces them
  };
  const Case cases[] = {
      {"word break", "hello world", Wrap::Words, 5, {"hello", "world"}},
      {"space on the break is dropped", "ab cd ef", Wrap::Words, 5, {"ab cd", "ef"}},
      {"space that fits stays at the row end", "  ab cd", Wrap::Words, 5, {"  ab ", "cd"}},
      {"leading indentation stays", "  a b", Wrap::Words, 10, {"  a b"}},
      {"long word is cut", "abcdefgh ij", Wrap::Words, 3, {"abc", "def", "gh ", "ij"}},
      {"chars", "abcdefg", Wrap::Chars, 3, {"abc", "def", "g"}},
      {"chars keep spaces", "ab cd", Wrap::Chars, 3, {"ab ", "cd"}},
      {"wide grapheme moves to the next row", "ab界", Wrap::Chars, 3, {"ab", "界"}},
      {"too wide for the area is left out", "a界b", Wrap::Chars, 1, {"a", "b"}},
      {"no wrap", "abcdef", Wrap::None, 3, {"abcdef"}},
      {"empty line is one row", "", Wrap::Words, 4, {""}},
  };
  for (const auto& c : cases) {
    Rows got;
    for (const auto& l : wrap_line(Line(c.text), c.width, c.wrap)) got.push_back(l.plain());
    EXPECT_EQ(got, c.rows) << c.name;
    Paragraph p;
    p.text = Text({Line(c.text)});
    p.wrap = c.wrap;
    EXPECT_EQ(p.line_count(c.width), c.rows.size()) << c.name;
  }
}

// Scroll is counted in wrapped rows. At width 4 the first line wraps into "aaa " and "bbb", so
// scroll 1 starts at "bbb", and each span keeps its style on its own row.
TEST(TkParagraph, ScrollCountsWrappedRowsAndStylesSurviveWrapping) {
  Paragraph p;
  p.text = Text({Line({Span("aaa ", fg(kRed)), Span("bbb", Style{}.bold())}), Line("c"), Line("d")});
  p.scroll = 1;
  Buffer b(Rect{0, 0, 4, 3});
  p.render(b.area(), b);
  EXPECT_EQ(p.line_count(4), 4);  // "aaa ", "bbb", "c", "d"
  EXPECT_EQ(rows_of(b), (Rows{"bbb ", "c   ", "d   "}));
  EXPECT_EQ(looks_of(b, {{'B', {kReset, kReset, kBold}}, {'.', {}}})[0], "BBB.");

  p.scroll = 0;
  Buffer b2(Rect{0, 0, 4, 2});
  p.render(b2.area(), b2);
  EXPECT_EQ(rows_of(b2), (Rows{"aaa ", "bbb "}));
  EXPECT_EQ(looks_of(b2, {{'r', {kRed, kReset, kNone}}, {'B', {kReset, kReset, kBold}}, {'.', {}}}),
            (Rows{"rrrr", "BBB."}));

  p.scroll = 60000;  // past the end: nothing drawn, nothing breaks
  Buffer b3(Rect{0, 0, 4, 2});
  p.render(b3.area(), b3);
  EXPECT_EQ(rows_of(b3), (Rows{"    ", "    "}));
}

// render() corrects the state before drawing into three rows. A selection beyond the last row
// moves to the last row. The offset then changes as little as possible: selection 5 from offset 0
// needs offset 3 to show rows 3–5. With no selection, offset 9 of 10 rows drops to 7, so no empty
// rows are left below. An empty table loses its selection.
TEST(TkTable, SelectionKeptInViewBySmallestScroll) {
  struct Case {
    const char* name;
    size_t rows;
    std::optional<size_t> selected;
    size_t offset;
    std::optional<size_t> want_selected;
    size_t want_offset;
  };
  const Case cases[] = {
      {"already visible", 10, 1, 0, 1, 0},
      {"below the view: scroll just enough", 10, 5, 0, 5, 3},
      {"above the view", 10, 2, 5, 2, 2},
      {"visible at the bottom edge", 10, 6, 4, 6, 4},
      {"selection past the end is clamped", 10, 20, 0, 9, 7},
      {"no selection, offset leaving empty rows", 10, std::nullopt, 9, std::nullopt, 7},
      {"fewer rows than the height", 2, 1, 3, 1, 0},
      {"empty table drops the selection", 0, 3, 4, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    Table t;
    for (size_t i = 0; i < c.rows; ++i) t.rows.push_back({Line("r" + std::to_string(i)), {}});
    TableState st{c.selected, c.offset};
    Buffer b(Rect{0, 0, 3, 3});
    t.render(b.area(), b, st);
    EXPECT_EQ(st.selected, c.want_selected) << c.name;
    EXPECT_EQ(st.offset, c.want_offset) << c.name;
    // Only with at least three rows is every view row filled. Each view row is "r<n>" padded to
    // the width of 3.
    if (c.rows >= 3) {
      Rows want;
      for (size_t k = 0; k < 3; ++k) want.push_back("r" + std::to_string(c.want_offset + k) + " ");
      EXPECT_EQ(rows_of(b), want) << c.name;
    }
  }
}

// A row's style background covers every cell of the row, blanks included. The span's red
// foreground is layered on top of it.
TEST(TkTable, RowStyleSpansTheWholeRow) {
  Table t;
  t.rows.push_back({Line({Span("ab", fg(kRed))}), bg(kBlue)});
  t.rows.push_back({Line("cd"), Style{}});
  TableState st{0, 0};
  Buffer b(Rect{0, 0, 4, 3});
  t.render(b.area(), b, st);
  EXPECT_EQ(rows_of(b), (Rows{"ab  ", "cd  ", "    "}));
  EXPECT_EQ(looks_of(b, {{'r', {kRed, kBlue, kNone}}, {'b', {kReset, kBlue, kNone}}, {'.', {}}}),
            (Rows{"rrbb", "....", "...."}));
}

// The row with only a Line ignores the columns. In "漢字x", 漢 takes 2 of column 0's 3 cells, 字 would
// cross the edge, and nothing after it is drawn. "123456" right-aligned in 4 cells shows "1234".
// The highlight covers all 12 cells of selected row 1, the gaps included.
TEST(TkTable, ColumnsCountCellsAlignAndLeaveFullWidthRowsAlone) {
  Table t;
  // 12 cells: 3 + 1 + 4 + 1 + the rest (3).
  t.columns = {{Length(3)}, {Length(4), Align::Right}, {Min(0)}};
  t.rows.push_back({Line("group line spans it all"), {}});
  t.rows.push_back({{}, {}, {Line("漢字x"), Line("42"), Line("tail!")}});
  t.rows.push_back({{}, {}, {Line("ab"), Line("123456"), Line({Span("y", fg(kRed))})}});
  t.highlight_style = Style{}.background(kBlue).bold();
  TableState st{1, 0};
  Buffer b(Rect{0, 0, 12, 3});
  t.render(b.area(), b, st);
  // A wide grapheme that would cross the column edge is left out; a right-aligned cell too
  // wide for its column keeps its left part.
  EXPECT_EQ(rows_of(b), (Rows{"group line s", "漢    42 tai", "ab  1234 y  "}));
  EXPECT_EQ(looks_of(b, {{'h', {kReset, kBlue, kBold}}, {'r', {kRed, kReset, kNone}}, {'.', {}}}),
            (Rows{"............", "hhhhhhhhhhhh", ".........r.."}));
}

// Each value is scaled against max into eighths of the height and drawn from the bottom. With two
// rows there are 16 eighths: 8 fills the bottom row, 12 adds ▄ above it, and 16 fills both rows.
// With no max given, the largest value is used, so 1 of 2 is half. kHuge/2 + 1 out of kHuge comes
// out as half without overflowing.
TEST(TkSparkline, EighthsFromTheBottom) {
  constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* name;
    std::vector<uint64_t> data;
    std::optional<uint64_t> max;
    uint16_t width, height;
    Rows rows;
  };
  const Case cases[] = {
      {"nine levels", {0, 1, 2, 3, 4, 5, 6, 7, 8}, 8, 9, 1, {" ▁▂▃▄▅▆▇█"}},
      {"two rows", {0, 8, 12, 16}, 16, 4, 2, {"  ▄█", " ███"}},
      {"max from the data", {1, 2}, std::nullopt, 2, 1, {"▄█"}},
      {"values above max are full", {50}, 10, 1, 1, {"█"}},
      {"max 0 draws empty columns", {0, 5}, 0, 2, 1, {"  "}},
      {"huge values do not overflow", {kHuge / 2 + 1, kHuge}, kHuge, 2, 1, {"▄█"}},
      {"more values than columns: the first ones", {8, 8, 8}, 8, 2, 1, {"██"}},
  };
  for (const auto& c : cases) {
    Buffer b(Rect{0, 0, c.width, c.height});
    Sparkline{c.data, c.max, fg(kRed)}.render(b.area(), b);
    EXPECT_EQ(rows_of(b), c.rows) << c.name;
  }
}

// The thumb is scaled to viewport over content and never drops below one cell: 10 of 20 over 10
// rows gives 5. In the middle case, 10 of 40 gives 3 cells starting at row 4. A position past the
// end is shown at the bottom. When the content fits, nothing is drawn.
TEST(TkScrollbar, ThumbSizeAndPosition) {
  struct Case {
    const char* name;
    size_t content, viewport, position;
    std::string column;  // T thumb, | track, . nothing
  };
  const Case cases[] = {
      {"top", 20, 10, 0, "TTTTT|||||"},
      {"bottom", 20, 10, 10, "|||||TTTTT"},
      {"past the end is the bottom", 20, 10, 999, "|||||TTTTT"},
      {"middle", 40, 10, 15, "||||TTT|||"},
      {"tiny viewport still shows a thumb", 100000, 1, 0, "T|||||||||"},
      {"content fits: nothing drawn", 10, 10, 0, ".........."},
  };
  for (const auto& c : cases) {
    Buffer b(Rect{0, 0, 2, 10});
    Scrollbar sb;
    sb.content_length = c.content;
    sb.viewport_length = c.viewport;
    sb.position = c.position;
    sb.thumb_style = Style{}.foreground(kRed).bold();
    sb.track_style = fg(kGray);
    sb.render(b.area(), b);
    std::string col;
    for (uint16_t y = 0; y < 10; ++y) {
      const Cell* cell = b.cell(1, y);
      // Each cell of the right column is classed by symbol and style. Anything unexpected becomes
      // '?' so that it fails the comparison.
      if (cell->symbol == "█" && cell->fg == kRed && cell->mods == kBold) col += 'T';
      else if (cell->symbol == "│" && cell->fg == kGray) col += '|';
      else if (cell->symbol == " ") col += '.';
      else col += '?';
      EXPECT_EQ(b.cell(0, y)->symbol, " ") << "only the rightmost column is used";
    }
    EXPECT_EQ(col, c.column) << c.name;
  }
}

// The Clear area runs below the buffer and is clipped to it. Cleared cells lose their style and
// get the default look, while cells 0 and 3 keep red bold and match no legend entry.
TEST(TkClear, BlanksSymbolsAndStyles) {
  Buffer b(Rect{0, 0, 4, 2});
  b.set_string(0, 0, "abcd", Style{}.foreground(kRed).bold());
  b.set_string(0, 1, "efgh", fg(kRed));
  Clear{}.render(Rect{1, 0, 2, 5}, b);
  EXPECT_EQ(rows_of(b), (Rows{"a  d", "e  h"}));
  EXPECT_EQ(looks_of(b, {{'.', {}}})[0], "?..?");
}

}  // namespace
}  // namespace korvo::tk
