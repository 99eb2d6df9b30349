// Configuration file: validation warnings, read/parse failures, location rules and the
// merge under the command line, on real files in a temporary directory.
#include "app/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "support/test_support.hpp"

namespace korvo {
namespace {

using test::TempDir;
using test::write_file;

// Every call rewrites the same config.toml in dir, so each case sees only its own text.
FileConfig load_text(const TempDir& dir, const std::string& text) {
  const std::string path = dir.sub("config.toml");
  write_file(path, text);
  return load_config(path);
}

TEST(Config, KeyWarnings) {
  struct Case {
    std::string toml;
    std::vector<std::string> warnings;
  };
  // Warnings are compared as exact strings: the value's TOML type is named, strings appear in
  // backticks, and nan or inf are floats that are refused; unknown keys come in byte order, so
  // "Sub" precedes "alpha" because uppercase bytes sort first.
  const std::vector<Case> cases = {
      {"interval = 0\n", {"interval: expected a positive number, got integer"}},
      {"interval = -2.5\n", {"interval: expected a positive number, got float"}},
      {"interval = nan\n", {"interval: expected a positive number, got float"}},
      {"interval = inf\n", {"interval: expected a positive number, got float"}},
      {"interval = \"2\"\n", {"interval: expected a positive number, got string `2`"}},
      {"interval = 1979-05-27\n", {"interval: expected a positive number, got datetime"}},
      {"sort = \"Tokens\"\n",
       {"sort: unknown value `Tokens` (expected one of: smart, cpu, mem, tokens, cost, uptime, "
        "agent)"}},
      {"tokens = \"raw\"\n", {"tokens: unknown value `raw` (expected one of: cumulative, fresh)"}},
      {"theme = \"solar\"\n",
       {"theme: unknown value `solar` (expected one of: default, light, dracula, nord, gruvbox, "
        "monochrome, mono)"}},
      {"sort = 3\n", {"sort: expected a string, got integer"}},
      {"theme = [\"nord\"]\n", {"theme: expected a string, got array"}},
      {"no_color = \"yes\"\n", {"no_color: expected true/false, got string `yes`"}},
      {"compact = 1\n", {"compact: expected true/false, got integer"}},
      {"notify = \"off\"\n", {"notify: expected true/false, got string `off`"}},
      {"sort_desc = {a = 1}\n", {"sort_desc: expected true/false, got table"}},
      {"match = [\"a=b\", 3, \"c=d\"]\n", {"match: expected string entries, got integer"}},
      {"match = true\n", {"match: expected an array of \"label=regex\" strings, got boolean"}},
      // Keys are visited in byte order, not file order; sub-tables are unknown keys too.
      {"zeta = 1\nalpha = 2\n[Sub]\nx = 1\n",
       {"unknown key `Sub` (ignored)", "unknown key `alpha` (ignored)",
        "unknown key `zeta` (ignored)"}},
      {"Interval = 2\n", {"unknown key `Interval` (ignored)"}},
  };
  // One directory serves all cases, since load_text overwrites the file each time.
  TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(load_text(dir, c.toml).warnings, c.warnings) << c.toml;
  }
}

TEST(Config, AcceptedValues) {
  TempDir dir;
  auto cfg = load_text(dir,
                       "interval = 0.25\nsort = \"cpu\"\ntokens = \"fresh\"\ntheme = \"mono\"\n"
                       "no_color = false\nsort_desc = false\ncompact = true\nnotify = false\n"
                       "match = [\"a=b\", 3, \"c=d\"]\n");
  // The single warning is for the integer inside match; the string entries around it are still
  // taken.
  EXPECT_EQ(cfg.warnings.size(), 1u);
  EXPECT_EQ(cfg.interval, 0.25);
  EXPECT_EQ(cfg.sort, "cpu");
  EXPECT_EQ(cfg.tokens, "fresh");
  EXPECT_EQ(cfg.theme, "mono");
  EXPECT_EQ(cfg.no_color, false);
  EXPECT_EQ(cfg.sort_desc, false);
  EXPECT_EQ(cfg.compact, true);
  EXPECT_EQ(cfg.notify, false);
  EXPECT_EQ(cfg.match, (std::vector<std::string>{"a=b", "c=d"}));

  // A plain string for match becomes a one-element list and the integer 3 is read as 3.0, neither
  // with a warning.
  cfg = load_text(dir, "interval = 3\nmatch = \"a=b\"\n");
  EXPECT_TRUE(cfg.warnings.empty());
  EXPECT_EQ(cfg.interval, 3.0);
  EXPECT_EQ(cfg.match, (std::vector<std::string>{"a=b"}));

  // A bad value leaves that key absent and the others taken.
  cfg = load_text(dir, "interval = 0\nsort = \"mem\"\n");
  EXPECT_FALSE(cfg.interval);
  EXPECT_EQ(cfg.sort, "mem");
}

TEST(Config, UnreadableOrBrokenFileGivesOneWarningAndNoValues) {
  TempDir dir;
  const std::string missing = dir.sub("nope.toml");
  auto cfg = load_config(missing);
  ASSERT_EQ(cfg.warnings.size(), 1u);
  // rfind from position 0 is a starts-with test: the warning begins with the path and ": ".
  EXPECT_EQ(cfg.warnings[0].rfind(missing + ": ", 0), 0u) << cfg.warnings[0];
  EXPECT_TRUE(cfg.warnings[0].ends_with("; using built-in defaults"));

  // A directory passed as the file also gives one warning that starts with its path.
  cfg = load_config(dir.path());  // a directory
  ASSERT_EQ(cfg.warnings.size(), 1u);
  EXPECT_EQ(cfg.warnings[0].rfind(dir.path() + ": ", 0), 0u);

  // A single byte 0xFF, which is not valid UTF-8, rejects the whole file, so the valid sort before
  // it is dropped as well.
  cfg = load_text(dir, "sort = \"cpu\"\nno_color = \xFF\n");
  ASSERT_EQ(cfg.warnings.size(), 1u);
  EXPECT_TRUE(cfg.warnings[0].ends_with("; using built-in defaults"));
  EXPECT_FALSE(cfg.sort);

  cfg = load_text(dir, "sort = \"cpu\"\ninterval = = 2\n[broken\n");
  ASSERT_EQ(cfg.warnings.size(), 1u) << cfg.warnings[0];
  const std::string& w = cfg.warnings[0];
  EXPECT_EQ(w.find('\n'), std::string::npos) << w;
  EXPECT_EQ(w.find('\t'), std::string::npos) << w;
  EXPECT_EQ(w.find("  "), std::string::npos) << w;
  EXPECT_TRUE(w.ends_with("; using built-in defaults")) << w;
  EXPECT_NE(w.find("line 2"), std::string::npos) << w;
  EXPECT_FALSE(cfg.sort);
}

// Sets or unsets environment variables for one scope.
class ScopedEnv {
 public:
  // name is kept as a pointer and must outlive the object; any earlier value is copied into old_
  // before the change.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Restores the saved value, or unsets the variable when there was none; nested objects unwind in
  // reverse order, so each puts back what it found.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Config, Locate) {
  TempDir dir;
  const std::string xdg = dir.sub("xdg");
  const std::string home = dir.sub("home");
  test::make_dirs(xdg + "/korvo");
  test::make_dirs(home + "/.config/korvo");

  Args args;
  {
    ScopedEnv x("XDG_CONFIG_HOME", xdg.c_str());
    ScopedEnv h("HOME", home.c_str());
    EXPECT_EQ(locate_config(args), std::nullopt);  // nothing there yet, no warning either
    write_file(home + "/.config/korvo/config.toml", "");
    // With XDG_CONFIG_HOME set and not empty, the HOME location is never consulted.
    EXPECT_EQ(locate_config(args), std::nullopt);  // XDG wins even when its file is missing
    write_file(xdg + "/korvo/config.toml", "");
    EXPECT_EQ(locate_config(args), xdg + "/korvo/config.toml");

    // An explicit --config path is returned although the file does not exist, and --no-config
    // overrides it.
    args.config = dir.sub("missing.toml");
    EXPECT_EQ(locate_config(args), dir.sub("missing.toml"));
    args.no_config = true;
    EXPECT_EQ(locate_config(args), std::nullopt);
  }
  args = Args{};
  {
    // An empty XDG_CONFIG_HOME counts as unset, so the HOME location is used.
    ScopedEnv x("XDG_CONFIG_HOME", "");
    ScopedEnv h("HOME", home.c_str());
    EXPECT_EQ(locate_config(args), home + "/.config/korvo/config.toml");
  }
  {
    // A directory in place of the file is not a configuration file.
    test::make_dirs(dir.sub("xdg2/korvo/config.toml"));
    ScopedEnv x("XDG_CONFIG_HOME", dir.sub("xdg2").c_str());
    EXPECT_EQ(locate_config(args), std::nullopt);
  }
}

TEST(Config, MergeKeepsCommandLineValues) {
  FileConfig file;
  file.interval = 0.25;
  file.sort = "cpu";
  file.tokens = "fresh";
  file.no_color = true;
  file.theme = "nord";
  file.sort_desc = false;
  file.compact = true;
  file.match = std::vector<std::string>{"c=d"};

  Args plain;
  plain.match = {"a=b"};
  merge_config(file, plain);
  EXPECT_EQ(plain.interval, 0.25);
  EXPECT_EQ(plain.sort, "cpu");
  EXPECT_EQ(plain.tokens, "fresh");
  EXPECT_TRUE(plain.no_color);
  EXPECT_EQ(plain.theme, "nord");
  EXPECT_FALSE(plain.sort_desc);
  EXPECT_TRUE(plain.compact);
  // Match patterns from both sides are kept, command-line ones first.
  EXPECT_EQ(plain.match, (std::vector<std::string>{"a=b", "c=d"}));

  // Explicit command-line values win even when they equal the defaults.
  Args given;
  // With the given flags set, the file's interval, sort, tokens and no_color stay out; theme has
  // no flag and wins simply by being set on the command line.
  given.given = {true, true, true, true};
  given.theme = "light";
  merge_config(file, given);
  EXPECT_EQ(given.interval, 1.5);
  EXPECT_EQ(given.sort, "smart");
  EXPECT_EQ(given.tokens, "cumulative");
  EXPECT_FALSE(given.no_color);
  EXPECT_EQ(given.theme, "light");

  // no_color = false in the file turns off nothing the command line did not set.
  FileConfig off;
  off.no_color = false;
  Args a;
  merge_config(off, a);
  EXPECT_FALSE(a.no_color);
}

TEST(Config, NotifyOnlySwitchesOff) {
  struct Case {
    std::optional<bool> file;
    bool flag;
    bool no_notify;
  };
  // Each case is file value, command-line flag, expected no_notify: the file can set no_notify but
  // never clear one the command line set.
  const Case cases[] = {{std::nullopt, false, false}, {false, false, true}, {true, false, false},
                        {true, true, true},           {std::nullopt, true, true}};
  for (const auto& c : cases) {
    FileConfig file;
    file.notify = c.file;
    Args a;
    a.no_notify = c.flag;
    merge_config(file, a);
    EXPECT_EQ(a.no_notify, c.no_notify) << (c.file ? (*c.file ? "true" : "false") : "absent") << " " << c.flag;
  }
}

}  // namespace
}  // namespace korvo
