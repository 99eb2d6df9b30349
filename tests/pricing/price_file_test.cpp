// Price file: accepted forms, rejected files (all or nothing, errors naming the key),
// applying over the built-in table, and the start-up step with its one warning line.
#include "pricing/price_file.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/test_support.hpp"

namespace korvo {
namespace {

using test::TempDir;
using test::write_file;

// Walks the chain of nested exceptions recursively and joins each message with ": ".
// rethrow_if_nested throws only when e carries a nested exception, so a plain exception ends the
// chain.
std::string error_text(const std::exception& e) {
  std::string out = e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    out += ": " + error_text(inner);
  }
  return out;
}

// Parses `text` and returns the full error chain, or "" when it loads.
std::string parse_error_of(const std::string& text) {
  try {
    parse_price_text(text);
  } catch (const std::exception& e) {
    return error_text(e);
  }
  return "";
}

TEST(PriceFile, AcceptedForms) {
  struct Case {
    const char* text;
    PriceEntries expected;
  };
  const Case cases[] = {
      {"", {}},
      {"title = 'prices'\n[other]\nx = [1, 'a']\n", {}},
      {"[models]\n", {}},
      // integers are taken as doubles; no window given means none
      {"[models]\ngpt-5 = { input_per_mtok = 2, output_per_mtok = 12 }\n",
       {{"gpt-5", {2.0, 12.0, std::nullopt}}}},
      {"[models.my-model-2]\ninput_per_mtok = 1.0\noutput_per_mtok = 2.0\n"
       "max_input_tokens = 1000000\nnote = 'ignored'\n",
       {{"my-model-2", {1.0, 2.0, 1000000}}}},
      // the array form is the table form
      {"[models]\nm = [3.0, 15.0, 200000]\n", {{"m", {3.0, 15.0, 200000}}}},
      {"[models]\nm = { input_per_mtok = 3.0, output_per_mtok = 15.0, max_input_tokens = 200000 }\n",
       {{"m", {3.0, 15.0, 200000}}}},
      // quoted names keep their dots and slashes
      {"[models]\n\"gpt-4.1\" = [2, 8, 0]\n'openrouter/x.y' = [1, 1, 5]\n",
       {{"gpt-4.1", {2.0, 8.0, 0}}, {"openrouter/x.y", {1.0, 1.0, 5}}}},
      // no range check on prices
      {"[models]\nfree = [0, -1.5, 10]\n", {{"free", {0.0, -1.5, 10}}}},
      // cache-write prices by lifetime, in $ per million written
      {"[models]\nc = { input_per_mtok = 3, output_per_mtok = 15, cache_write_5m = 4, cache_write_1h = 5.5 }\n",
       {{"c", {3.0, 15.0, std::nullopt, 4.0, 5.5}}}},
  };
  for (const Case& c : cases) {
    PriceEntries got;
    // The assignment sits inside ASSERT_NO_THROW, so a case that throws stops the test instead of
    // being compared against an empty result.
    ASSERT_NO_THROW(got = parse_price_text(c.text)) << c.text;
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

// Each case rejects the file with a message naming the model and field. Arrays need exactly three
// elements, a window must be a non-negative integer, prices must be numbers and not NaN, and a
// duplicate key is reported with its line.
TEST(PriceFile, RejectedFilesNameTheProblem) {
  struct Case {
    const char* text;
    const char* error;  // expected substring of the error chain
  };
  const Case cases[] = {
      {"[models]\nm = { input_per_mtok = 1 }\n", "model `m`: missing field `output_per_mtok`"},
      {"[models]\nm = { output_per_mtok = 1 }\n", "model `m`: missing field `input_per_mtok`"},
      {"[models]\nm = [3.0, 15.0]\n",
       "model `m`: invalid length 2, expected struct ModelPrice with 3 elements"},
      {"[models]\nm = [3.0, 15.0, 1, 2]\n", "invalid length 4, expected struct ModelPrice"},
      {"[models]\nm = [1, 2, -1]\n", "`max_input_tokens`: invalid value: -1"},
      {"[models]\nm = { input_per_mtok = 1, output_per_mtok = 2, max_input_tokens = 1.5 }\n",
       "`max_input_tokens`: invalid type: float 1.5"},
      {"[models]\nm = [1, 2, '200k']\n", "`max_input_tokens`: invalid type: string"},
      {"[models]\nm = { input_per_mtok = 'cheap', output_per_mtok = 2 }\n",
       "model `m`: `input_per_mtok`: invalid type: string, expected a number"},
      {"[models]\nm = [1, true, 3]\n", "`output_per_mtok`: invalid type: boolean"},
      {"[models]\nm = [nan, 1, 3]\n", "`input_per_mtok`: invalid value: nan"},
      {"[models]\nm = 'cheap'\n", "model `m`: invalid type: string"},
      {"[models]\nm = { input_per_mtok = 1, output_per_mtok = 2, cache_write_1h = '2x' }\n",
       "model `m`: `cache_write_1h`: invalid type: string"},
      {"models = 5\n", "`models`: invalid type: integer"},
      {"models = [1, 2]\n", "`models`: invalid type: array"},
      // an unquoted dotted name is a nested table, not the model "gpt-4.1"
      {"[models]\ngpt-4.1 = [2, 8, 1000]\n", "model `gpt-4`: missing field `input_per_mtok`"},
      {"[models]\nm = [1, 2, 3\n", "invalid TOML at line"},
      {"[models]\nm = [1, 2, 3]\nm = [1, 2, 3]\n", "invalid TOML at line 3"},
  };
  for (const Case& c : cases) {
    // A substring search is used because the chain can carry outer context ahead of the part being
    // checked.
    std::string err = parse_error_of(c.text);
    EXPECT_NE(err.find(c.error), std::string::npos) << c.text << "\n got: " << err;
  }
}

TEST(PriceFile, ApplyOverridesAndExtendsTheBuiltinTable) {
  TempDir dir;
  // Keys in this file are unquoted and contain no dots, so each one names a model directly.
  const std::string path = dir.sub("prices.toml");
  write_file(path,
             "[models]\n"
             "gpt-5 = { input_per_mtok = 2, output_per_mtok = 12 }\n"
             "my-model-2 = { input_per_mtok = 1.0, output_per_mtok = 2.0 }\n"
             "wide = [1, 1, 1000000]\n");
  // Starts from a freshly built built-in table so the overrides are applied to known rows.
  PriceTable table = build_builtin_table();
  apply_price_file(table, path);

  // The file gives no window here, so the entry has none even though the built-in gpt-5 row had
  // one.
  EXPECT_EQ(*lookup_price(table, "gpt-5"), (ModelPrice{2.0, 12.0, std::nullopt}));
  // the entry replaced the whole price, so the curated 256k window is gone
  EXPECT_EQ(context_limit(table, "gpt-5", 0), 200000u);
  // No row is named "my-model-2-preview"; the lookup cuts the last dash-separated part and finds
  // the file's "my-model-2" row.
  EXPECT_EQ(*lookup_price(table, "my-model-2-preview"), (ModelPrice{1.0, 2.0, std::nullopt}));
  EXPECT_EQ(context_limit(table, "wide", 0), 1000000u);
  // untouched rows stay
  EXPECT_EQ(*lookup_price(table, "claude-sonnet-4-5"), (ModelPrice{3.0, 15.0, 200000}));
}

// Valid rows come before and after the bad entry d, which lacks output_per_mtok, including an
// override of gpt-5. None of them may land in the table.
TEST(PriceFile, OneBadEntryRejectsTheWholeFile) {
  TempDir dir;
  const std::string path = dir.sub("prices.toml");
  write_file(path,
             "[models]\n"
             "a = [1, 1, 1]\n"
             "b = [2, 2, 2]\n"
             "gpt-5 = { input_per_mtok = 99, output_per_mtok = 99 }\n"
             "d = { input_per_mtok = 3 }\n"
             "e = [4, 4, 4]\n");
  PriceTable table = build_builtin_table();
  EXPECT_THROW(apply_price_file(table, path), std::runtime_error);
  // Comparing with a second fresh build shows that not even the rows read before d were applied.
  EXPECT_EQ(table.entries, build_builtin_table().entries);
}

TEST(PriceFile, ReadErrors) {
  TempDir dir;
  // The quoted name holds a lone byte that is not valid UTF-8, so the file fails when it is read
  // rather than when it is parsed.
  write_file(dir.sub("bad-utf8.toml"), "[models]\n\"caf\xe9\" = [1, 2, 3]\n");
  struct Case {
    std::string path;
    const char* error;
  };
  const Case cases[] = {
      {dir.sub("missing.toml"), "cannot read the price file: No such file or directory"},
      {dir.path(), "cannot read the price file: Is a directory"},
      {dir.sub("bad-utf8.toml"), "not valid UTF-8"},
  };
  for (const Case& c : cases) {
    std::string err;
    // err stays empty when loading succeeds, so the find below fails and the path is reported.
    try {
      load_price_file(c.path);
    } catch (const std::exception& e) {
      err = error_text(e);
    }
    EXPECT_NE(err.find(c.error), std::string::npos) << c.path << "\n got: " << err;
  }
}

// Cases: the option path is used first and the environment path second, and with neither only the
// built-in table is built. Any failure writes exactly one line of the form "korvo: --prices
// <path>: <error chain>" and keeps the built-in table alone.
TEST(PreparePrices, PathFromOptionElseEnvironmentAndOneWarningOnFailure) {
  TempDir dir;
  const std::string good = dir.sub("good.toml");
  write_file(good, "[models]\nhouse-model = [1, 2, 4096]\n");
  const std::string missing = dir.sub("missing.toml");
  const std::string bad = dir.sub("bad.toml");
  // a hostile model name must not reach the terminal as an escape sequence
  write_file(bad, "[models]\n\"evil\\u001b[2J\" = [1, 2]\n");
  // A successful load adds exactly one row, house-model, so the size check shows that a failed
  // load adds nothing.
  const size_t builtin_size = build_builtin_table().size();

  struct Case {
    std::optional<std::string> option;
    const char* env;
    bool has_house_model;
    std::string warning;
  };
  const Case cases[] = {
      {std::nullopt, nullptr, false, ""},
      {good, nullptr, true, ""},
      {std::nullopt, good.c_str(), true, ""},
      {good, missing.c_str(), true, ""},  // the option wins over the environment
      {missing, nullptr, false,
       "korvo: --prices " + missing + ": cannot read the price file: No such file or directory\n"},
      // the warning names the option even when the path came from the environment
      {std::nullopt, missing.c_str(), false,
       "korvo: --prices " + missing + ": cannot read the price file: No such file or directory\n"},
      {bad, nullptr, false,
       "korvo: --prices " + bad +
           ": model `evil`: invalid length 2, expected struct ModelPrice with 3 elements\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream warnings;
    // Warnings go to the stream passed in, so each case can capture its own output.
    PriceTable t = prepare_prices(c.option, c.env, warnings);
    EXPECT_EQ(warnings.str(), c.warning);
    EXPECT_EQ(t.find("house-model") != nullptr, c.has_house_model) << warnings.str();
    EXPECT_EQ(t.size(), builtin_size + (c.has_house_model ? 1 : 0));
  }
}

}  // namespace
}  // namespace korvo
