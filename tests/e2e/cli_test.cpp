// The korvo binary's command line, configuration warnings, built-in listing and start-up
// order, run as a real process with a temporary home and configuration directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support/test_support.hpp"
#include "util/utf8.hpp"

namespace korvo {
namespace {

using test::RunResult;
using test::TempDir;

// Every option's help text, verbatim.
const std::vector<std::string> kHelpTexts = {
    "Print a one-shot snapshot and exit (no TUI)",
    "Machine-readable JSON snapshot; implies --once.  With -n N (N>1) or --watch, streams NDJSON: one compact JSON object per line",
    "TUI / iteration refresh interval, in seconds",
    "With --once, print N snapshots delimited by `---`.  With --json, N compact snapshots, one per line (NDJSON)",
    "Only show agents whose label / cmdline / cwd / project matches",
    "Sort key",
    "Additional agent matchers, repeatable.  e.g. `-m mybot=python.*bot\\.py`",
    "Disable ANSI colors — colorless TUI palette, plain --once / --json output.  Same effect as a non-empty $NO_COLOR",
    "Color theme for the TUI.  One of: default, light, dracula, nord, gruvbox, monochrome.  Honored at startup; stays for the session",
    "With --once, only show top N agents",
    "Print the built-in agent matcher list and exit",
    "TOML file overriding / extending the built-in model price table",
    "Print one summary line per tick to stdout (no TUI). Pipes cleanly",
    "In --watch mode, exit with code 3 if aggregate CPU% goes above N",
    "In --watch mode, exit with code 4 if average token rate (tokens/min) exceeds N.  Useful for \"alert me if I'm burning >100k tok/min\"",
    "Open the TUI focused on a specific PID with the detail popup already showing.  Skips the agent list — useful as a wrapper from other tooling: `korvo --pid $(pgrep claude)`.  If the PID isn't a known agent on startup, falls back to the regular list view",
    "Which \"tokens\" number to display + sort by: cumulative (default) — every turn's reported usage summed across the whole session, including cache_read + cache_write reuse. Matches what the API bills for. fresh — non-cache input + output only (`tokens_input - tokens_cache_read + tokens_output`). Approximates \"tokens you paid full rate for\" — useful when long-running sessions with heavy cache reuse dominate the cumulative view",
    "Read defaults from PATH instead of the standard location (~/.config/korvo/config.toml).  See CONFIG FILE below for the key list",
    "Skip loading the config file entirely",
    "In --watch mode, exit with code 5 if the aggregate estimated cost (US dollars) goes above N",
    "In --watch mode, exit with code 6 if a Codex plan window's used percent, or the Claude five-hour block's projected cost as a percent of the largest block of the last 8 days, goes above PCT",
    "After every refresh write the figures to PATH in the Prometheus text format (for node_exporter's textfile collector); replaced atomically",
    "Do not ring the bell or send a desktop notification when an agent starts waiting for you",
    "Print one status line and exit, for tmux's status-right, shell prompts and editor status bars: \"2 need you (webshop: approval) · 3 busy · $4.21\".  --line=tmux adds tmux colour codes",
};

// Help output must end with exactly this text. Because it is compared verbatim, any change to the
// binary's description has to be copied here as well.
const std::string kLongDescription =
    "korvo is a terminal UI for monitoring AI coding agents on the system.\n"
    "Like top, but for Claude Code, Codex, Aider, Cursor, Gemini, Goose, and friends.\n"
    "\n"
    "It detects the major agent CLIs out of the box and you can teach it about\n"
    "anything else with a one-line regex via -m / $KORVO_MATCH.\n"
    "\n"
    "KEY BINDINGS (TUI):\n"
    "  q, Ctrl-C, F10  quit\n"
    "  ?, h, F1        toggle help\n"
    "  p               pause / resume refresh\n"
    "  r               refresh now\n"
    "  s, F6           cycle sort (smart/cpu/mem/tokens/cost/uptime/agent)\n"
    "  S               reverse sort direction\n"
    "  x               toggle token metric (cumulative / fresh)\n"
    "  g               toggle project grouping\n"
    "  t               toggle tree mode\n"
    "  C               toggle compact rows\n"
    "  1 - 8           toggle columns (PID CPU MEM UP SUB TOK flags COST)\n"
    "  /, f, F3, F4    filter by substring (Esc to clear)\n"
    "  K, F9           kill the selected agent (asks first)\n"
    "  j/k, ↓/↑        move selection\n"
    "  Enter           open / close the detail popup for the selected agent\n"
    "  mouse           click a row to select it, a column title to sort by it\n"
    "\n"
    "ENVIRONMENT:\n"
    "  KORVO_MATCH   semicolon-separated `label=regex` matchers\n"
    "                (additive to built-ins)\n"
    "\n"
    "CONFIG FILE:\n"
    "  Defaults are read from ~/.config/korvo/config.toml\n"
    "  ($XDG_CONFIG_HOME respected).  Flat `key = value` TOML mirroring the flags:\n"
    "  interval, sort, sort_desc, tokens, theme, no_color, compact,\n"
    "  notify, match (array of \"label=regex\").  A flag passed on\n"
    "  the command line always wins.  --config PATH reads a different\n"
    "  file; --no-config skips loading.\n"
    "\n"
    "EXIT STATUS:\n"
    "  0   normal end\n"
    "  2   error or bad command line\n"
    "  3   --watch: aggregate CPU above --threshold-cpu\n"
    "  4   --watch: token rate above --threshold-tokens-rate\n"
    "  5   --watch: aggregate cost above --threshold-cost\n"
    "  6   --watch: a plan window above --threshold-plan\n"
    "\n"
    "EXAMPLES:\n"
    "  korvo                       # full TUI\n"
    "  korvo --once                # one-shot snapshot, top -b -n 1 style\n"
    "  korvo -1 --top 10           # top-10 active agents and exit\n"
    "  korvo --json | jq           # machine-readable JSON for scripting\n"
    "  korvo --line                # one status line: who needs you, busy, cost\n"
    "  korvo --json -n 60 -i 1     # NDJSON: 60 snapshots, one JSON object per line\n"
    "  korvo --watch --json | jq   # NDJSON summary object per tick, forever\n"
    "  korvo --interval 0.5        # half-second refresh\n"
    "  korvo --sort tokens         # sort by token consumption (descending)\n"
    "  korvo --watch               # one summary line per tick (CI-friendly)\n"
    "  korvo --watch --threshold-tokens-rate 100000   # alert if >100k tok/min\n"
    "  korvo --watch --threshold-cost 20              # exit 5 once agents cost >$20\n"
    "  korvo --watch --prom-file /var/lib/prometheus/node-exporter/korvo.prom\n"
    "                              # metrics for node_exporter's textfile collector\n"
    "  korvo --prices ~/.config/korvo/prices.toml     # custom model prices\n"
    "  korvo -m \"myagent=python.*my_agent\\.py\"        # custom matcher\n"
    "  korvo --no-config           # ignore the config file for this run";

// Runs korvo with a private HOME and XDG_CONFIG_HOME so the user's own files never leak in.
class Korvo {
 public:
  // Creates the private configuration directory up front; the file inside it exists only once
  // write_config has been called.
  Korvo() { test::make_dirs(xdg()); }
  std::string xdg() const { return dir_.sub("xdg"); }
  std::string home() const { return dir_.sub("home"); }
  // korvo reads this location when XDG_CONFIG_HOME is set, so write_config changes what the next
  // run sees without needing --config.
  std::string config_path() const { return xdg() + "/korvo/config.toml"; }
  void write_config(const std::string& text) const { test::write_file(config_path(), text); }
  const TempDir& dir() const { return dir_; }

  // Prepends the binary path to args. emplace leaves any key the caller already supplied, so a
  // test can still set KORVO_PRICES or KORVO_MATCH. Otherwise both are passed as nullopt, which
  // keeps the user's own values out of the run.
  RunResult operator()(std::vector<std::string> args,
                       std::map<std::string, std::optional<std::string>> env = {}) const {
    args.insert(args.begin(), test::korvo_bin());
    env.emplace("HOME", home());
    env.emplace("XDG_CONFIG_HOME", xdg());
    env.emplace("KORVO_PRICES", std::nullopt);
    env.emplace("KORVO_MATCH", std::nullopt);
    return test::run(args, env, "", 30.0);
  }

 private:
  TempDir dir_;
};

// Splits the text on newlines. A trailing newline adds no empty last line, and empty text gives no
// lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Runs of blanks and line breaks as one space.
std::string one_spaced(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n';
    // Leading blanks are dropped and a trailing run becomes one space: "a \n  b\n" gives "a b ".
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

TEST(E2eCli, HelpShowsEveryTextAndTheLongDescription) {
  Korvo korvo;
  // Each check below runs once for each of the two spellings.
  for (const char* flag : {"--help", "-h"}) {
    const auto r = korvo({flag});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_TRUE(r.err.empty()) << r.err;
    // rfind with position 0 can only match at the start, so this checks the first line of the
    // output.
    EXPECT_EQ(r.out.rfind(
                  "Terminal UI for monitoring AI coding agents \xE2\x80\x94 like top, but for agents.\n",
                  0),
              0u);
    // Descriptions are wrapped at word boundaries: compare with runs of blanks and line
    // breaks made one space.
    const std::string flat = one_spaced(r.out);
    // Each option's text is flattened in the same way before the search, so wrapping in the output
    // cannot make it miss.
    for (const auto& text : kHelpTexts) {
      EXPECT_NE(flat.find(one_spaced(text)), std::string::npos) << "missing help text: " << text;
    }
    // The long description must be the final block: it follows a line break and ends the output
    // with exactly one newline.
    EXPECT_TRUE(r.out.ends_with("\n" + kLongDescription + "\n")) << r.out;
    // Value names, defaults and closed lists.
    for (const char* shown :
         {"-i, --interval INTERVAL=1.5", "-n, --iterations ITERATIONS=1", "-f, --filter FILTER",
          "-s, --sort SORT:{smart,cpu,mem,tokens,cost,uptime,agent}=smart", "-m, --match MATCH",
          "--theme NAME:{default,light,dracula,nord,gruvbox,monochrome,mono}", "--top TOP=0",
          "--prices PATH", "--threshold-cpu PERCENT", "--threshold-tokens-rate TOK_PER_MIN",
          "--threshold-cost DOLLARS", "--threshold-plan PCT", "--prom-file PATH", "--pid PID", "--tokens MODE:{cumulative,fresh}=cumulative", "--config PATH",
          "-1, --once", "-j, --json", "-V, --version", "--line [tmux]:{plain,tmux}"}) {
      // Each value name, default and list of allowed values must appear somewhere in the output
      // exactly as spelled here.
      EXPECT_NE(r.out.find(shown), std::string::npos) << shown;
    }
    // Laid out for 80 columns when the output is not a terminal, whatever COLUMNS says;
    // descriptions start in their own column, never at the left edge; no other system named.
    for (const auto& line : lines_of(korvo({flag}, {{"COLUMNS", "200"}}).out))
      EXPECT_LE(char_count(line), 80u) << line;
    // The help text must not name any other operating system.
    EXPECT_EQ(r.out.find("Windows"), std::string::npos);
    // The Options: heading sets in_options and the next blank line clears it; only the lines
    // between them must be indented.
    bool in_options = false;
    for (const auto& line : lines_of(r.out)) {
      if (line == "Options:") in_options = true;
      else if (line.empty()) in_options = false;
      else if (in_options) EXPECT_TRUE(line.starts_with("  ")) << line;
    }
    // Options appear in declaration order, after help and version.
    std::vector<std::string> longs;
    // Reads the long name from each option line. For "  -i, --interval INTERVAL=1.5" the search
    // from index 2 finds "--interval", which is then cut at the next space or comma.
    for (const auto& line : lines_of(r.out)) {
      // The first blank line after at least one option ends the options block; blank lines before
      // any option are skipped.
      if (line.empty() && !longs.empty()) break;  // the long description follows
      if (!line.starts_with("  -")) continue;
      const size_t at = line.find("--", 2);
      longs.push_back(line.substr(at, line.find_first_of(" ,", at) - at));
    }
    EXPECT_EQ(longs, (std::vector<std::string>{
                         "--help", "--version", "--once", "--json", "--interval", "--iterations",
                         "--filter", "--sort", "--match", "--no-color", "--theme", "--top",
                         "--list-builtins", "--prices", "--watch", "--threshold-cpu",
                         "--threshold-tokens-rate", "--threshold-cost", "--threshold-plan", "--pid", "--tokens",
                         "--config", "--no-config", "--prom-file", "--no-notify", "--line"}));
  }
}

TEST(E2eCli, Version) {
  Korvo korvo;
  for (const char* flag : {"-V", "--version"}) {
    const auto r = korvo({flag});
    EXPECT_EQ(r.status, 0);
    // The version line is compared whole, trailing newline included.
    EXPECT_EQ(r.out, "korvo 2.5.0\n");
    EXPECT_TRUE(r.err.empty());
  }
}

TEST(E2eCli, UsageErrorsExitTwoWithTheParserMessage) {
  Korvo korvo;
  // Each case is one parser rejection: an unknown option, a missing value, a sort or theme value
  // in the wrong case, text or a negative count where a number is needed, a stray positional word,
  // and thresholds that are negative, NaN or carry a currency sign.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},     {"--interval"},  {"--sort", "Tokens"}, {"-i", "fast"},
      {"-n", "-1"},    {"--top", "x"},  {"--theme", "Mono"},  {"stray"},
      {"--watch", "--threshold-cost=-1"}, {"--watch", "--threshold-cost", "NaN"},
      {"--watch", "--threshold-cost", "$5"},
  };
  for (const auto& args : cases) {
    const auto r = korvo(args);
    // A usage error gives status 2 and nothing on stdout; the parser's message goes only to
    // stderr.
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_TRUE(r.out.empty()) << args[0];
    EXPECT_FALSE(r.err.empty()) << args[0];
  }
  // The message names the rejected value exactly as it was given.
  EXPECT_NE(korvo({"--sort", "Tokens"}).err.find("Tokens"), std::string::npos);
}

TEST(E2eCli, BuiltinListingWinsOverEveryMode) {
  Korvo korvo;
  const auto r = korvo({"--list-builtins"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.err.empty());
  const auto rows = lines_of(r.out);
  // There are 22 built-in matchers, one per row; the first row is claude, with its full pattern.
  ASSERT_EQ(rows.size(), 22u);
  EXPECT_EQ(rows[0],
            "claude            (^|[\\s/\\\\])claude(-code)?(\\.(exe|cmd|ps1|bat))?(\\s|$)");
  int amp = 0;
  for (const auto& row : rows) {
    // gap is the first space, which assumes that no label contains a space.
    const size_t gap = row.find(' ');
    ASSERT_NE(gap, std::string::npos) << row;
    // Label padded to 16, then two spaces, then the pattern.
    EXPECT_EQ(row.find_first_not_of(' ', gap), 18u) << row;
    if (row.starts_with("amp ")) ++amp;
  }
  // amp has two rows, so one label can map to more than one pattern.
  EXPECT_EQ(amp, 2);

  // --list-builtins must give identical output whatever mode flag comes with it, whether that flag
  // is placed before or after it.
  for (const auto& mode : std::vector<std::vector<std::string>>{
           {"--list-builtins", "--watch"}, {"--json", "--list-builtins"}, {"-1", "--list-builtins"}}) {
    const auto m = korvo(mode);
    EXPECT_EQ(m.status, 0) << mode[0];
    EXPECT_EQ(m.out, r.out) << mode[0];
  }
}

TEST(E2eCli, ConfigurationWarnings) {
  struct Case {
    std::string toml;
    std::vector<std::string> warnings;
  };
  // Each case pairs a file with the warnings expected, in order; an empty list means stderr stays
  // empty. Unknown keys are reported sorted, so alpha comes before zeta although it is written
  // after it. A single string is accepted for match, and the theme alias mono is accepted.
  const std::vector<Case> cases = {
      {"", {}},
      {"interval = 0\n", {"interval: expected a positive number, got integer"}},
      {"interval = 0.25\n", {}},
      {"interval = \"2\"\n", {"interval: expected a positive number, got string `2`"}},
      {"sort = \"Tokens\"\n",
       {"sort: unknown value `Tokens` (expected one of: smart, cpu, mem, tokens, cost, uptime, "
        "agent)"}},
      {"no_color = \"yes\"\n", {"no_color: expected true/false, got string `yes`"}},
      {"match = [\"a=b\", 3, \"c=d\"]\n", {"match: expected string entries, got integer"}},
      {"match = \"a=b\"\n", {}},
      {"theme = \"mono\"\n", {}},
      {"zeta = 1\nalpha = 2\n", {"unknown key `alpha` (ignored)", "unknown key `zeta` (ignored)"}},
      // A key holding a terminal escape is reported without the escape.
      {"\"bad\\u001b[2Jkey\" = 1\n", {"unknown key `badkey` (ignored)"}},
  };
  Korvo korvo;
  for (const auto& c : cases) {
    // The same config file is rewritten for each case before korvo runs.
    korvo.write_config(c.toml);
    // --list-builtins reads the configuration and then prints and exits, so stderr holds only the
    // configuration warnings.
    const auto r = korvo({"--list-builtins"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> expected;
    // Every warning carries the korvo: config: prefix.
    for (const auto& w : c.warnings) expected.push_back("korvo: config: " + w);
    EXPECT_EQ(lines_of(r.err), expected) << c.toml;
    // Warnings never change the listing: it still has 22 rows.
    EXPECT_EQ(lines_of(r.out).size(), 22u);
  }
}

TEST(E2eCli, ConfigurationFileProblemsGiveOneLine) {
  Korvo korvo;
  // A parse error that follows a valid key still gives a single warning line.
  korvo.write_config("sort = \"cpu\"\n[unterminated\n");
  auto r = korvo({"--list-builtins"});
  EXPECT_EQ(r.status, 0);
  auto err = lines_of(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_TRUE(err[0].starts_with("korvo: config: ")) << err[0];
  EXPECT_TRUE(err[0].ends_with("; using built-in defaults")) << err[0];

  // A --config path that does not exist gets the same one-line form, with the path named first.
  const std::string missing = korvo.dir().sub("elsewhere.toml");
  r = korvo({"--config", missing, "--list-builtins"});
  err = lines_of(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_TRUE(err[0].starts_with("korvo: config: " + missing + ": ")) << err[0];
  EXPECT_TRUE(err[0].ends_with("; using built-in defaults")) << err[0];

  // --no-config reads nothing, not even a named file.
  r = korvo({"--config", missing, "--no-config", "--list-builtins"});
  EXPECT_TRUE(r.err.empty()) << r.err;
  r = korvo({"--no-config", "--list-builtins"});
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST(E2eCli, MissingPriceFileWarnsOnceAndContinues) {
  Korvo korvo;
  const std::string missing = korvo.dir().sub("prices.toml");
  // The price file is named once by flag and once through KORVO_PRICES; each way must warn exactly
  // once.
  for (const auto& [args, env] :
       std::vector<std::pair<std::vector<std::string>, std::map<std::string, std::optional<std::string>>>>{
           {{"--once", "--prices", missing}, {}},
           {{"--once"}, {{"KORVO_PRICES", missing}}}}) {
    const auto r = korvo(args, env);
    int warnings = 0;
    for (const auto& line : lines_of(r.err)) {
      // Only lines with this prefix are counted; any other stderr output from the snapshot is
      // ignored.
      if (line.starts_with("korvo: --prices ")) {
        ++warnings;
        EXPECT_TRUE(line.starts_with("korvo: --prices " + missing + ": ")) << line;
      }
    }
    EXPECT_EQ(warnings, 1) << r.err;
  }
  // The listing does no price work at all.
  EXPECT_TRUE(korvo({"--list-builtins", "--prices", missing}).err.empty());
}

// A FIFO never has to be opened by a writer for korvo to go on: it is refused like any
// other file that is not a regular one, with the usual warning and the built-in values.
TEST(E2eCli, FifoAsConfigurationOrPriceFileIsRefused) {
  Korvo korvo;
  const std::string fifo = korvo.dir().sub("fifo.toml");
  // mkfifo creates a pipe that has no writer. Opening it for reading would block, so a hang here
  // would show up as the run's timeout.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = korvo({"--config", fifo, "--list-builtins"});
  EXPECT_EQ(r.status, 0);
  // The whole of stderr is checked: one line, naming the path and the reason.
  EXPECT_EQ(r.err, "korvo: config: " + fifo + ": not a regular file; using built-in defaults\n");
  // A --filter that no agent matches keeps the JSON snapshot free of agent rows. The FIFO is given
  // by flag in the first case and through KORVO_PRICES in the second.
  for (const auto& [args, env] :
       std::vector<std::pair<std::vector<std::string>, std::map<std::string, std::optional<std::string>>>>{
           {{"--json", "--prices", fifo, "--filter", "no-such-agent-fifo"}, {}},
           {{"--json", "--filter", "no-such-agent-fifo"}, {{"KORVO_PRICES", fifo}}}}) {
    r = korvo(args, env);
    EXPECT_EQ(r.status, 0);
    // Only the presence of this line is checked, and the run still exits 0.
    EXPECT_NE(r.err.find("korvo: --prices " + fifo + ": cannot read the price file: not a regular file\n"),
              std::string::npos)
        << r.err;
  }
}

// Two fake agents in one private directory: "codex" started over a second before "claude",
// so sorting by uptime and by label give opposite orders.
TEST(E2eCli, CommandLineWinsOverConfigurationFile) {
  Korvo korvo;
  const std::string work = korvo.dir().sub("precedence-work-dir");
  test::make_dirs(work);
  // spawn_sleeper starts a process named like the agent, with work as its directory. The 1.3 s
  // pause makes codex's uptime exceed claude's by more than a second.
  auto older = test::spawn_sleeper("codex", work);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  auto newer = test::spawn_sleeper("claude", work);
  // Gives claude time to be running before korvo looks.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const auto first_label = [&](const std::vector<std::string>& extra) {
    // --filter on the private directory keeps every other process out of the list.
    std::vector<std::string> args = {"--json", "--filter", work};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = korvo(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Labels also appear in the activity log; only the agents list counts.
    const size_t agents = r.out.find("\"agents\": [");
    const size_t claude = r.out.find("\"label\": \"claude\"", agents);
    const size_t codex = r.out.find("\"label\": \"codex\"", agents);
    EXPECT_NE(claude, std::string::npos) << r.out;
    EXPECT_NE(codex, std::string::npos) << r.out;
    // Whichever label appears first in the agents list is the one that was sorted first.
    return claude < codex ? std::string("claude") : std::string("codex");
  };

  // uptime puts the longer-running codex first and agent puts claude first, so each pair shows the
  // command-line --sort replacing the file's sort.
  korvo.write_config("sort = \"uptime\"\n");
  EXPECT_EQ(first_label({}), "codex");
  EXPECT_EQ(first_label({"--sort", "agent"}), "claude");
  korvo.write_config("sort = \"agent\"\n");
  EXPECT_EQ(first_label({}), "claude");
  EXPECT_EQ(first_label({"--sort", "uptime"}), "codex");
  // With --no-config the flag is the only source of the sort, and the result is the same.
  EXPECT_EQ(first_label({"--sort", "uptime", "--no-config"}), "codex");
}

// User matchers are tried in order: -m entries, then the file's `match`, then KORVO_MATCH.
TEST(E2eCli, UserMatcherOrder) {
  Korvo korvo;
  const std::string work = korvo.dir().sub("matcher-order-dir");
  test::make_dirs(work);
  // house-bot matches no built-in, so it can only be listed through a user matcher; --serve is
  // there for the environment's pattern.
  auto bot = test::spawn_sleeper("/opt/bin/house-bot", work, {"--serve"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const auto label = [&](const std::vector<std::string>& extra,
                         std::map<std::string, std::optional<std::string>> env) {
    std::vector<std::string> args = {"--json", "--filter", work};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = korvo(args, env);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string key = "\"label\": \"";
    const size_t agents = r.out.find("\"agents\": [");
    // 11 is the length of "agents": [, so a ] right after it means the list is empty.
    if (agents == std::string::npos || r.out.compare(agents + 11, 1, "]") == 0) {
      return std::string("<none>");
    }
    // Takes the first agent's label: the text between the key's opening quote and the next quote.
    const size_t at = r.out.find(key, agents);
    const size_t start = at + key.size();
    return r.out.substr(start, r.out.find('"', start) - start);
  };

  // With no user matchers at all, the bot is not treated as an agent.
  EXPECT_EQ(label({}, {}), "<none>");
  korvo.write_config("match = [\"from-file=house-bot\"]\n");
  const std::map<std::string, std::optional<std::string>> env = {
      {"KORVO_MATCH", " ; from-env = house-bot\\s--serve ;"}};
  // The file's matcher is tried before the one from KORVO_MATCH.
  EXPECT_EQ(label({}, env), "from-file");
  // An invalid -m regex does not stop the run, and the later valid -m entry wins over both the
  // file and the environment.
  EXPECT_EQ(label({"-m", "broken=(", "-m", "from-flag=bot"}, env), "from-flag");
  // Without the file, the environment's matcher is the first one that applies.
  EXPECT_EQ(label({"--no-config"}, env), "from-env");
}

}  // namespace
}  // namespace korvo
