#include "util/format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/utf8.hpp"

namespace korvo {

TEST(Format, TokensBytesDurationsCosts) {
  struct U64Case { uint64_t n; const char* tokens; };
  for (auto c : std::vector<U64Case>{{0, "0"}, {999, "999"}, {1000, "1.0k"}, {1250, "1.2k"},
                                     {1350, "1.4k"}, {999949, "999.9k"}, {999950, "1.0M"},
                                     {2500000000ULL, "2.5B"}, {999950000000ULL, "1.0T"},
                                     {UINT64_MAX, "18446744.1T"}})
    EXPECT_EQ(format_tokens(c.n), c.tokens) << c.n;
  // Table cells of six characters: the usual text while it fits, else scientific notation.
  for (auto c : std::vector<U64Case>{{1250, "1.2k"}, {999949999999999ULL, "999.9T"},
                                     {999950000000000ULL, "1.0e15"}, {UINT64_MAX, "1.8e19"}})
    EXPECT_EQ(format_tokens_cell(c.n, 6), c.tokens) << c.n;
  // Five characters: digits give way before the unit does.
  for (auto c : std::vector<U64Case>{{268900, "269k"}, {1200000, "1.2M"}, {99949, "99.9k"},
                                     {999600, "1M"}, {12345678, "12.3M"}, {123456789, "123M"}})
    EXPECT_EQ(format_tokens_cell(c.n, 5), c.tokens) << c.n;

  for (auto c : std::vector<U64Case>{{0, "0B"}, {5, "5.0B"}, {100, "100B"}, {1024, "1.0K"},
                                     {102348, "99.9K"}, {102400, "100K"}, {1048576, "1.0M"},
                                     {1023ULL << 30, "1023G"}, {1ULL << 60, "1024P"}})
    EXPECT_EQ(format_bytes(c.n), c.tokens) << c.n;

  for (auto c : std::vector<U64Case>{{0, "0s"}, {59, "59s"}, {60, "1m00s"}, {65, "1m05s"},
                                     {3600, "1h00m"}, {7620, "2h07m"}, {86400, "1d0h"},
                                     {8639999, "99d23h"}, {8640000, "100d"},
                                     {315360000, "3650d"}, {315360001, "10y+"}})
    EXPECT_EQ(format_duration(c.n), c.tokens) << c.n;

  struct CostCase { double x; const char* s; };
  for (auto c : std::vector<CostCase>{{0, "\xE2\x80\x94"}, {-3, "\xE2\x80\x94"},
                                      {0.004, "<$0.01"}, {0.01, "$0.01"}, {9.999, "$10.00"},
                                      {12.34, "$12.3"}, {1500, "$1.5k"}, {2000000, "$2.0M"},
                                      {0.125, "$0.12"}})
    EXPECT_EQ(format_cost(c.x), c.s) << c.x;
  for (auto c : std::vector<CostCase>{{0, ""}, {0.004, "<$0.01"}, {0.05, "$0.05"},
                                      {12.34, "$12.34"}, {1234.6, "$1235"}, {12345.6, "$12346"},
                                      {1234567, "$1.2M"}})
    EXPECT_EQ(format_cost_cell(c.x, 7), c.s) << c.x;
}

TEST(Format, FitWidthCountsCodePoints) {
  EXPECT_EQ(fit_width("abcdefghijklmn", 14), "abcdefghijklmn");
  EXPECT_EQ(fit_width("abcdefghijklmno", 14), "abcdefghijklm\xE2\x80\xA6");
  EXPECT_EQ(fit_width("\xC3\xA9\xC3\xA9\xC3\xA9", 3), "\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_EQ(fit_width("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3), "\xC3\xA9\xC3\xA9\xE2\x80\xA6");
  EXPECT_EQ(fit_width("abc", 0), "\xE2\x80\xA6");
  EXPECT_EQ(fit_width("", 0), "");
}

TEST(Format, Sparkline) {
  EXPECT_EQ(sparkline({}, 10), std::string(24, ' '));
  EXPECT_EQ(sparkline({0, 50, 100}, 100),
            " \xE2\x96\x84\xE2\x96\x88" + std::string(21, ' '));
  // 48 values: each column averages two; a zero maximum scales by 1; negatives count as 0.
  std::vector<double> v(48, 1.0);
  std::string full;
  for (int i = 0; i < 24; ++i) full += "\xE2\x96\x88";
  EXPECT_EQ(sparkline(v, 0), full);
  EXPECT_EQ(sparkline({-5, 200}, 100), " \xE2\x96\x88" + std::string(22, ' '));
  EXPECT_EQ(char_count(sparkline(std::vector<double>(1000, 3.0), 7.0)), 24u);
}

TEST(Format, CleanForDisplay) {
  struct Case { std::string in, out; };
  for (const auto& c : std::vector<Case>{
           {"a\tb", "a b"},
           {"\x1b[31mred\x1b[0m", "red"},
           {"x\ny", "xy"},
           {"end\x1b", "end"},
           {"\x1b" "cX", "X"},                             // ESC + ordinary char: both dropped
           {"\x1b]0;\x07" "ok", "ok"},                     // string sequence ended by BEL
           {"\x1b(Bz", "z"},                              // charset designation
           {"a\xE2\x80\x8B" "b\xE2\x80\xAE" "c\xEF\xBB\xBF", "abc"},  // zero-width/override/BOM
           {"\xC2\x9B" "31m", "31m"},                     // C1 control dropped
           {"caf\xC3\xA9 \xE6\xBC\xA2", "caf\xC3\xA9 \xE6\xBC\xA2"},
           {"bad\xFFtail", "bad\xEF\xBF\xBDtail"},
       })
    EXPECT_EQ(clean_for_display(c.in), c.out) << c.in;
  // Every invisible or layout-steering character goes, whatever block it lives in: soft
  // hyphen, Arabic letter mark, Mongolian vowel separator, line and paragraph separators,
  // word joiner and invisible operators, deprecated format controls, interlinear
  // annotation, tags, Arabic number signs, Egyptian and musical format controls.
  for (char32_t cp : {0x00AD, 0x061C, 0x180E, 0x2028, 0x2029, 0x2060, 0x2064, 0x206A, 0x206F,
                      0xFFF9, 0xFFFB, 0xE0001, 0xE0020, 0xE007F, 0x0600, 0x0605, 0x08E2,
                      0x13430, 0x13438, 0x1D173, 0x1D17A}) {
    std::string in = "a";
    append_utf8(in, cp);
    in += "b";
    EXPECT_EQ(clean_for_display(in), "ab") << std::hex << static_cast<uint32_t>(cp);
  }
  // Visible neighbours of those stay: no-break space, Arabic letters, emoji with a variation
  // selector (a mark, not a format character), a private-use character.
  for (const char* kept : {"a\xC2\xA0" "b", "\xD8\xA8\xD8\xB3", "\xE2\x9D\xA4\xEF\xB8\x8F",
                           "\xEE\x80\x80"})
    EXPECT_EQ(clean_for_display(kept), kept);
  // An unterminated sequence skips at most 256 characters.
  std::string long_seq = "\x1b[" + std::string(300, '1');
  EXPECT_EQ(clean_for_display(long_seq), std::string(300 - 256, '1'));
}

TEST(Format, BaseNameAndProjectShort) {
  struct Case { const char* in; const char* out; };
  for (auto c : std::vector<Case>{{"/usr/bin/node", "node"}, {"a\\b", "a\\b"},
                                  {"x\\y\\..", ".."}, {"", ""}, {"/", ""}, {".", "."},
                                  {"/home/me/proj/", "proj"}, {"/a/./", "a"}, {"/a/b/..", ".."}})
    EXPECT_EQ(base_name(c.in), c.out) << c.in;
  for (auto c : std::vector<Case>{{"/home/me/app", "app"}, {"C:\\work\\app", "app"},
                                  {"/home/me/app//", "app"}, {"", ""}, {"solo", "solo"},
                                  // a backslash outside a drive-letter path is part of a name
                                  {"/home/me/back\\slash", "back\\slash"}, {"/w/app\\", "app\\"},
                                  {"d:/work/app\\", "app"}})
    EXPECT_EQ(project_short(c.in), c.out) << c.in;
}

TEST(Format, JsonString) {
  EXPECT_EQ(json_string(std::string("q\"b\\n\nc\x01", 8)), "\"q\\\"b\\\\n\\nc\\u0001\"");
  EXPECT_EQ(json_string("\b\t\f\r/\x7f\xC3\xA9"), "\"\\b\\t\\f\\r/\x7f\xC3\xA9\"");
  EXPECT_EQ(json_string("\x1f"), "\"\\u001f\"");
  EXPECT_EQ(json_string("\xFF"), "\"\xEF\xBF\xBD\"");
}

TEST(Utf8, LossyDecodingAndWidths) {
  EXPECT_EQ(lossy_utf8("ok\xC3"), "ok\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_TRUE(is_valid_utf8("\xEF\xBF\xBD plain"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
  EXPECT_EQ(display_width("ab\xE6\xBC\xA2"), 4u);
  EXPECT_EQ(display_width("e\xCC\x81"), 1u);  // combining accent
  EXPECT_EQ(utf8_prefix_len("a\xC3\xA9", 2), 1u);
  EXPECT_EQ(utf8_prefix_len("a\xC3\xA9", 3), 3u);
}

TEST(CollapseWhitespace, RunsBecomeOneSpaceAndTheCutCountsCharacters) {
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  } cases[] = {
      {"  ls \t\n  -la\r\n", 120, "ls -la"},
      {"a\u3000\u00a0b\u2028c", 120, "a b c"},  // Unicode white space too
      {"\u00e9t\u00e9 \u65e5\u672c", 4, "\u00e9t\u00e9 "},
      {"abcdef", 3, "abc"},
      {" \t ", 120, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(collapse_whitespace(c.in, c.max), c.out) << c.in;
}

}  // namespace korvo
