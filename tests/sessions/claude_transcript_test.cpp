// Transcript parser: interpretation of real-looking lines, and incremental reading of files
// that grow, get truncated or replaced, carry broken or huge lines, or exceed the budget.
#include "sessions/transcript.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "sessions/claude_fixture.hpp"
#include "support/test_support.hpp"

namespace korvo {
namespace {

using test::assistant_line;
using test::text_el;
using test::tool_result_line;
using test::tool_use_el;
using test::Usage;
using test::user_prompt_line;

constexpr uint64_t kUnlimited = UINT64_MAX;

class Transcript : public ::testing::Test {
 protected:
  void SetUp() override {
    TranscriptCacheLock lock;
    lock.prune({});
  }

  // Parses `path` with the facts a directory listing would give.
  TranscriptDigest parse(const std::string& path, uint64_t& budget) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    uint64_t mtime = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    TranscriptCacheLock lock;
    return lock.parse(path, mtime, static_cast<uint64_t>(st.st_size), st.st_ino, budget);
  }
  TranscriptDigest parse(const std::string& path) {
    uint64_t budget = kUnlimited;
    return parse(path, budget);
  }
  TranscriptDigest parse_text(const std::string& text) {
    std::string path = dir.sub("t.jsonl");
    test::write_file(path, text);
    return parse(path);
  }

  test::TempDir dir;
};

// ---------------------------------------------------------------- interpretation

TEST_F(Transcript, UsageCountsEveryCounterAndContextTakesTheLineTotal) {
  auto d = parse_text(assistant_line("msg_01A", "claude-sonnet-4-5-20250929", {10, 50, 1000, 200},
                                     "[" + text_el("Reading the config.") + "]"));
  EXPECT_EQ(d.tokens_input, 1210u);
  EXPECT_EQ(d.tokens_output, 50u);
  EXPECT_EQ(d.tokens_cache_read, 1000u);
  EXPECT_EQ(d.tokens_cache_write, 200u);
  EXPECT_EQ(d.context_used, 1210u);
  EXPECT_EQ(d.model, "claude-sonnet-4-5-20250929");
  EXPECT_EQ(d.model_usage.at("claude-sonnet-4-5-20250929"), (ModelUsage{1210, 50, 1000, 200}));
  EXPECT_EQ(d.session_started_ms, 1797120600123u);  // 2026-12-13T00:10:00.123Z
}

// One message streamed over several lines: earlier lines carry partial output counts.
TEST_F(Transcript, MessageSplitOverLinesCountsItsLargestUsageOnce) {
  const std::string m = "claude-opus-4-5";
  std::string text;
  text += assistant_line("msg_01", m, {4, 8, 30000, 500}, "[" + text_el("Let me look.") + "]");
  text += assistant_line("msg_01", m, {4, 8, 30000, 500}, "[" + tool_use_el("toolu_1", "Read", R"({"file_path":"/p/a.cc"})") + "]");
  text += assistant_line("msg_01", m, {4, 1703, 30000, 500}, "[]", "\"tool_use\"");
  // An identical repeat of the final line adds nothing.
  text += assistant_line("msg_01", m, {4, 1703, 30000, 500}, "[]", "\"tool_use\"");
  // A stale partial line arriving late takes nothing away.
  text += assistant_line("msg_01", m, {4, 8, 30000, 500}, "[]");
  // The next message: context follows the latest line even though nothing new is counted.
  text += assistant_line("msg_02", m, {6, 20, 31000, 0}, "[]");
  text += assistant_line("msg_02", m, {6, 20, 31000, 0}, "[]");
  auto d = parse_text(text);
  EXPECT_EQ(d.tokens_output, 1723u);
  EXPECT_EQ(d.tokens_input, (4u + 30000 + 500) + (6 + 31000));
  EXPECT_EQ(d.tokens_cache_read, 61000u);
  EXPECT_EQ(d.tokens_cache_write, 500u);
  EXPECT_EQ(d.context_used, 31006u);
  EXPECT_EQ(d.model_usage.at(m), (ModelUsage{d.tokens_input, 1723, 61000, 500}));
  EXPECT_EQ(d.stop_reason, "tool_use");
}

// Only recent messages keep their counted usage; an id seen long ago still never counts twice.
TEST_F(Transcript, MessageSeenLongAgoCountsNothingNew) {
  const std::string m = "claude-opus-4-5";
  std::string text = assistant_line("msg_old", m, {1, 5, 0, 0}, "[]");
  for (int i = 0; i < 40; ++i) text += assistant_line("msg_" + std::to_string(i), m, {1, 1, 0, 0}, "[]");
  text += assistant_line("msg_old", m, {1, 500, 0, 0}, "[]");
  auto d = parse_text(text);
  EXPECT_EQ(d.tokens_output, 45u);
  EXPECT_EQ(d.tokens_input, 41u);
}

TEST_F(Transcript, SyntheticModelKeepsThePreviousOneAndItsUsageGoesThere) {
  std::string text = assistant_line("msg_1", "claude-haiku-4-5", {1, 2, 0, 0}, "[]") +
                     assistant_line("msg_2", "<synthetic>", {3, 4, 0, 0}, "[]");
  auto d = parse_text(text);
  EXPECT_EQ(d.model, "claude-haiku-4-5");
  EXPECT_EQ(d.model_usage.size(), 1u);
  EXPECT_EQ(d.model_usage.at("claude-haiku-4-5"), (ModelUsage{4, 6, 0, 0}));
}

TEST_F(Transcript, ToolUsesGiveActivityCountsAndTasks) {
  std::string text;
  text += user_prompt_line("fix the build");
  text += assistant_line("m1", "claude-sonnet-4-5", {}, "[" + text_el("  I'll check\n the   failing  target.\n") + "," +
                         tool_use_el("t1", "Bash", R"({"command":"ls   -la\n","description":"List"})") + "]");
  text += tool_result_line("t1", "total 8\n drwxr-xr-x  2 me me");
  text += assistant_line("m2", "claude-sonnet-4-5", {}, "[" + tool_use_el("t2", "Read", R"({"limit":20})") + "]");
  text += tool_result_line("t2", "");
  // A detail member of the wrong type is passed over for the next one.
  text += assistant_line("m3", "claude-sonnet-4-5", {}, "[" + tool_use_el("t3", "Grep", R"({"path":"src","command":7})") + "]");
  text += assistant_line("m4", "claude-sonnet-4-5", {}, "[" + tool_use_el("t4", "TodoWrite",
      R"({"todos":[{"content":"write parser","status":"completed"},{"content":"wire reader","status":"in_progress"},{"content":"bench","status":"in_progress"}]})") + "]");
  auto d = parse_text(text);
  EXPECT_EQ(d.recent_activity,
            (std::vector<std::string>{"› I'll check the failing target.", "→ Bash: ls -la",
                                      "← total 8 drwxr-xr-x 2 me me", "→ Read", "← (ok)",
                                      "→ Grep: src", "→ TodoWrite"}));
  EXPECT_EQ(d.last_task, "wire reader");
  EXPECT_EQ(d.last_tool, "TodoWrite");
  EXPECT_EQ(d.current_tool, "TodoWrite");
  EXPECT_EQ(d.tool_counts, (std::map<std::string, uint32_t>{{"Bash", 1}, {"Grep", 1}, {"Read", 1}, {"TodoWrite", 1}}));
  EXPECT_EQ(d.in_flight_tools, 2u);  // t3 and t4 unanswered
}

TEST_F(Transcript, SubagentsStayInFlightUntilTheirResult) {
  std::string text;
  text += assistant_line("m1", "claude-opus-4-5", {}, "[" +
      tool_use_el("task_a", "Task", R"({"subagent_type":"explorer","description":"scan repo","prompt":"..."})") + "," +
      tool_use_el("task_b", "Agent", R"({"description":"scan repo"})") + "," +
      tool_use_el("task_c", "Task", R"({"subagent_type":"","description":"x"})") + "]");
  auto d = parse_text(text);
  EXPECT_EQ(d.in_flight_tasks, 3u);
  EXPECT_EQ(d.in_flight_subagents, (std::vector<std::string>{"explorer: scan repo", "agent: scan repo", ": x"}));
  EXPECT_EQ(d.last_task, "x");

  // A new prompt forgets pending tools but not the subagents; a result removes its subagent.
  text += user_prompt_line("also update the docs");
  text += tool_result_line("task_a", "found 3 files");
  d = parse_text(text);
  EXPECT_EQ(d.in_flight_tools, 0u);
  EXPECT_EQ(d.in_flight_tasks, 2u);
  EXPECT_EQ(d.in_flight_subagents, (std::vector<std::string>{"agent: scan repo", ": x"}));
  EXPECT_FALSE(d.current_tool.has_value());
}

TEST_F(Transcript, ActivityKeepsTwelveAndDropsConsecutiveRepeats) {
  std::string content = "[";
  for (int i = 1; i <= 13; ++i) {
    if (i > 1) content += ",";
    content += tool_use_el("t" + std::to_string(i), "Read", R"({"file_path":"/f)" + std::to_string(i) + "\"}");
    if (i == 5) content += "," + tool_use_el("t5b", "Read", R"({"file_path":"/f5"})");
  }
  auto d = parse_text(assistant_line("m", "claude-sonnet-4-5", {}, content + "]"));
  ASSERT_EQ(d.recent_activity.size(), 12u);
  EXPECT_EQ(d.recent_activity.front(), "→ Read: /f2");
  EXPECT_EQ(d.recent_activity.back(), "→ Read: /f13");
  EXPECT_EQ(d.tool_counts.at("Read"), 14u);
}

TEST_F(Transcript, OddLinesAreConsumedAndIgnored) {
  std::string text;
  text += "{\"type\":\"assistant\",\"message\":{\"id\":\"m0\",\"usage\":{\"input_tokens\":5\n";  // cut short
  text += "not json at all\n";
  text += "[1,2,3]\n";
  text += "\"a string\"\n";
  text += "   \n";
  text += R"({"type":"summary","summary":"Build fix","leafUuid":"x"})" "\n";
  // Wrong types are treated as absent; negative and fractional counts count as 0.
  text += R"({"type":"assistant","timestamp":"yesterday","stop_reason":null,"message":{"id":"m1","model":7,"stop_reason":5,"usage":{"input_tokens":-4,"output_tokens":2.5,"cache_read_input_tokens":"9","cache_creation_input_tokens":3},"content":"plain"}})" "\n";
  // Invalid UTF-8 inside a string is replaced, not a reason to drop the line.
  text += "{\"type\":\"assistant\",\"timestamp\":\"2026-12-13T01:00:00+01:00\",\"message\":{\"id\":\"m2\",\"model\":\"claude-x\",\"content\":[{\"type\":\"text\",\"text\":\"caf\xff\"},{\"type\":\"image\"},5,{\"type\":1}],\"usage\":{\"output_tokens\":1}}}\n";
  // An integer too long for 64 bits is still JSON: the line counts, strings keep their digits.
  text += R"({"type":"assistant","message":{"id":"m3","content":[{"type":"tool_use","id":"t9","name":"Write","input":{"n":-99999999999999999999,"e":1e5,"path":"x 123456789012345678901234"}}],"usage":{"input_tokens":7,"output_tokens":4}}})" "\n";
  text += "{\"deep\":" + std::string(5000, '[') + std::string(5000, ']') + "}\n";
  auto d = parse_text(text);
  EXPECT_EQ(d.tokens_input, 10u);
  EXPECT_EQ(d.tokens_output, 5u);
  EXPECT_EQ(d.tokens_cache_write, 3u);
  EXPECT_EQ(d.model, "claude-x");
  EXPECT_FALSE(d.stop_reason.has_value());
  EXPECT_EQ(d.last_task, "caf\xEF\xBF\xBD");
  ASSERT_FALSE(d.recent_activity.empty());
  EXPECT_EQ(d.recent_activity.back(), "→ Write: x 123456789012345678901234");
  EXPECT_EQ(d.session_started_ms, 1797120000000u);  // 2026-12-13T00:00:00Z
}

// Flaws a strict JSON parser refuses must not cost the line's usage: an emoji cut between
// its surrogate escapes, and counts written wider than 64 bits (capped, never wrapped to 0).
TEST_F(Transcript, CutEmojiAndOverLongCountsKeepTheLine) {
  const std::string m = "claude-sonnet-4-5";
  std::string text = assistant_line("m1", m, {100, 50, 0, 0}, "[]");
  text += assistant_line("m2", m, {2000, 0, 0, 0}, "[" + text_el("x") + "]");
  text.replace(text.find("\"x\""), 3, R"("Done \ud83d")");
  auto d = parse_text(text);
  EXPECT_EQ(d.tokens_input, 2100u);
  EXPECT_EQ(d.tokens_output, 50u);
  EXPECT_EQ(d.last_task, "Done \xEF\xBF\xBD");

  text += R"({"type":"assistant","message":{"id":"m3","model":"claude-sonnet-4-5","usage":{"input_tokens":18446744073709551616,"output_tokens":7,"cache_read_input_tokens":1.5,"cache_creation_input_tokens":-1}}})" "\n";
  d = parse_text(text);
  EXPECT_EQ(d.tokens_input, UINT64_MAX);
  EXPECT_EQ(d.context_used, UINT64_MAX);
  EXPECT_EQ(d.tokens_output, 57u);
  EXPECT_EQ(d.tokens_cache_read, 0u);
  EXPECT_EQ(d.tokens_cache_write, 0u);
}

TEST_F(Transcript, TimestampsMustBeRfc3339) {
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-12-13T00:10:00.123456Z", 1797120600123},
      {"2026-12-13t01:10:00.5+01:00", 1797120600500},
      {"2024-02-29T00:00:00-00:30", 1709166600000},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2026-12-13T00:10:00", std::nullopt},
      {"2026-12-13T24:00:00Z", std::nullopt},
      {"2026-12-13T00:10:00.Z", std::nullopt},
      {"2026-12-13", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_rfc3339_ms(c.text), c.ms) << c.text;
}

TEST_F(Transcript, SubjectsReplaceTheTask) {
  std::string text;
  text += assistant_line("m1", "claude-sonnet-4-5", {}, "[" + tool_use_el("t1", "TaskUpdate", R"({"subject":"Refactor cache"})") + "]");
  EXPECT_EQ(parse_text(text).last_task, "Refactor cache");
  text += tool_result_line("t1", "ok", R"(,"toolUseResult":{"subject":"Ship 2.5"})");
  EXPECT_EQ(parse_text(text).last_task, "Ship 2.5");
  // Text from the user is never a task.
  text += test::envelope("user", R"({"role":"user","content":[{"type":"text","text":"do X"}]})");
  EXPECT_EQ(parse_text(text).last_task, "Ship 2.5");
}

// ---------------------------------------------------------------- incremental reading

std::string filler_line(int i) {
  return assistant_line("msg_" + std::to_string(i), "claude-sonnet-4-5", {1, 10, 100, 0},
                        "[" + text_el("step " + std::to_string(i) + std::string(300, '.')) + "]");
}

TEST_F(Transcript, GrowthIsReadOnceAndUnchangedFilesAreNotOpened) {
  std::string path = dir.sub("s.jsonl");
  std::string first = filler_line(1) + filler_line(2);
  test::write_file(path, first);
  auto before = transcript_io_stats();
  EXPECT_EQ(parse(path).tokens_output, 20u);
  auto mid = transcript_io_stats();
  EXPECT_EQ(mid.bytes_read - before.bytes_read, first.size());

  EXPECT_EQ(parse(path).tokens_output, 20u);
  EXPECT_EQ(transcript_io_stats().files_opened, mid.files_opened);

  std::string more = filler_line(3);
  test::append_file(path, more);
  EXPECT_EQ(parse(path).tokens_output, 30u);
  EXPECT_EQ(transcript_io_stats().bytes_read - mid.bytes_read, more.size());
}

TEST_F(Transcript, PartialLastLineWaitsUntilComplete) {
  std::string path = dir.sub("s.jsonl");
  std::string second = filler_line(2);
  test::write_file(path, filler_line(1) + second.substr(0, 100));
  EXPECT_EQ(parse(path).tokens_output, 10u);
  test::append_file(path, second.substr(100));
  auto d = parse(path);
  EXPECT_EQ(d.tokens_output, 20u);
  EXPECT_EQ(d.last_task, "step 2" + std::string(114, '.'));
}

TEST_F(Transcript, TruncatedOrReplacedFileStartsOver) {
  std::string path = dir.sub("s.jsonl");
  test::write_file(path, filler_line(1) + filler_line(2) + filler_line(3));
  EXPECT_EQ(parse(path).tokens_output, 30u);

  test::write_file(path, filler_line(4));  // truncated in place: same inode, smaller
  EXPECT_EQ(parse(path).tokens_output, 10u);

  // Replaced by a new file (new inode) of the same size under the same name.
  std::string tmp = dir.sub("new.tmp");
  test::write_file(tmp, filler_line(5));
  ASSERT_EQ(std::rename(tmp.c_str(), path.c_str()), 0);
  auto d = parse(path);
  EXPECT_EQ(d.tokens_output, 10u);
  EXPECT_EQ(d.last_task->substr(0, 6), "step 5");
}

// Emptied and written again, larger, between two passes: same inode, bigger size, so it
// looks like growth, but continuing at the old offset would read into the new content.
TEST_F(Transcript, FileRewrittenLargerInPlaceStartsOver) {
  std::string path = dir.sub("s.jsonl");
  const std::string m = "claude-sonnet-4-5";
  test::write_file(path, assistant_line("m1", m, {100, 0, 0, 0}, "[]"));
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  EXPECT_EQ(parse(path).tokens_input, 100u);

  test::write_file(path, assistant_line("m2", m, {2000, 0, 0, 0}, "[]") + filler_line(1));
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  auto d = parse(path);
  EXPECT_EQ(d.tokens_input, 2000u + 101);
  EXPECT_EQ(d.tokens_output, 10u);

  // A real append after that is still read from where reading stopped.
  test::append_file(path, filler_line(2));
  EXPECT_EQ(parse(path).tokens_output, 20u);
}

std::string huge_result_line(size_t text_bytes) {
  return tool_result_line("toolu_big", std::string(text_bytes, 'x'));
}

TEST_F(Transcript, LineLongerThanTheWindowIsReadInOneLargerRead) {
  std::string path = dir.sub("s.jsonl");
  test::write_file(path, filler_line(1) + huge_result_line(kTranscriptWindow + 1000) + filler_line(2));
  uint64_t budget = kTranscriptWindow;  // one window's worth
  auto d = parse(path, budget);
  EXPECT_EQ(d.tokens_output, 10u);  // the window ends inside the long line
  EXPECT_EQ(d.recent_activity.size(), 1u);
  budget = kTranscriptPassBudget;
  d = parse(path, budget);
  EXPECT_EQ(d.tokens_output, 20u);
  ASSERT_EQ(d.recent_activity.size(), 3u);
  EXPECT_EQ(d.recent_activity[1], "← " + std::string(120, 'x'));
}

TEST_F(Transcript, LineLongerThanTheLargeReadIsSkipped) {
  std::string path = dir.sub("s.jsonl");
  test::write_file(path, huge_result_line(kTranscriptLongLineLimit) + filler_line(1));
  auto opened = transcript_io_stats().files_opened;
  uint64_t budget = kUnlimited;
  // The window, the large read, then a window resuming inside the skipped line (its tail is
  // not JSON) that reaches the next line.
  auto d = parse(path, budget);
  EXPECT_EQ(transcript_io_stats().files_opened - opened, 3u);
  EXPECT_EQ(d.tokens_output, 10u);
  EXPECT_TRUE(d.recent_activity.size() == 1 && d.recent_activity[0].starts_with("› step 1"));
}

TEST_F(Transcript, OnePassReadsWindowAfterWindowWhileTheBudgetLasts) {
  // Lines of 1 MB, each followed by one counted message, until `bytes` are written.
  int next_id = 0;
  auto backlog = [&](uint64_t bytes) {
    std::string out;
    while (out.size() < bytes) out += huge_result_line(1'000'000) + filler_line(next_id++);
    return out;
  };
  std::string path = dir.sub("s.jsonl");
  const std::string content = backlog(3 * kTranscriptWindow);
  test::write_file(path, content);
  uint64_t budget = kTranscriptPassBudget;
  auto opened = transcript_io_stats().files_opened;
  auto d = parse(path, budget);
  EXPECT_EQ(d.tokens_output, 10u * next_id);
  EXPECT_EQ(transcript_io_stats().files_opened - opened, 4u);  // four 8 MiB windows
  EXPECT_GT(budget, 0u);
  EXPECT_LE(budget, kTranscriptPassBudget - content.size());

  // Unlimited, as before a first snapshot: the whole backlog in one pass whatever its size.
  test::append_file(path, backlog(5 * kTranscriptPassBudget / 4));
  budget = kUnlimited;
  EXPECT_EQ(parse(path, budget).tokens_output, 10u * next_id);
}

TEST_F(Transcript, SpentBudgetIsCaughtUpOnLaterPasses) {
  std::vector<std::string> paths = {dir.sub("a.jsonl"), dir.sub("b.jsonl")};
  std::string content;
  for (int i = 0; i < 10; ++i) content += filler_line(i);
  for (const auto& p : paths) test::write_file(p, content);
  const uint64_t per_pass = content.size() / 3;

  int passes = 0;
  std::vector<TranscriptDigest> d(2);
  do {
    uint64_t budget = per_pass;
    for (size_t k = 0; k < paths.size(); ++k) d[k] = parse(paths[k], budget);
    if (passes == 0) {
      EXPECT_EQ(budget, 0u);
      EXPECT_LT(d[0].tokens_output, 100u);
      EXPECT_EQ(d[1].tokens_output, 0u);  // nothing left for the second file
    }
  } while (++passes < 20 && (d[0].tokens_output < 100 || d[1].tokens_output < 100));
  EXPECT_EQ(d[0].tokens_output, 100u);
  EXPECT_EQ(d[1].tokens_output, 100u);
  EXPECT_EQ(d[1].tokens_input, 1010u);
}

TEST_F(Transcript, UnreadableOrNonRegularFileKeepsWhatIsKnown) {
  std::string path = dir.sub("s.jsonl");
  test::write_file(path, filler_line(1));
  EXPECT_EQ(parse(path).tokens_output, 10u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  TranscriptCacheLock lock;
  uint64_t budget = kUnlimited;
  // The listing saw it grow, but the file is gone by the time it is read.
  std::remove(path.c_str());
  auto d = lock.parse(path, 1, static_cast<uint64_t>(st.st_size) + 100, st.st_ino, budget);
  EXPECT_EQ(d.tokens_output, 10u);
  EXPECT_EQ(lock.parse(dir.path(), 1, 4096, 7, budget).tokens_output, 0u);  // a directory
  // A FIFO named like a transcript must not block the pass waiting for a writer.
  std::string fifo = dir.sub("fifo.jsonl");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_EQ(lock.parse(fifo, 1, 100, st.st_ino, budget).tokens_output, 0u);
}

}  // namespace
}  // namespace korvo
