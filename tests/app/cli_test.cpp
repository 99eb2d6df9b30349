// Command-line parsing: accepted forms, recorded "given" settings, usage errors.
#include "app/cli.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

namespace korvo {
namespace {

// status stays -1 only if never set; parse stores 0 for Args and otherwise the int the parser
// returned.
struct Parsed {
  std::optional<Args> args;
  int status = -1;
  std::string out, err;
};

// The program name is put first as argv[0]; out and err capture everything the parser prints.
Parsed parse(std::vector<std::string> argv) {
  argv.insert(argv.begin(), "korvo");
  std::ostringstream out, err;
  Parsed p;
  auto r = parse_args(argv, out, err);
  // parse_args yields either Args to go on with or an exit status when it has already answered, as
  // for help, version or a usage error.
  if (auto* a = std::get_if<Args>(&r)) {
    p.args = *a;
    p.status = 0;
  } else {
    p.status = std::get<int>(r);
  }
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(Cli, Defaults) {
  const auto p = parse({});
  ASSERT_TRUE(p.args);
  const Args& a = *p.args;
  EXPECT_FALSE(a.once || a.json || a.watch || a.list_builtins || a.no_color || a.no_config);
  EXPECT_EQ(a.interval, 1.5);
  EXPECT_EQ(a.iterations, 1u);
  EXPECT_EQ(a.sort, "smart");
  EXPECT_EQ(a.tokens, "cumulative");
  EXPECT_EQ(a.top, 0u);
  EXPECT_TRUE(a.match.empty());
  EXPECT_FALSE(a.filter || a.theme || a.prices || a.pid || a.config || a.threshold_cpu ||
               a.threshold_tokens_rate || a.threshold_cost || a.prom_file || a.no_notify);
  EXPECT_TRUE(a.sort_desc);
  EXPECT_FALSE(a.compact);
  // Nothing came from the command line, so no given flag is set and a configuration file may
  // supply these values.
  EXPECT_FALSE(a.given.interval || a.given.sort || a.given.tokens || a.given.no_color);
}

TEST(Cli, AcceptedForms) {
  auto p = parse({"-1", "--top", "10", "-j", "-n", "4294967295", "-f", "repo", "--theme", "mono",
                  "-m", "a=x", "--match", "b=y", "--pid", "42", "--threshold-cpu", "150.5",
                  "--threshold-tokens-rate", "1e5", "--prices", "/p.toml", "--config", "/c.toml",
                  "--no-config", "--list-builtins", "--watch", "--threshold-cost", "20",
                  "--prom-file", "/m/korvo.prom", "--no-notify"});
  ASSERT_TRUE(p.args) << p.err;
  const Args& a = *p.args;
  EXPECT_TRUE(a.once && a.json && a.no_config && a.list_builtins && a.watch && a.no_notify);
  EXPECT_EQ(a.threshold_cost, 20.0);
  EXPECT_EQ(a.prom_file, "/m/korvo.prom");
  EXPECT_EQ(a.top, 10u);
  // 4294967295, the largest 32-bit unsigned value, is accepted for -n.
  EXPECT_EQ(a.iterations, 4294967295u);
  EXPECT_EQ(a.filter, "repo");
  EXPECT_EQ(a.theme, "mono");
  // -m and --match may repeat, and their values keep command-line order.
  EXPECT_EQ(a.match, (std::vector<std::string>{"a=x", "b=y"}));
  EXPECT_EQ(a.pid, 42u);
  EXPECT_EQ(a.threshold_cpu, 150.5);
  EXPECT_EQ(a.threshold_tokens_rate, 100000.0);
  EXPECT_EQ(a.prices, "/p.toml");
  EXPECT_EQ(a.config, "/c.toml");
}

TEST(Cli, RecordsWhatTheCommandLineGave) {
  // Values equal to the defaults still count as given.
  auto p = parse({"-i", "1.5", "--sort", "smart", "--tokens", "cumulative", "--no-color"});
  ASSERT_TRUE(p.args);
  EXPECT_TRUE(p.args->given.interval && p.args->given.sort && p.args->given.tokens &&
              p.args->given.no_color);
  p = parse({"-i", "0"});
  ASSERT_TRUE(p.args);
  EXPECT_EQ(p.args->interval, 0.0);
  EXPECT_TRUE(p.args->given.interval);
  EXPECT_FALSE(p.args->given.sort);
}

TEST(Cli, HelpAndVersion) {
  auto p = parse({"-V"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out, "korvo 2.5.0\n");
  p = parse({"--help"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out, help_text(help_width()));
  EXPECT_TRUE(p.err.empty());
}

TEST(Cli, UsageErrors) {
  // Each case must give status 2, no Args, a message on err and nothing on out: unknown option,
  // missing value, names in the wrong case, non-numbers, negative counts in both spellings,
  // 4294967296 for --top, and a stray positional such as b=y after -m a=x.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},          {"--interval"},       {"--sort", "Tokens"}, {"--theme", "solar"},
      {"--tokens", "raw"},  {"-i", "abc"},        {"-n", "-1"},         {"--iterations=-1"},
      {"--top", "4294967296"}, {"--pid", "-5"},   {"positional"},       {"-m", "a=x", "b=y"},
  };
  for (const auto& c : cases) {
    const auto p = parse(c);
    EXPECT_EQ(p.status, 2) << c[0];
    EXPECT_FALSE(p.args) << c[0];
    EXPECT_FALSE(p.err.empty()) << c[0];
    EXPECT_TRUE(p.out.empty()) << c[0];
  }
}

// The parser quotes what it refuses; a value or option name carrying terminal escapes must
// reach standard error harmless.
TEST(Cli, UsageErrorsAreCleanedForDisplay) {
  const std::string evil = "\x1b]0;owned\x07\x1b[31mx\xE2\x80\xAEy";
  const std::vector<std::vector<std::string>> cases = {
      {"-s", evil}, {"--tokens", evil}, {"--theme", evil}, {"-n", evil},
      {"-i", evil}, {"--pid", evil},    {"--" + evil},     {evil},
  };
  for (const auto& c : cases) {
    const auto p = parse(c);
    EXPECT_EQ(p.status, 2);
    EXPECT_FALSE(p.err.empty());
    // Every byte of the message must be a newline or at least 0x20, and one three-byte sequence
    // from the input must not appear at all.
    for (char ch : p.err)
      EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << c[0] << ": " << p.err;
    EXPECT_EQ(p.err.find("\xE2\x80\xAE"), std::string::npos) << p.err;
  }
}

TEST(Cli, NumbersAreDecimal) {
  // The parser's own conversion would read "010" as octal and take hex and leading blanks.
  struct Case {
    std::vector<std::string> argv;
    bool ok;
  };
  // Leading zeros and '+' pass; hex, leading blanks, empty text, a lone '.' and a dangling
  // exponent fail; "1e999" overflows to infinity and is refused, while "1e-999" underflows to zero
  // and passes because an interval of 0 is allowed.
  std::vector<Case> cases = {
      {{"-n", "010"}, true},     {{"--top", "+7"}, true},    {{"--pid", "00"}, true},
      {{"-i", ".5"}, true},      {{"-i", "5."}, true},       {{"-i", "-2.5e-1"}, true},
      {{"--threshold-cpu", "1E3"}, true},
      // An interval that never ends is refused, however it is written.
      {{"-i", "inf"}, false},    {{"-i", "-Infinity"}, false}, {{"-i", "nan"}, false},
      {{"-i", "1e999"}, false},  {{"-i", "1e-999"}, true},
      {{"-n", "0x10"}, false},   {{"-n", " 5"}, false},      {{"--top", "-0"}, false},
      {{"--pid", ""}, false},    {{"-i", "0x10"}, false},    {{"-i", "."}, false},
      {{"-i", ""}, false},       {{"-i", "1e"}, false},      {{"--threshold-tokens-rate", " 1"}, false},
  };
  // The three thresholds alike: a negative one would trip at once, NaN or infinity never.
  for (const char* option : {"--threshold-cpu", "--threshold-tokens-rate", "--threshold-cost"}) {
    // "-0" is a valid threshold, although the same text is refused for --top.
    for (const char* good : {"0", "2.50", "1e3", "-0"}) cases.push_back({{option, good}, true});
    for (const char* bad : {"-1", "-0.01", "nan", "-nan", "inf", "-Infinity", "1e999", "ten"})
      cases.push_back({{option, bad}, false});
  }
  for (const auto& c : cases) {
    const auto p = parse(c.argv);
    EXPECT_EQ(p.status, c.ok ? 0 : 2) << c.argv[0] << " '" << c.argv[1] << "' " << p.err;
  }
  auto p = parse({"-n", "010", "--top", "+7", "--pid", "00", "-i", "5."});
  ASSERT_TRUE(p.args);
  // "010" reads as ten, not eight, "+7" as seven, "00" as zero and "5." as 5.0.
  EXPECT_EQ(p.args->iterations, 10u);
  EXPECT_EQ(p.args->top, 7u);
  EXPECT_EQ(p.args->pid, 0u);
  EXPECT_EQ(p.args->interval, 5.0);
}

TEST(Cli, NamesAndIntervals) {
  EXPECT_EQ(sort_key_from("tokens"), SortKey::Tokens);
  EXPECT_EQ(sort_key_from("agent"), SortKey::Agent);
  // Names are case-sensitive, and an unknown one falls back to Smart or Cumulative instead of
  // failing.
  EXPECT_EQ(sort_key_from("Tokens"), SortKey::Smart);
  EXPECT_EQ(sort_key_name(SortKey::Uptime), "uptime");
  EXPECT_EQ(token_metric_from("fresh"), TokenMetric::Fresh);
  EXPECT_EQ(token_metric_from("Fresh"), TokenMetric::Cumulative);
}

}  // namespace
}  // namespace korvo
