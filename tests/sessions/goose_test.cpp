// Goose session reader on JSON-lines and whole-document sessions in a temporary home.
#include "sessions/goose_reader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sessions/session_home.hpp"

namespace korvo {
namespace {

using namespace test;
// Tests read_goose_sessions on file sessions under a temporary home: JSON-lines files under
// .local/share/goose/sessions, and whole JSON documents under .config/goose/sessions and
// AppData/Roaming/Block/goose/sessions. Each test writes files with chosen ages through
// SessionHome::file and passes agent views (label, cwd, uptime in seconds, pid). It then checks
// how sessions are tied to agents, how status follows from age, pending calls and ties, what each
// format contributes, when a file is parsed again, and that special files do not block a pass.
const std::string kDir = ".local/share/goose/sessions/";

TEST(GooseReader, JsonLinesSessionsAreTiedNewestToYoungestAndInterpreted) {
  SessionHome home;
  uint64_t now = test::now_ms();
  // Two minutes old, and the tool_call t2 never gets a result, so one call is in flight. The line
  // that is not JSON is skipped. The second usage adds 5 input tokens but not its -2 output,
  // giving totals of 125 and 30.
  home.file(kDir + "newer.jsonl",
            "{\"cwd\":\"/work/app\",\"model\":\"gpt-4o\",\"type\":\"session_start\"}\n"
            "{\"role\":\"user\",\"content\":\"add   a\\n  README\"}\n"
            "{\"type\":\"tool_use\",\"id\":\"t1\",\"input\":\"cat  Cargo.toml\"}\n"
            "{\"type\":\"tool_result\",\"tool_use_id\":\"t1\",\"content\":[{\"type\":\"text\",\"text\":\"[package]\"}]}\n"
            "{\"type\":\"tool_call\",\"id\":\"t2\",\"name\":\"developer__shell\",\"arguments\":\"ls\"}\n"
            "{\"type\":\"assistant\",\"content\":\"Wrote README.md\",\"usage\":{\"input_tokens\":120,\"output_tokens\":30}}\n"
            "{\"type\":\"assistant\",\"content\":\"Wrote README.md\",\"usage\":{\"input_tokens\":5,\"output_tokens\":-2}}\n"
            "not json\n",
            now, 2 * kMin);
  // Its directory comes from workspace rather than cwd, and its session_end line becomes the stop
  // reason.
  home.file(kDir + "older.jsonl",
            "{\"workspace\":\"/work/app\"}\n{\"type\":\"session_end\"}\n", now, 3 * kMin);
  // It names no directory, so nothing ties it to the agent whose cwd is empty.
  home.file(kDir + "nowhere.jsonl", "{\"type\":\"user\",\"content\":\"hi\"}\n", now, kSec);
  // Neither .jsonl nor .json, so it is not listed, which is why three sessions are expected.
  home.file(kDir + "notes.txt", "{}", now, kSec);

  // Both /work/app agents are candidates. The newest file goes to the youngest (uptime 60 s, pid
  // 12) and the older file to pid 11.
  std::vector<AgentView> agents = {agent("goose", "/work/app", 3600, 11),
                                   agent("block-goose", "/work/app", 60, 12),
                                   agent("goose", "", 1, 13)};
  SessionsBlock b = read_goose_sessions(agents, now);
  ASSERT_EQ(b.sessions.size(), 3u);

  const SessionSummary* newer = find_session(b, "newer");
  ASSERT_NE(newer, nullptr);
  EXPECT_EQ(newer->live_pid, 12u);
  EXPECT_EQ(newer->status, AgentStatus::spawning) << "quiet for 2 minutes with a call pending";
  EXPECT_EQ(newer->in_flight_tasks, 1u);
  EXPECT_EQ(newer->project, "/work/app");
  EXPECT_EQ(newer->project_short, "app");
  EXPECT_EQ(newer->model, "gpt-4o");
  EXPECT_EQ(newer->tokens_input, 125u);
  EXPECT_EQ(newer->tokens_output, 30u);
  EXPECT_EQ(newer->tokens_total, 155u);
  EXPECT_EQ(newer->last_task, "Wrote README.md");
  EXPECT_EQ(newer->last_tool, "developer__shell");
  // t2 has no result, so its name is both the last tool and the one still running.
  EXPECT_EQ(newer->current_tool, "developer__shell");
  // The tool_use without a name shows as tool:, and the result text [package] is taken from its
  // content list.
  EXPECT_EQ(newer->recent_activity,
            (std::vector<std::string>{"› add a README", "→ tool: cat Cargo.toml", "← [package]",
                                      "→ developer__shell: ls", "› Wrote README.md"}));

  const SessionSummary* older = find_session(b, "older");
  ASSERT_NE(older, nullptr);
  EXPECT_EQ(older->live_pid, 11u);
  EXPECT_EQ(older->stop_reason, "session_end");
  // Tied, three minutes old and with nothing pending, so active despite the session_end line.
  EXPECT_EQ(older->status, AgentStatus::active);

  const SessionSummary* nowhere = find_session(b, "nowhere");
  ASSERT_NE(nowhere, nullptr);
  EXPECT_EQ(nowhere->live_pid, std::nullopt) << "no directory, so not tied to the agent in \"\"";
  EXPECT_EQ(nowhere->project, "");
  // Untied and young gives waiting.
  EXPECT_EQ(nowhere->status, AgentStatus::waiting);

  // context_used and session_started_ms stay zero for file sessions, and is_most_recent is set on
  // each one here.
  for (const SessionSummary& s : b.sessions) {
    EXPECT_TRUE(s.is_most_recent);
    EXPECT_EQ(s.context_used, 0u);
    EXPECT_EQ(s.session_started_ms, 0u);
  }
  // Pids 11 and 12 have sessions and pid 13 has none. Two recent tasks are recorded.
  EXPECT_EQ(b.by_pid.size(), 2u);
  EXPECT_EQ(b.recent_tasks.size(), 2u);
}

TEST(GooseReader, StatusPutsRecencyBeforePendingCalls) {
  struct Case {
    uint64_t age;
    bool pending;
    bool tied;
    std::string tail;
    AgentStatus want;
  };
  const std::string call = "{\"type\":\"tool_use\",\"id\":\"c\",\"name\":\"shell\"}\n";
  // Recency is judged first: a tied session with a pending call is busy only at 10 s, and at 2 min
  // it is spawning. An untied session with a pending call is only waiting, and at 30 hours it is
  // stale.
  const Case cases[] = {
      {10 * kSec, true, true, "", AgentStatus::busy},
      {2 * kMin, true, true, "", AgentStatus::spawning},
      {2 * kMin, false, true, "", AgentStatus::active},
      {6 * kMin, false, true, "", AgentStatus::idle},
      {2 * kMin, false, false, "{\"type\":\"stop\"}\n", AgentStatus::completed},
      {2 * kMin, true, false, "", AgentStatus::waiting},
      {30 * kHour, false, false, "", AgentStatus::stale},
  };
  for (const Case& c : cases) {
    SessionHome home;
    uint64_t now = test::now_ms();
    // Each case gets its own home, so s.jsonl is the only session.
    home.file(kDir + "s.jsonl", "{\"cwd\":\"/g\"}\n" + (c.pending ? call : "") + c.tail, now, c.age);
    // An agent always runs, so old sessions are still listed.
    SessionsBlock b = read_goose_sessions({agent("goose", c.tied ? "/g" : "/other", 1, 5)}, now);
    ASSERT_EQ(b.sessions.size(), 1u);
    EXPECT_EQ(b.sessions[0].status, c.want) << "age " << c.age << " pending " << c.pending;
  }
}

TEST(GooseReader, WholeDocumentSessionsUseMetadataAndMessagesOnly) {
  SessionHome home;
  uint64_t now = test::now_ms();
  // metadata wins over top-level fields: working_dir over both cwd values, and its model. Only
  // user and assistant messages count toward tokens (40 + 60 and 2 + 9) and text. human, model, a
  // bare tool_use and a non-object are skipped, so no activity or tool is recorded.
  home.file(".config/goose/sessions/doc.json",
            R"({"cwd":"/top","model":"top-model",
                "metadata":{"cwd":"/meta/cwd","working_dir":"/meta/wd","model":"claude-sonnet-4"},
                "messages":[
                  {"role":"user","content":"plan  it","usage":{"input_tokens":40,"output_tokens":2}},
                  {"role":"assistant","content":"Planned.","usage":{"input_tokens":60,"output_tokens":9}},
                  {"role":"human","content":"ignored"},
                  {"role":"model","content":"also ignored"},
                  {"type":"tool_use","id":"x","name":"shell"},
                  "not an object"]})",
            now, kMin);
  // The assistant content [1] holds no text, yet it is still the last assistant message, so
  // last_task is empty rather than q.
  home.file(".config/goose/sessions/empty-answer.json",
            R"({"metadata":{"cwd":"/e"},"messages":[{"role":"user","content":"q"},{"role":"assistant","content":[1]}]})",
            now, kMin);
  // JSON cut off mid-array: listed, but with no directory and no text.
  home.file(".config/goose/sessions/broken.json", R"({"metadata":{"cwd":"/b"},"messages":[)", now,
            kMin);

  SessionsBlock b = read_goose_sessions({agent("goose", "/meta/wd", 1, 9)}, now);
  ASSERT_EQ(b.sessions.size(), 3u);
  const SessionSummary* doc = find_session(b, "doc");
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->project, "/meta/wd");
  EXPECT_EQ(doc->live_pid, 9u);
  EXPECT_EQ(doc->model, "claude-sonnet-4");
  EXPECT_EQ(doc->last_task, "Planned.");
  EXPECT_TRUE(doc->recent_activity.empty());
  EXPECT_EQ(doc->last_tool, std::nullopt);
  EXPECT_EQ(doc->in_flight_tasks, 0u);
  EXPECT_EQ(doc->tokens_input, 100u);
  EXPECT_EQ(doc->tokens_output, 11u);

  // An assistant message without text still counts as the last assistant text.
  EXPECT_EQ(find_session(b, "empty-answer")->last_task, "");

  const SessionSummary* broken = find_session(b, "broken");
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->project, "");
  EXPECT_EQ(broken->last_task, std::nullopt);
  EXPECT_EQ(broken->status, AgentStatus::waiting);
}

TEST(GooseReader, ParsesAgainOnlyWhenTimeOrSizeChanges) {
  SessionHome home;
  uint64_t now = test::now_ms();
  uint64_t mtime = now - kMin;
  // Written a minute ago, and mtime keeps that time so it can be restored exactly.
  std::string p = home.file(kDir + "c.jsonl", "{\"type\":\"user\",\"content\":\"first\"}\n", now, kMin);
  auto task = [&] { return read_goose_sessions({}, now).sessions.at(0).last_task; };
  EXPECT_EQ(task(), "first");

  // 'other' is as long as 'first', so the file size is unchanged too.
  test::write_file(p, "{\"type\":\"user\",\"content\":\"other\"}\n");
  test::set_mtime_ms(p, mtime);
  EXPECT_EQ(task(), "first") << "same size and time: the cached digest is used";

  test::set_mtime_ms(p, mtime + 1000);
  EXPECT_EQ(task(), "other") << "touched: parsed again";
}

TEST(GooseReader, OldSessionsAreHiddenWhileNoGooseRuns) {
  SessionHome home;
  uint64_t now = test::now_ms();
  // 25 hours old while only a non-Goose agent runs, so it is hidden. The one-minute-old document
  // in the AppData directory is still listed.
  home.file(kDir + "old.jsonl", "{\"type\":\"user\",\"content\":\"x\"}\n", now, 25 * kHour);
  home.file("AppData/Roaming/Block/goose/sessions/new.json", "{}", now, kMin);
  SessionsBlock b = read_goose_sessions({agent("claude", "/", 1, 1)}, now);
  ASSERT_EQ(b.sessions.size(), 1u);
  EXPECT_EQ(b.sessions[0].id, "new");
}

TEST(GooseReader, SpecialFilesAreListedEmptyWithoutBlocking) {
  SessionHome home;
  uint64_t now = test::now_ms();
  test::make_dirs(home.sub(kDir));
  // Opening a pipe for reading would wait for a writer forever.
  ASSERT_EQ(mkfifo(home.sub(kDir + "pipe.jsonl").c_str(), 0600), 0);
  // A .jsonl pipe, a .json pipe and a directory named like a document are each listed with nothing
  // read from them.
  ASSERT_EQ(mkfifo(home.sub(kDir + "pipe.json").c_str(), 0600), 0);
  test::make_dirs(home.sub(kDir + "dir.json"));
  SessionsBlock b = read_goose_sessions({}, now);
  ASSERT_EQ(b.sessions.size(), 3u);
  for (const SessionSummary& s : b.sessions) {
    EXPECT_EQ(s.project, "") << s.id;
    EXPECT_TRUE(s.recent_activity.empty()) << s.id;
  }
}

}  // namespace
}  // namespace korvo
