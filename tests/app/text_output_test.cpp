// The --once table (widths, colours, status cells, activity texts), the agent selection,
// and the watch line, summary object and thresholds.
#include "app/text_output.hpp"
#include "app/watch.hpp"
#include "model/agent_list.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "util/utf8.hpp"

namespace korvo {
namespace {

// Builds an active agent whose cmdline is the label plus " --x" and whose cwd is "/w/" plus the
// project, so tests can look for either in the output; the cmdline is also what activity text
// falls back to.
AgentRecord agent(uint32_t pid, std::string label, std::string project = "proj") {
  AgentRecord a;
  a.pid = pid;
  a.label = std::move(label);
  a.project = std::move(project);
  a.cmdline = a.label + " --x";
  a.cwd = "/w/" + a.project;
  a.status = AgentStatus::active;
  return a;
}

TEST(TextTable, RowLinesUpWithHeader) {
  AgentRecord a = agent(4242, "claude", "a-project-with-20-ch");
  a.status = AgentStatus::busy;
  a.cpu = 12.5;
  a.rss = 1048576;
  a.uptime_sec = 3725;
  a.subagents = 2;
  a.tokens_total = 1250;
  a.cost_usd = 12.34;
  a.current_tool = "Bash";
  a.current_task = "run tests";

  // STATUS is eight characters wide and PROJECT with its gap sixteen, so every row cell must be
  // padded to the same widths for the columns to line up.
  EXPECT_EQ(header_line(false),
            "STATUS   AGENT            PID   CPU%      MEM       UP  SUB    TOK    COST  "
            "PROJECT         DOING");
  // Traced: rss 1048576 prints as 1.0M, 3725 s (1 h 2 min 5 s) as 1h02m, 1250 tokens as 1.2k, and
  // the 20-character project is cut to 13 characters plus an ellipsis.
  EXPECT_EQ(agent_row(a, false, false),
            "● BUSY   claude          4242  12.5%     1.0M    1h02m   +2   1.2k  $12.34  "
            "a-project-wit…  Bash: run tests");
  // Same character columns as the header, multi-byte glyphs counting once.
  EXPECT_EQ(char_count(agent_row(a, false, false)) - std::string("Bash: run tests").size(),
            char_count(header_line(false)) - std::string("DOING").size());
  // A count capped at the 64-bit limit still fits the TOK column.
  a.tokens_total = UINT64_MAX;
  // UINT64_MAX is about 1.84e19 and prints as 1.8e19, so the TOK cell stays six characters wide
  // and keeps its one-space gap after "+2".
  EXPECT_NE(agent_row(a, false, false).find(" +2 1.8e19  $12.34  a-project-wit"), std::string::npos)
      << agent_row(a, false, false);
}

TEST(TextTable, ColourOnlyWhereItBelongs) {
  AgentRecord a = agent(1, "codex");
  std::string plain = agent_row(a, true, false);  // no subagents, no tokens
  // rfind at position 0 tests for a prefix: with colour on, the row opens with the green active
  // status cell, a reset, and then the agent name.
  EXPECT_EQ(plain.rfind("\x1b[32m● ACTV  \x1b[0m codex", 0), 0u);
  // A zero subagent count shows as a right-aligned "-" in the SUB column.
  EXPECT_NE(plain.find("    - "), std::string::npos);
  EXPECT_NE(plain.find("      -       -  "), std::string::npos);  // no tokens, no cost
  EXPECT_EQ(plain.find("\x1b[36m"), std::string::npos);  // "-" cells never coloured

  a.subagents = 3;
  a.tokens_total = 5;
  std::string coloured = agent_row(a, true, false);
  // Non-zero subagent and token cells are wrapped in cyan, and each is padded to its column width
  // inside the escape codes, so alignment holds.
  EXPECT_NE(coloured.find("\x1b[36m  +3\x1b[0m"), std::string::npos);
  EXPECT_NE(coloured.find("\x1b[36m     5\x1b[0m"), std::string::npos);
  a.cost_usd = 0.004;
  // A cost under one cent shows as "<$0.01", right-aligned and coloured yellow.
  EXPECT_NE(agent_row(a, true, false).find("\x1b[33m <$0.01\x1b[0m"), std::string::npos);

  // The coloured header opens with bold and ends with the five-byte code for normal intensity
  // rather than a full reset.
  EXPECT_EQ(header_line(true).rfind("\x1b[1mSTATUS", 0), 0u);
  EXPECT_EQ(header_line(true).substr(header_line(true).size() - 5), "\x1b[22m");
  EXPECT_EQ(price_note(false),
            "prices as of 2026-06-10 (litellm community registry) — `--prices PATH` to override");
  // With colour on, the whole note is dimmed and then reset.
  EXPECT_EQ(price_note(true), "\x1b[2m" + price_note(false) + "\x1b[0m");
  // With colour off, no status puts an escape byte into either the row or the bare status cell.
  for (AgentStatus s : kAllStatuses) {
    a.status = s;
    EXPECT_EQ(agent_row(a, false, false).find('\x1b'), std::string::npos) << status_text(s);
    EXPECT_EQ(status_cell(s, false).find('\x1b'), std::string::npos);
  }
}

// Each status maps to a glyph and a four-letter code in an eight-column cell; busy and spawning
// add bold before their colour, and idle and stale are dim.
TEST(TextTable, StatusCells) {
  struct Case {
    AgentStatus s;
    const char* plain;
    const char* coloured;
  };
  const Case cases[] = {
      {AgentStatus::busy, "● BUSY  ", "\x1b[1m\x1b[32m● BUSY  \x1b[0m"},
      {AgentStatus::spawning, "● SPWN  ", "\x1b[1m\x1b[36m● SPWN  \x1b[0m"},
      {AgentStatus::active, "● ACTV  ", "\x1b[32m● ACTV  \x1b[0m"},
      {AgentStatus::idle, "○ IDLE  ", "\x1b[2m○ IDLE  \x1b[0m"},
      {AgentStatus::waiting, "◌ WAIT  ", "\x1b[33m◌ WAIT  \x1b[0m"},
      {AgentStatus::completed, "✓ DONE  ", "\x1b[35m✓ DONE  \x1b[0m"},
      {AgentStatus::stale, "· STAL  ", "\x1b[2m· STAL  \x1b[0m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_cell(c.s, false), c.plain);
    EXPECT_EQ(status_cell(c.s, true), c.coloured);
  }
}

// Precedence traced from the rows: a tool and a task join with ": " and either one alone stands as
// it is; otherwise idle shows its session age (125000 ms is 2m05s), waiting and completed show
// fixed texts, and idle without an age or stale falls back to the cmdline.
TEST(TextTable, ActivityTextRules) {
  struct Case {
    std::optional<std::string> tool, task;
    AgentStatus status;
    std::optional<uint64_t> age_ms;
    const char* want;
  };
  const Case cases[] = {
      {"Edit", "fix bug", AgentStatus::busy, std::nullopt, "Edit: fix bug"},
      {"Edit", std::nullopt, AgentStatus::waiting, std::nullopt, "Edit"},
      {std::nullopt, "fix bug", AgentStatus::completed, std::nullopt, "fix bug"},
      {std::nullopt, std::nullopt, AgentStatus::idle, 125000, "(idle 2m05s)"},
      {std::nullopt, std::nullopt, AgentStatus::idle, std::nullopt, "claude --x"},
      {std::nullopt, std::nullopt, AgentStatus::waiting, 5000, "(awaiting input)"},
      {std::nullopt, std::nullopt, AgentStatus::completed, std::nullopt, "(session ended)"},
      {std::nullopt, std::nullopt, AgentStatus::stale, 5000, "claude --x"},
  };
  for (const auto& c : cases) {
    AgentRecord a = agent(1, "claude");
    a.current_tool = c.tool;
    a.current_task = c.task;
    a.status = c.status;
    a.session_age_ms = c.age_ms;
    EXPECT_EQ(activity_text(a), c.want);
  }
  AgentRecord long_doing = agent(1, "claude");
  long_doing.current_task = std::string(100, 'x');
  std::string row = agent_row(long_doing, false, false);
  // The DOING cell is capped at 80 characters: 79 of the task plus an ellipsis of three bytes, so
  // the last 84 bytes are the two-space gap, those 79 and the ellipsis.
  EXPECT_EQ(row.substr(row.size() - 84), "  " + std::string(79, 'x') + "…");
}

TEST(TextTable, PriceNoteAfterTheRows) {
  Snapshot s;
  s.agents = {agent(7, "claude")};
  const std::string text = render_text_snapshot(s, false, false);
  // The header comes before the first row, and the price note closes the text with its own
  // newline.
  EXPECT_LT(text.find(header_line(false)), text.find("claude"));
  EXPECT_TRUE(text.ends_with("\n" + price_note(false) + "\n")) << text;
  // Colour only on a terminal; the option and NO_COLOR still win there.
  EXPECT_FALSE(color_enabled(false, false));
  EXPECT_FALSE(color_enabled(true, true));
}

TEST(TextTable, SummaryAndEmptyList) {
  Snapshot s;
  // Designated initialisers must follow declaration order; the agent list stays empty, so only the
  // summary, the header and the note are printed.
  s.aggregates = {.cpu = 150.25, .mem_bytes = 102400, .active = 3, .busy = 1, .waiting = 2,
                  .completed = 4, .needs_you = 2, .subagents = 5, .project_count = 6, .tokens_total = 999950};
  std::string text = render_text_snapshot(s, false, false);
  // Traced: 150.25 prints as 150.2, 102400 bytes as 100K, and 999950 tokens as 1.0M because
  // rounding to 1000.0k moves up to the next unit; the keys follow a fixed order of their own.
  EXPECT_EQ(text,
            "korvo  active=3  busy=1  need_you=2  subagents=5  waiting=2  completed=4  projects=6  "
            "cpu=150.2%  mem=100K  tokens=1.0M\n" +
                header_line(false) + "\n" + price_note(false) + "\n");
}

// select_agents filters, sorts and trims the vector in place; the cases copy the base each time.
TEST(Selection, FilterSortTop) {
  // Renders the selection as "label:pid " pairs, so order and membership compare as one string.
  auto names = [](const std::vector<AgentRecord>& v) {
    std::string out;
    for (const auto& a : v) out += a.label + ":" + std::to_string(a.pid) + " ";
    return out;
  };
  std::vector<AgentRecord> base = {agent(30, "codex", "b"), agent(10, "claude", "a"),
                                   agent(20, "aider", "c"), agent(5, "claude", "d"),
                                   agent(40, "goose", "e")};
  // Each agent differs on only one or two keys, so most sorts end in ties that show how ties are
  // broken.
  base[0].cpu = 5;
  // A NaN CPU sorts after every number, as the cpu row shows.
  base[1].cpu = std::nan("");
  base[2].cpu = 50;
  base[0].rss = 1;
  base[3].rss = 9;
  base[4].uptime_sec = 100;
  base[2].cost_usd = 1.5;
  base[0].tokens_total = 10;
  // These three counts feed only the fresh metric; the default token sort reads tokens_total,
  // which this agent leaves at 0, so it ties with the agents that have no tokens.
  base[1].tokens_input = 100;
  base[1].tokens_cache_read = 150;
  base[1].tokens_output = 7;
  base[3].tokens_total = 8;

  struct Case {
    std::optional<std::string> filter;
    const char* sort;
    uint32_t top;
    bool fresh;
    const char* want;
  };
  // All agents share a status, so "smart" and an unknown key both keep input order; top 0 means no
  // limit, and a top above the size keeps everyone. Ties keep input order, as claude:5 before
  // goose:40 under cpu and the three zero-token agents under tokens show, except for the agent
  // sort, which breaks equal labels by ascending pid.
  const Case cases[] = {
      {std::nullopt, "smart", 0, false, "codex:30 claude:10 aider:20 claude:5 goose:40 "},
      {std::nullopt, "bogus", 2, false, "codex:30 claude:10 "},
      {std::nullopt, "smart", 10, false, "codex:30 claude:10 aider:20 claude:5 goose:40 "},
      {std::nullopt, "cpu", 0, false, "aider:20 codex:30 claude:5 goose:40 claude:10 "},
      {std::nullopt, "mem", 2, false, "claude:5 codex:30 "},
      {std::nullopt, "tokens", 0, false, "codex:30 claude:5 claude:10 aider:20 goose:40 "},
      {std::nullopt, "tokens", 1, true, "claude:10 "},
      {std::nullopt, "cost", 1, false, "aider:20 "},
      {std::nullopt, "uptime", 1, false, "goose:40 "},
      {std::nullopt, "agent", 0, false, "aider:20 claude:5 claude:10 codex:30 goose:40 "},
      {"CLAUDE", "smart", 0, false, "claude:10 claude:5 "},
      {"/W/E", "smart", 0, false, "goose:40 "},  // cwd
      {"", "smart", 1, false, "codex:30 "},
      {"nothing", "cpu", 0, false, ""},
  };
  // Filters match the label or the cwd without regard to case, an empty filter keeps every agent,
  // and a filter that matches nothing leaves the vector empty.
  for (const auto& c : cases) {
    std::vector<AgentRecord> v = base;
    select_agents(v, c.filter, c.sort, c.top, c.fresh);
    EXPECT_EQ(names(v), c.want) << c.sort << " " << c.filter.value_or("-");
  }
  // That fresh value of 7 beats the others, whose only count is tokens_total (10 and 8), which is
  // why the fresh row with top 1 picks claude:10.
  EXPECT_EQ(token_metric(base[1], TokenMetric::Fresh), 7u);
  AgentRecord cwd_only = agent(1, "x");
  cwd_only.cwd = "/home/u/claude-work";
  std::vector<AgentRecord> one = {cwd_only};
  // The label "x" does not match, so the agent is kept only because its cwd contains the filter
  // text.
  select_agents(one, std::string("CLAUDE"), "smart", 0, false);
  EXPECT_EQ(one.size(), 1u);
}

// The rate averages the last twenty values and scales that per-interval figure to a minute: 1000 ×
// 60 / 1.5 = 40000. A shorter series is averaged as it is, so {10, 20} gives 15 × 60 / 0.1 = 9000,
// and an empty one gives 0.
TEST(Watch, RateOverLastTwentyValues) {
  std::vector<double> series(30, 1000.0);
  for (size_t i = 0; i < 10; ++i) series[i] = 1e9;  // older than the window
  EXPECT_DOUBLE_EQ(watch_token_rate(series, 1.5), 1000.0 * 60 / 1.5);
  EXPECT_DOUBLE_EQ(watch_token_rate({}, 1.5), 0.0);
  EXPECT_DOUBLE_EQ(watch_token_rate({10.0, 20.0}, 0.1), 15.0 * 60 / 0.1);
}

TEST(Watch, LineAndSummaryObject) {
  Snapshot s;
  s.now = 1765000000123;
  s.aggregates.active = 2;
  s.aggregates.busy = 1;
  s.aggregates.cpu = 33.25;
  s.aggregates.mem_bytes = 1536;
  s.aggregates.tokens_total = 12345;
  s.aggregates.needs_you = 1;
  // Traced: 60000.7 tokens a minute prints as 60.0k, 1536 bytes as 1.5K, 12345 tokens as 12.3k and
  // 33.25 % CPU as 33.2.
  EXPECT_EQ(watch_text_line(s, 60000.7, "01:02:03"),
            "01:02:03  active=2  busy=1  need_you=1  cpu=33.2%  mem=1.5K  tokens=12.3k  tok/min=60.0k");
  // The JSON keys are in alphabetical order, the CPU keeps full precision, and a zero cost is
  // still written, as 0.0.
  EXPECT_EQ(watch_json_line(s, 1.5),
            "{\"active\":2,\"busy\":1,\"cost_usd\":0.0,\"cpu\":33.25,\"mem_bytes\":1536,"
            "\"needs_you\":1,\"tok_per_min\":1.5,\"tokens_total\":12345,\"ts\":1765000000123}");
  s.aggregates.cost_usd = 1.234;
  // A zero rate prints as a bare 0, and a non-zero cost adds a trailing cost field rounded to
  // cents.
  EXPECT_EQ(watch_text_line(s, 0, "01:02:03"),
            "01:02:03  active=2  busy=1  need_you=1  cpu=33.2%  mem=1.5K  tokens=12.3k  tok/min=0  cost $1.23");
  s.aggregates.cpu = std::nan("");
  // Non-finite numbers, here a NaN CPU and an infinite rate, are written as JSON null.
  EXPECT_NE(watch_json_line(s, INFINITY).find("\"cpu\":null,\"mem_bytes\":1536,\"needs_you\":1,\"tok_per_min\":null"),
            std::string::npos);
}

// Limits are strict and are checked in the order CPU, token rate, cost, plan; each trip returns
// its own status (3, 4, 5, 6) and a message, and default WatchOptions trips on neither a huge CPU
// nor a huge rate.
TEST(Watch, ThresholdsStrictCpuFirst) {
  Snapshot s;
  WatchOptions opts;
  opts.threshold_cpu = 50;
  opts.threshold_tokens_rate = 100000;

  s.aggregates.cpu = 50.0;
  EXPECT_FALSE(check_thresholds(s, 100000, opts));  // equal does not trip

  s.aggregates.cpu = 50.1;
  auto trip = check_thresholds(s, 200000, opts);  // both exceeded: CPU wins
  ASSERT_TRUE(trip);
  EXPECT_EQ(trip->status, 3);
  EXPECT_EQ(trip->message, "korvo: cpu 50.1% > threshold 50.0%");

  s.aggregates.cpu = 10;
  trip = check_thresholds(s, 150000.5, opts);
  ASSERT_TRUE(trip);
  EXPECT_EQ(trip->status, 4);
  // 150000.5 a minute prints as 150.0k and the 100000 limit as 100.0k/min.
  EXPECT_EQ(trip->message, "korvo: token rate 150.0k/min > threshold 100.0k/min");

  WatchOptions none;
  s.aggregates.cpu = 1e9;
  EXPECT_FALSE(check_thresholds(s, 1e12, none));
}

TEST(Watch, CostThresholdComesLast) {
  Snapshot s;
  WatchOptions opts;
  opts.threshold_cost = 12.5;
  s.aggregates.cost_usd = 12.5;
  EXPECT_FALSE(check_thresholds(s, 0, opts));  // equal does not trip

  s.aggregates.cost_usd = 12.51;
  auto trip = check_thresholds(s, 0, opts);
  ASSERT_TRUE(trip);
  EXPECT_EQ(trip->status, 5);
  // 12.51 prints as $12.5, so the message can show equal-looking figures for a value that did
  // exceed the limit.
  EXPECT_EQ(trip->message, "korvo: cost $12.5 > threshold $12.5");

  opts.threshold_cost = 0;
  s.aggregates.cost_usd = 0.004;
  // A cost under a cent reads "<$0.01", and a zero threshold prints as an em dash instead of a
  // dollar amount.
  EXPECT_EQ(check_thresholds(s, 0, opts)->message, "korvo: cost <$0.01 > threshold \u2014");

  // CPU and token rate are checked first.
  opts.threshold_cpu = 1;
  opts.threshold_tokens_rate = 1;
  s.aggregates.cpu = 2;
  EXPECT_EQ(check_thresholds(s, 2, opts)->status, 3);
  s.aggregates.cpu = 0;
  EXPECT_EQ(check_thresholds(s, 2, opts)->status, 4);
  // With every limit at 1 and the cost still above 0: CPU 2 gives 3, CPU 0 lets the rate of 2 give
  // 4, and a rate of 0 leaves the cost to give 5.
  EXPECT_EQ(check_thresholds(s, 0, opts)->status, 5);
}

TEST(Watch, PlanWindowsAndTheClaudeBlock) {
  Snapshot s;
  PlanState& plan = s.sessions.plan;
  // The primary window is 37 % used over 300 minutes, which the message calls 5h; the secondary is
  // 11 % over 10080 minutes.
  plan.codex = CodexPlan{PlanWindow{37, 300, std::nullopt}, PlanWindow{11, 10080, std::nullopt}, 1};
  plan.claude_block = ClaudeBlock{0, 1, 1'200'000, 4.1, 320'000, 2.0, 1'500'000, 6.8};
  plan.claude_max_block_cost_usd = 8.5;  // projected at 80 % of it
  // The block shows its spent and projected cost to cents, joined by an arrow.
  EXPECT_NE(watch_text_line(s, 0, "01:02:03").find("  block=$4.10→$6.80"), std::string::npos);

  WatchOptions opts;
  opts.threshold_plan = 36.5;
  auto trip = check_thresholds(s, 0, opts);
  ASSERT_TRUE(trip);
  EXPECT_EQ(trip->status, 6);
  // The message names the window by its length in hours and gives its used percentage.
  EXPECT_EQ(trip->message, "korvo: plan window codex 5h at 37% > threshold 36.5%");
  opts.threshold_plan = 37;  // equal does not trip; the block is at 80 %
  EXPECT_EQ(check_thresholds(s, 0, opts)->message, "korvo: plan window claude 5h block at 80% > threshold 37%");
  opts.threshold_plan = 80;
  // At 80 neither the 37 % window nor the block at 6.8 / 8.5 = 80 % exceeds the limit.
  EXPECT_FALSE(check_thresholds(s, 0, opts));
  // A passed reset reads 0 %; no yardstick, no block percentage.
  opts.threshold_plan = 0;
  plan.codex->primary->used_percent = 0;
  plan.codex->secondary->used_percent = 0;
  plan.claude_max_block_cost_usd.reset();
  EXPECT_FALSE(check_thresholds(s, 0, opts));
  // The others come first.
  opts.threshold_cost = 0;
  s.aggregates.cost_usd = 1;
  plan.codex->primary->used_percent = 99;
  // The window at 99 % would trip the plan check, but the cost limit, with 1 > 0, is checked
  // earlier and returns 5.
  EXPECT_EQ(check_thresholds(s, 0, opts)->status, 5);
}

}  // namespace
}  // namespace korvo

namespace korvo {
namespace {

// The badge and the words of each attention, as the table and the summary line show them.
TEST(TextTable, AttentionBadgeAndWordsReplaceTheStatus) {
  // TZ is set to UTC so the reset clock time in the limit row does not depend on the machine's
  // zone.
  setenv("TZ", "UTC", 1);
  tzset();
  const uint64_t now = 1'765'000'000'000;  // 2025-12-06 05:46:40 UTC
  // The reset lies 3600000 − 400000 = 3200000 ms (53 min 20 s) after now, which the UTC clock
  // shows as 06:40; the turn that has waited 130000 ms reads 2m10s. Every badge fills eight
  // columns, and every kind except approval ends with the current task after " · ".
  struct Case {
    Attention attention;
    std::string detail;
    std::optional<uint64_t> resets;
    uint64_t since;
    const char* badge;
    const char* words;
  } cases[] = {
      {Attention::approval, "Bash: rm -rf build", std::nullopt, now - 5000, "! PERM  ",
       "needs approval: Bash: rm -rf build"},
      {Attention::limit, "", now + 3'600'000 - 400'000, now - 1000, "⏸ LIM   ",
       "usage limit · resets 06:40 · fix bug"},
      {Attention::login, "", std::nullopt, now, "⚿ AUTH  ", "login expired — run /login · fix bug"},
      {Attention::your_turn, "", std::nullopt, now - 130'000, "◌ YOU   ", "your turn · 2m10s · fix bug"},
  };
  for (const Case& c : cases) {
    AgentRecord a;
    a.pid = 1;
    a.label = "claude";
    a.status = AgentStatus::busy;
    a.current_task = "fix bug";
    a.attention = c.attention;
    a.attention_detail = c.detail;
    a.limit_resets_at = c.resets;
    a.attention_since_ms = c.since;
    // The fixed now is passed in, so the elapsed and reset texts do not depend on the clock.
    std::string row = agent_row(a, false, false, now);
    EXPECT_TRUE(row.starts_with(c.badge)) << row;
    EXPECT_TRUE(row.ends_with(c.words)) << row;
  }
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace korvo
