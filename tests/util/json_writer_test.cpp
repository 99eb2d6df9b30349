// JSON writer: number forms, nulls, escaping and the compact and pretty layouts.
#include "util/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace korvo {
namespace {

TEST(JsonNumber, ShortestRoundTripWithFraction) {
  struct Case {
    double v;
    const char* text;
  };
  // Plain decimals are used from 1e-5 up to just under 1e16, with ".0" added when no point
  // appears. Outside that range an exponent appears with no "+" and no leading zeros. Large
  // exponents keep ".0" on the mantissa (1e16 gives 1.0e16), small ones do not (1e-7). NaN and
  // both infinities become null.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {12.0, "12.0"},
      {3.5, "3.5"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {100000.0, "100000.0"},  // not "1e+05"
      {1234567.0, "1234567.0"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e-7, "1e-7"},
      {-2.5e-10, "-2.5e-10"},
      {1.5e20, "1.5e20"},
      {1e16, "1.0e16"},
      {9999999999999998.0, "9999999999999998.0"},
      {5e-324, "5e-324"},
      {123.456, "123.456"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_number(c.v), c.text) << c.v;
}

TEST(JsonNumber, ReadsBackExactly) {
  // The literal 9007199254740993.0 already rounds to 2^53 as a double, so the check is on that
  // value.
  const double values[] = {0.1 + 0.2, 1.0 / 3.0, 2.5e-300, 1.7976931348623157e308,
                           4.9e-324,  123456789.123456789, 9007199254740993.0, 33.333333333333336};
  for (double v : values) {
    std::string t = json_number(v);
    EXPECT_EQ(std::strtod(t.c_str(), nullptr), v) << t;
  }
}

// One document exercising every value kind, nesting and empty containers.
std::string sample(bool pretty) {
  // The same sequence of calls must give both expected layouts below, with the flag as the only
  // difference.
  JsonWriter w(pretty);
  w.begin_object();
  // UINT64_MAX comes out as its exact integer digits, not through a double.
  w.member("a", uint64_t{18446744073709551615ull});
  w.member("s", std::string("q\"b\\n\n\x01/é"));
  // An empty optional is written as null, as is the NaN member on the next line.
  w.member("n", std::optional<std::string>{});
  w.member("x", std::numeric_limits<double>::quiet_NaN());
  w.member("t", true);
  // key names the next value, here a container opened by begin_array or begin_object.
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.key("obj");
  w.begin_object();
  w.end_object();
  w.key("list");
  w.begin_array();
  w.begin_array();
  w.value("Bash");
  w.value(uint32_t{3});
  w.end_array();
  w.value(1.0);
  w.end_array();
  w.end_object();
  return w.take();
}

TEST(JsonWriter, CompactHasNoWhitespace) {
  EXPECT_EQ(sample(false),
            "{\"a\":18446744073709551615,\"s\":\"q\\\"b\\\\n\\n\\u0001/é\",\"n\":null,"
            "\"x\":null,\"t\":true,\"empty\":[],\"obj\":{},\"list\":[[\"Bash\",3],1.0]}");
}

TEST(JsonWriter, PrettyIndentsTwoSpacesPerLevel) {
  // Each element gets its own line, and each colon is followed by one space. Empty containers stay
  // as [] and {}, and no newline ends the text.
  EXPECT_EQ(sample(true),
            "{\n"
            "  \"a\": 18446744073709551615,\n"
            "  \"s\": \"q\\\"b\\\\n\\n\\u0001/é\",\n"
            "  \"n\": null,\n"
            "  \"x\": null,\n"
            "  \"t\": true,\n"
            "  \"empty\": [],\n"
            "  \"obj\": {},\n"
            "  \"list\": [\n"
            "    [\n"
            "      \"Bash\",\n"
            "      3\n"
            "    ],\n"
            "    1.0\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, NumberListsWriteNullForNonFinite) {
  JsonWriter w(false);
  // numbers writes a whole array in one call, with non-finite entries as null in the same way as
  // json_number.
  w.numbers({1.0, std::numeric_limits<double>::quiet_NaN(), 2.5,
             -std::numeric_limits<double>::infinity()});
  EXPECT_EQ(w.take(), "[1.0,null,2.5,null]");
}

}  // namespace
}  // namespace korvo
