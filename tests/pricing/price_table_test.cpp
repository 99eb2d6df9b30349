// Price table: generated registry rows, curated overrides, lookup cuts, local models, the
// cost rule, cost basis, context windows and the once-set process-wide table.
#include "pricing/price_file.hpp"
#include "pricing/price_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "pricing/registry.hpp"

namespace korvo {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

const PriceTable& builtin() {
  static const PriceTable t = build_builtin_table();
  return t;
}

// The generated rows must be the TSV, row for row: a generator that drops rows without a
// window or misreads a number would otherwise go unnoticed.
TEST(Registry, GeneratedRowsMatchTheDataFile) {
  std::ifstream in(std::string(KORVO_SOURCE_DIR) + "/src/pricing/registry.tsv");
  ASSERT_TRUE(in) << "registry.tsv not found";
  auto rows = registry_rows();
  size_t i = 0, without_window = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    ASSERT_LT(i, rows.size());
    std::istringstream fields(line);
    std::string name, input, output, window;
    std::getline(fields, name, '\t');
    std::getline(fields, input, '\t');
    std::getline(fields, output, '\t');
    std::getline(fields, window, '\t');
    EXPECT_EQ(rows[i].name, name);
    EXPECT_DOUBLE_EQ(rows[i].input_per_mtok, std::stod(input)) << name;
    EXPECT_DOUBLE_EQ(rows[i].output_per_mtok, std::stod(output)) << name;
    EXPECT_EQ(rows[i].max_input_tokens, window.empty() ? 0 : std::stoull(window)) << name;
    if (window.empty()) ++without_window;
    if (i > 0) {
      EXPECT_LT(rows[i - 1].name, rows[i].name) << "sorted and unique";
    }
    ++i;
  }
  EXPECT_EQ(i, rows.size());
  EXPECT_EQ(rows.size(), 2309u);
  EXPECT_EQ(without_window, 111u);
}

TEST(BuiltinTable, RegistryAndCuratedRows) {
  struct Case {
    const char* name;
    ModelPrice price;
  };
  const Case cases[] = {
      // registry rows as given
      {"claude-sonnet-4-5-20250929", {3.0, 15.0, 200000}},
      {"anthropic.claude-opus-4-8", {5.0, 25.0, 1000000}},
      {"gemini-2.5-pro", {1.25, 10.0, 1048576}},
      {"deepseek-chat", {0.28, 0.42, 131072}},
      {"gpt-4o-mini-tts", {2.5, 10.0, std::nullopt}},
      // curated rows win over the registry's row of the same name
      {"gpt-5", {1.25, 10.0, 256000}},
      {"claude-opus-4-7", {5.0, 25.0, 200000}},
      {"claude-3-5-haiku", {0.8, 4.0, 200000}},
      // curated rows the registry does not have
      {"claude-fable-5", {10.0, 50.0, 1000000}},
      {"gemini-1.5-flash", {0.075, 0.3, 1000000}},
  };
  for (const Case& c : cases) {
    const ModelPrice* p = builtin().find(c.name);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(*p, c.price) << c.name;
  }
  EXPECT_GE(builtin().size(), registry_rows().size());
  // built without a rehash: still the bucket count the reserved capacity gave
  EXPECT_EQ(builtin().entries.bucket_count(), PriceTable().entries.bucket_count());
}

TEST(LookupPrice, ExactThenProxyLayersThenUpToFourCutsAtDashes) {
  struct Case {
    const char* model;
    const char* found_as;  // nullptr: no price
  };
  const Case cases[] = {
      {"claude-sonnet-4-5-20250929", "claude-sonnet-4-5-20250929"},
      {"claude-sonnet-4-7-preview", "claude-sonnet-4-7"},
      {"claude-sonnet-4-5-20250929-v1", "claude-sonnet-4-5-20250929"},
      {"gpt-4o-a-b-c-d", "gpt-4o"},  // fourth cut
      {"gpt-4o-a-b-c-d-e", nullptr},  // would need a fifth
      {"GPT-4o", nullptr},            // names are case-sensitive
      {"myprovider/gpt-4o", "gpt-4o"},  // routing prefix
      // names a gateway or cloud platform passes through
      // (the registry prices some regions apart: the regional row wins when it exists)
      {"converse/jp.anthropic.claude-haiku-4-5-20251001-v1:0", "jp.anthropic.claude-haiku-4-5-20251001-v1:0"},
      {"apac.anthropic.claude-sonnet-4-5-20250929-v1:0", "anthropic.claude-sonnet-4-5-20250929-v1:0"},
      {"global.anthropic.claude-sonnet-4-7-20260301-v1:0", "claude-sonnet-4-7"},  // peeled, then cut
      {"vertex_ai/claude-sonnet-4-5@20250929", "claude-sonnet-4-5"},
      {"apac.claude-haiku-4-5-v2", "claude-haiku-4-5"},
      {"eu.gpt-4o-v1:x", "gpt-4o"},      // not a revision: the ordinary cuts find it
      {"bedrock/", nullptr},
      {"us.", nullptr},
      {"gpt-4o-", "gpt-4o"},
      {"", nullptr},
      {"-", nullptr},
  };
  for (const Case& c : cases) {
    auto got = lookup_price(builtin(), c.model);
    if (!c.found_as) {
      EXPECT_FALSE(got) << c.model;
      continue;
    }
    ASSERT_TRUE(got) << c.model;
    EXPECT_EQ(*got, *builtin().find(c.found_as)) << c.model;
  }
}

TEST(IsLocalModel, MarkersAnywhereIgnoringAsciiCase) {
  struct Case {
    const char* model;
    bool local;
  };
  const Case cases[] = {
      {"ollama/qwen3:8b", true},
      {"OLLAMA_CHAT/llama3", true},
      {"qwen3:8b@ollama:latest", true},
      {"lmstudio/x", true},
      {"LM-Studio/x", true},
      {"vllm/x", true},
      {"llama-cpp/x", true},
      {"llamacpp/x", true},
      {"http://localhost:11434/m", true},
      {"127.0.0.1:8080/m", true},
      {"huggingface/bigcode/starcoder", true},
      {"claude-sonnet-4-5", false},
      {"ollama", false},
      {"localhost", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_local_model(c.model), c.local) << c.model;
}

TEST(UsageCost, CacheTokensAreCarvedOutOfInput) {
  const ModelPrice sonnet{3.0, 15.0, 200000};
  // fresh input 200k -> 0.6, reads 0.18, writes 0.75, output 1.5
  EXPECT_NEAR(usage_cost(sonnet, 1000000, 100000, 600000, 200000), 3.03, 1e-9);
  // more cache than input: fresh input is 0, not negative
  EXPECT_NEAR(usage_cost(sonnet, 100, 0, 500, 0), 500e-6 * 3.0 * 0.1, 1e-12);
  EXPECT_EQ(usage_cost(sonnet, 0, 0, 0, 0), 0.0);
  // cached sum saturates: a wrapped sum would bill nearly all of `input` as fresh
  const double sat = usage_cost(sonnet, kMax, 0, kMax, 1);
  const double expected = static_cast<double>(kMax) / 1e6 * 3.0 * 0.1 + 1e-6 * 3.0 * 1.25;
  EXPECT_NEAR(sat / expected, 1.0, 1e-9);
}

TEST(UsageCost, CacheWritesByLifetimeFollowTheRuleOrThePriceFile) {
  // 100k five-minute and 300k one-hour writes of 400k, plus 100k fresh input and 10k output.
  ModelPrice sonnet{3.0, 15.0, 200000};
  EXPECT_NEAR(usage_cost(sonnet, 500000, 10000, 0, 400000, 300000), 0.3 + 0.375 + 1.8 + 0.15, 1e-9);
  // more one-hour writes than writes: bounded by the writes
  EXPECT_NEAR(usage_cost(sonnet, 400000, 0, 0, 400000, kMax), 2.4, 1e-9);
  // a price file's figures replace the rule, each on its own
  ModelPrice overridden = parse_price_text(
      "[models]\nm = { input_per_mtok = 3, output_per_mtok = 15, cache_write_5m = 4, cache_write_1h = 5 }\n")
                              .at("m");
  EXPECT_NEAR(usage_cost(overridden, 500000, 10000, 0, 400000, 300000), 0.3 + 0.4 + 1.5 + 0.15, 1e-9);
  sonnet.cache_write_1h_per_mtok = 9.0;
  EXPECT_NEAR(usage_cost(sonnet, 500000, 10000, 0, 400000, 300000), 0.3 + 0.375 + 2.7 + 0.15, 1e-9);
}

TEST(ModelCost, LocalAndUnpricedModelsCostNothing) {
  EXPECT_EQ(model_cost(builtin(), "ollama/qwen3:8b", 1000000, 1000000, 0, 0), 0.0);
  EXPECT_EQ(model_cost(builtin(), "mystery-model", 1000000, 1000000, 0, 0), 0.0);
  EXPECT_NEAR(model_cost(builtin(), "claude-sonnet-4-7-preview", 1000000, 100000, 600000, 200000),
              3.03, 1e-9);
}

TEST(CostBasis, LocalThenPricedThenUnknown) {
  struct Case {
    const char* model;
    std::string_view basis;
  };
  const Case cases[] = {
      {"ollama/qwen3:8b", "local"},
      {"ollama/codellama", "local"},  // has a registry row, still local
      {"localhost:1234/m", "local"},
      {"claude-sonnet-4-5", "api"},
      {"claude-sonnet-4-7-preview", "api"},
      {"mystery-model", "unknown"},
      {"", "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(cost_basis(builtin(), c.model), c.basis) << c.model;
}

TEST(ContextLimit, BaseWindowRules) {
  // A table whose windows differ from the name rules, to show which rule decided.
  PriceTable t;
  t.insert("claude-sonnet-4-5-20250929", {3.0, 15.0, 999});
  t.insert("claude-opus-4-7", {5.0, 25.0, 1000000});
  t.insert("claude-sonnet-4-50", {3.0, 15.0, 777777});
  t.insert("claude-sonnet-4-8", {3.0, 15.0, 555555});
  t.insert("sonnet-4-5", {3.0, 15.0, 333333});
  t.insert("no-window", {1.0, 1.0, std::nullopt});
  t.insert("Big-Model", {1.0, 1.0, 123456});

  struct Case {
    const char* model;
    uint64_t window;
  };
  const Case cases[] = {
      {"claude-opus-4-6[1m]", 1000000},
      {"claude-sonnet-4-5-1M", 1000000},  // case-insensitive
      {"x-1m-context", 1000000},
      {"model-1000k", 1000000},
      {"gemini-x-2m", 2000000},
      {"claude-sonnet-4-5-20250929", 200000},  // name rule before the table
      {"claude-opus-4-7", 200000},
      {"claude-sonnet-4-50", 777777},            // "50" is not version 5
      // the first "sonnet-4-" decides: the later "opus-4-5" is not tried, the table is
      {"claude-sonnet-4-8-opus-4-5", 555555},
      {"sonnet-4-5", 333333},         // needs "claude"
      {"Big-Model", 123456},          // the table is searched with the name as given
      {"no-window", 200000},
      {"mystery", 200000},
      {"", 200000},
  };
  for (const Case& c : cases) EXPECT_EQ(context_limit(t, c.model, 0), c.window) << c.model;

  EXPECT_EQ(context_limit(builtin(), "gpt-5", 0), 256000u);
  EXPECT_EQ(context_limit(builtin(), "gemini-2.5-pro", 0), 1048576u);
}

TEST(ContextLimit, GrowsToNextTierWhenUsedExceedsWindow) {
  PriceTable t;
  t.insert("small", {1.0, 1.0, 8191});
  struct Case {
    const char* model;
    uint64_t used;
    uint64_t window;
  };
  const Case cases[] = {
      {"mystery", 200000, 200000},      // equal is not over
      {"mystery", 200001, 256000},      // 210001 -> 256k
      {"mystery", 230000, 256000},      // 241500 -> 256k
      {"mystery", 390000, 1000000},     // 409500 -> 1M
      {"mystery", 2100000, 2205000},    // above every tier: the grown value itself
      {"small", 10000, 128000},         // smallest tier
      {"claude-x-1m", 1900000, 2000000},
      {"mystery", kMax, kMax},          // saturates
  };
  for (const Case& c : cases) {
    EXPECT_EQ(context_limit(t, c.model, c.used), c.window) << c.model << " used " << c.used;
  }
}

// The process-wide table is fixed by the first of install and read, so each scenario runs
// in a fresh child process.
TEST(ProcessWideTable, FirstInstallOrReadWins) {
  EXPECT_EXIT(
      {
        PriceTable custom;
        custom.insert("house-model", {1.0, 2.0, 4096});
        install_price_table(custom);
        bool ok = price_table().find("house-model") && !price_table().find("gpt-5") &&
                  cost_basis("house-model") == "api" && cost_basis("gpt-5") == "unknown";
        install_price_table(build_builtin_table());  // too late: ignored
        ok = ok && !price_table().find("gpt-5");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        bool ok = price_table().size() == build_builtin_table().size();
        PriceTable custom;
        custom.insert("house-model", {1.0, 2.0, 4096});
        install_price_table(custom);
        ok = ok && !price_table().find("house-model") && cost_basis("gpt-5") == "api";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvo
