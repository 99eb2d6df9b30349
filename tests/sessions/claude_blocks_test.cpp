// Claude's five-hour blocks: where blocks start and end, the current block's rates and
// projections, and the reader counting old transcripts and sub-agents toward them.
#include "sessions/claude_blocks.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "sessions/claude_fixture.hpp"
#include "sessions/claude_reader.hpp"
#include "sessions/session_home.hpp"

namespace korvo {
namespace {

// One minute and one hour in milliseconds, the unit of every timestamp in this file.
constexpr int64_t kM = 60'000, kH = 60 * kM;
// 2026-12-13T00:00:00Z
constexpr int64_t kDay0 = 1797120000000;

// Each case feeds messages of 1000 tokens and $1 each, then checks the current block and the
// largest block total. A block starts on the hour before its first message (10:20 gives 10:00) and
// lasts five hours. A message past its end opens a new block from its own hour, so 10:20 and 15:20
// give blocks at 10:00 and 15:00. A block is current only while now is before its end. A message
// 30 hours old still counts toward the largest total, but one nine days old does not.
TEST(ClaudeBlocks, EdgesOfBlocks) {
  struct Case {
    const char* name;
    std::vector<int64_t> at;  // message times, 1000 tokens and $1 each
    int64_t now;
    std::optional<int64_t> start;  // of the current block
    // Tokens expected in the current block; not checked when start is empty.
    uint64_t tokens;
    // Largest block total the plan should report, with zero standing for none.
    uint64_t max_tokens;
  };
  // Off the hour, so the cases also show the block start being floored to 10:00.
  const int64_t t = kDay0 + 10 * kH + 20 * kM;  // 10:20
  const Case cases[] = {
      {"one block", {t, t + 2 * kH}, t + 3 * kH, kDay0 + 10 * kH, 2000, 2000},
      {"a gap of exactly five hours starts a block", {t, t + 5 * kH}, t + 5 * kH + kM, kDay0 + 15 * kH, 1000, 1000},
      {"a gap just under five hours does not", {t, t + 4 * kH + 39 * kM}, t + 4 * kH + 39 * kM, kDay0 + 10 * kH, 2000, 2000},
      {"a message after the block's end starts the next", {t, t + 4 * kH, t + 4 * kH + 50 * kM}, t + 5 * kH,
       kDay0 + 15 * kH, 1000, 2000},
      {"started 4 h 59 min ago", {kDay0 + 10 * kH}, kDay0 + 14 * kH + 59 * kM, kDay0 + 10 * kH, 1000, 1000},
      {"ended at five hours", {kDay0 + 10 * kH}, kDay0 + 15 * kH, std::nullopt, 0, 1000},
      {"across midnight", {kDay0 - 90 * kM, kDay0 + 10 * kM}, kDay0 + 20 * kM, kDay0 - 2 * kH, 2000, 2000},
      {"no message in 24 hours", {kDay0 - 30 * kH}, kDay0, std::nullopt, 0, 1000},
      {"nothing in eight days", {kDay0 - 9 * 24 * kH}, kDay0, std::nullopt, 0, 0},
      {"no messages", {}, kDay0, std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    // Tags any failure inside the loop with the case name.
    SCOPED_TRACE(c.name);
    std::vector<UsageEvent> events;
    // UsageEvent takes the time, the tokens and the cost, in that order.
    for (int64_t ms : c.at) events.push_back(UsageEvent{ms, 1000, 1.0});
    PlanState plan;
    fill_claude_blocks(events, c.now, plan);
    if (!c.start) {
      EXPECT_EQ(plan.claude_block, std::nullopt);
    } else {
      ASSERT_TRUE(plan.claude_block);
      EXPECT_EQ(plan.claude_block->start_ms, static_cast<uint64_t>(*c.start));
      // Every block is five hours long, so its end is checked against start.
      EXPECT_EQ(plan.claude_block->end_ms, static_cast<uint64_t>(*c.start + 5 * kH));
      EXPECT_EQ(plan.claude_block->tokens, c.tokens);
    }
    // value_or(0) lets an empty maximum match a zero in the table.
    EXPECT_EQ(plan.claude_max_block_tokens.value_or(0), c.max_tokens);
    // At $1 per 1000 tokens, the largest cost times 1000 must equal the largest token count; both
    // are small integers and exact as doubles.
    EXPECT_EQ(plan.claude_max_block_cost_usd.value_or(0) * 1000, static_cast<double>(c.max_tokens));
  }
}

// Rates come from the last ten minutes before now. The event exactly ten minutes back is left out,
// so 4000 + 2000 = 6000 tokens give 600 per minute and $3 gives $18 per hour. The projections add
// those rates over the 180 minutes left until 15:00.
TEST(ClaudeBlocks, RatesOverTheLastTenMinutesAndProjection) {
  // Block 10:00-15:00, now 12:00: 6000 tokens and $3 in the last ten minutes.
  const int64_t now = kDay0 + 12 * kH;
  std::vector<UsageEvent> events{{kDay0 + 10 * kH + 5 * kM, 50'000, 10.0},
                                 {now - 9 * kM, 4'000, 2.0},
                                 {now - 10 * kM, 99, 0.5},  // just outside the window
                                 {now, 2'000, 1.0}};
  // The events are written out of time order, so they are sorted by time before the call.
  std::stable_sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.ms < b.ms; });
  PlanState plan;
  fill_claude_blocks(events, now, plan);
  ASSERT_TRUE(plan.claude_block);
  const ClaudeBlock& b = *plan.claude_block;
  // The block total still includes the 99 tokens outside the rate window: 50000 + 4000 + 99 +
  // 2000.
  EXPECT_EQ(b.tokens, 56'099u);
  EXPECT_DOUBLE_EQ(b.cost_usd, 13.5);
  EXPECT_DOUBLE_EQ(b.tokens_per_min, 600.0);
  EXPECT_DOUBLE_EQ(b.cost_per_hour, 18.0);
  EXPECT_EQ(b.projected_tokens, 56'099u + 600u * 180u);
  EXPECT_DOUBLE_EQ(b.projected_cost_usd, 13.5 + 18.0 * 3);
}

// Formats epoch milliseconds as a UTC timestamp with milliseconds, the form the fixture lines
// carry.
std::string utc(int64_t ms) {
  const time_t secs = static_cast<time_t>(ms / 1000);
  struct tm tm {};
  gmtime_r(&secs, &tm);
  char buf[40];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  // Adding 1000 and dropping the first digit pads the milliseconds to three digits: 7 ms gives
  // "1007", then "007".
  return std::string(buf) + "." + std::to_string(1000 + ms % 1000).substr(1) + "Z";
}

// Uses the real clock, so the block start is only checked to fall on a whole hour.
TEST(ClaudeBlocks, ReaderCountsEveryTranscriptOfTheLastEightDaysOnce) {
  test::SessionHome home;
  const uint64_t now = test::now_ms();
  const int64_t n = static_cast<int64_t>(now);
  // Builds a sonnet assistant line stamped at `at`.
  auto said = [&](const std::string& id, int64_t at, test::Usage u) {
    return test::assistant_line(id, "claude-sonnet-4-5", u, "[]", "null", utc(at));
  };
  const std::string dir = ".claude/projects/-w-blocks/";
  // Today: a session (listed) with a sub-agent; both count toward the current block.
  home.file(dir + "today.jsonl", test::user_prompt_line("go", utc(n - 20 * kM)) + said("t1", n - 5 * kM, {1000, 200, 0, 0}),
            now, 5 * kM);
  // The sub-agent's 100000 tokens are all one-hour cache writes. With the parent's 1000 in and 200
  // out, they make the current block's 101200.
  home.file(dir + "today/subagents/agent-a.jsonl",
            test::sidechain(said("s1", n - 4 * kM, {0, 0, 0, 100000, 100000}), "today", "a"), now, 4 * kM);
  // Three days ago: no session any more, but the largest block of the week.
  const int64_t old = n - 3 * 24 * kH;
  // Both messages fall in one block: 3000000 tokens at $3/M is $9, the largest block of the eight
  // days.
  home.file(dir + "old.jsonl", said("o1", old, {2'000'000, 0, 0, 0}) + said("o2", old + kH, {1'000'000, 0, 0, 0}), now,
            3 * 24 * kH);
  // Nine days ago: left alone.
  home.file(dir + "ancient.jsonl", said("x1", n - 9 * 24 * kH, {9'000'000, 0, 0, 0}), now, 9 * 24 * kH);

  SessionsBlock b = read_claude_sessions({}, now);
  // Only today's transcript is listed: the older ones lie past the listing cut, and the sub-agent
  // counts for its parent.
  ASSERT_EQ(b.sessions.size(), 1u);
  ASSERT_TRUE(b.plan.claude_block);
  const ClaudeBlock& cur = *b.plan.claude_block;
  EXPECT_EQ(cur.tokens, 101'200u);
  // sonnet: 1000 in at $3/M, 200 out at $15/M, 100000 one-hour writes at $6/M
  EXPECT_NEAR(cur.cost_usd, 0.003 + 0.003 + 0.6, 1e-9);
  // The block starts on the hour before its first message.
  EXPECT_EQ(cur.start_ms % 3'600'000, 0u);
  EXPECT_EQ(b.plan.claude_max_block_tokens, 3'000'000u);
  EXPECT_NEAR(*b.plan.claude_max_block_cost_usd, 9.0, 1e-9);

  // Unchanged: nothing is opened, the same figures come out.
  const uint64_t opened = test::files_opened();
  // The same inputs give the same plan, and the file-open counter does not move.
  EXPECT_EQ(read_claude_sessions({}, now).plan, b.plan);
  EXPECT_EQ(test::files_opened(), opened);
  // The old transcript grows: only its growth is read.
  const uint64_t read_before = transcript_io_stats().bytes_read;
  const std::string more = said("o3", old + 2 * kH, {500'000, 0, 0, 0});
  test::append_file(home.sub(dir + "old.jsonl"), more);
  // Moves the mtime forward, as a write would; it still lies past the listing cut but within the
  // eight days.
  test::set_mtime_ms(home.sub(dir + "old.jsonl"), now - 2 * 24 * kH);
  b = read_claude_sessions({}, now);
  // Exactly the appended bytes are read, not the whole file again.
  EXPECT_EQ(transcript_io_stats().bytes_read - read_before, more.size());
  // o3 lands two hours after o1, inside the same block, which grows to 3500000.
  EXPECT_EQ(b.plan.claude_max_block_tokens, 3'500'000u);
}

}  // namespace
}  // namespace korvo
