// Forgiving JSON parsing: what gets mended, and that nothing else changes.
#include "sessions/json_repair.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvo {
namespace {

TEST(JsonRepair, MendsLoneSurrogatesAndOutOfRangeNumbersOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      // Surrogates: a lone high (an emoji cut short), a lone low, a high followed by a
      // non-surrogate escape; a complete pair and other escapes are kept.
      {R"({"t":"ab\ud83d"})", R"({"t":"ab\ufffd"})"},
      {R"({"t":"\uDE00x"})", R"({"t":"\ufffdx"})"},
      {R"({"t":"\ud83d\u0041"})", R"({"t":"\ufffd\u0041"})"},
      {R"({"t":"\ud83d\ud83d\ude00"})", R"({"t":"\ufffd\ud83d\ude00"})"},
      {R"({"t":"\ud83d\ude00 \" \\ud83d \n"})", R"({"t":"\ud83d\ude00 \" \\ud83d \n"})"},
      // Integers are capped at the 64-bit bounds; those in range, reals and text stay.
      {R"({"n":18446744073709551616})", R"({"n":18446744073709551615})"},
      {R"([18446744073709551615,99999999999999999999999,-9223372036854775809])",
       R"([18446744073709551615,18446744073709551615,-9223372036854775808])"},
      {R"([-9223372036854775808,1.5e3,0,-0,"123456789012345678901234"])",
       R"([-9223372036854775808,1.5e3,0,-0,"123456789012345678901234"])"},
      // Reals too large for a double become the largest one; too small ones stay.
      {R"([1e400,-2.5E+999,1e-400,0.0000001e308])",
       R"([1.7976931348623157e308,-1.7976931348623157e308,1e-400,0.0000001e308])"},
      {R"([100000000000000000000e300])", R"([1.7976931348623157e308])"},
      // What is broken otherwise stays broken: leading zeros, a cut-off number, a cut string.
      {R"([000000000000000000000000001,1e,"\ud83)", R"([000000000000000000000000001,1e,"\ud83)"},
  };
  for (const Case& c : cases) EXPECT_EQ(repair_json(c.in), c.out) << c.in;
}

TEST(JsonRepair, ParseRecoversWhatTheStrictParseRefuses) {
  simdjson::dom::parser parser;
  simdjson::dom::element v;
  // A cut emoji, invalid UTF-8 and an over-long count all in one document.
  ASSERT_EQ(parse_json(parser, "{\"t\":\"caf\xff \\ud83d\",\"n\":18446744073709551616}", v),
            simdjson::SUCCESS);
  std::string_view t;
  ASSERT_EQ(v["t"].get(t), simdjson::SUCCESS);
  EXPECT_EQ(t, "caf\xEF\xBF\xBD \xEF\xBF\xBD");
  uint64_t n = 0;
  ASSERT_EQ(v["n"].get(n), simdjson::SUCCESS);
  EXPECT_EQ(n, UINT64_MAX);
  // Broken in another way: still refused.
  EXPECT_NE(parse_json(parser, R"({"t":"\ud83d)", v), simdjson::SUCCESS);
  EXPECT_NE(parse_json(parser, R"({"n":1e})", v), simdjson::SUCCESS);
}

}  // namespace
}  // namespace korvo
