// Gemini session reader on session documents in a temporary home.
#include "sessions/gemini_reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "sessions/session_home.hpp"

namespace korvo {
namespace {

using namespace test;
const std::string kDir = ".gemini/sessions/";

std::string doc(const std::string& metadata, const std::string& messages) {
  return "{\"model\":\"top-level-model\",\"metadata\":" + metadata + ",\"messages\":[" + messages + "]}";
}

TEST(GeminiReader, ReadsDocumentsAndCountsOnlyIntegerUsage) {
  SessionHome home;
  uint64_t now = test::now_ms();
  std::string msgs =
      R"({"role":"user","content":"same  question","usage":{"input_tokens":10},"usageMetadata":{"promptTokenCount":99}},)"
      R"({"role":"user","text":"same question","usage":"n/a","usageMetadata":{"promptTokenCount":1000}},)"
      R"({"role":"model","content":"An answer.","usageMetadata":{"promptTokenCount":12.5,"input_tokens":7,"candidatesTokenCount":40}},)"
      R"({"role":"system","content":"ignored","usageMetadata":{"promptTokenCount":-4,"output_tokens":2}},)"
      R"("not an object",)"
      R"({"role":"user","content":"   "})";
  home.file(kDir + "chat-1.json",
            doc(R"({"cwd":"/src/site","model":"gemini-2.5-pro"})", msgs), now, 10 * kSec);

  SessionsBlock b = read_gemini_sessions({agent("gemini-cli", "/src/site", 30, 21)}, now);
  ASSERT_EQ(b.sessions.size(), 1u);
  const SessionSummary& s = b.sessions[0];
  EXPECT_EQ(s.id, "chat-1");
  EXPECT_EQ(s.project, "/src/site");
  EXPECT_EQ(s.project_short, "site");
  EXPECT_EQ(s.model, "gemini-2.5-pro");
  EXPECT_EQ(s.live_pid, 21u);
  EXPECT_EQ(s.status, AgentStatus::busy);
  EXPECT_EQ(s.tokens_input, 17u);
  EXPECT_EQ(s.tokens_output, 42u);
  EXPECT_EQ(s.tokens_total, 59u);
  EXPECT_EQ(s.last_task, "An answer.");
  EXPECT_EQ(s.recent_activity, (std::vector<std::string>{"› same question", "› same question",
                                                         "› An answer."}));
  EXPECT_TRUE(s.is_most_recent);
  EXPECT_EQ(s.stop_reason, std::nullopt);
  EXPECT_EQ(s.in_flight_tasks, 0u);
  EXPECT_EQ(b.by_pid.count(21), 1u);
}

// One cut emoji anywhere in the document must not cost the whole session.
TEST(GeminiReader, CutEmojiKeepsTheDocument) {
  SessionHome home;
  uint64_t now = test::now_ms();
  home.file(kDir + "cut.json",
            doc("{}", R"({"role":"model","content":"Fixed \ud83d","usage":{"input_tokens":2000,"output_tokens":150}})"),
            now, kMin);
  SessionsBlock b = read_gemini_sessions({}, now);
  ASSERT_EQ(b.sessions.size(), 1u);
  EXPECT_EQ(b.sessions[0].tokens_total, 2150u);
  EXPECT_EQ(b.sessions[0].last_task, "Fixed \xEF\xBF\xBD");
}

TEST(GeminiReader, KeepsTheLastTwelveActivityLines) {
  SessionHome home;
  uint64_t now = test::now_ms();
  std::string msgs;
  for (int i = 1; i <= 20; ++i)
    msgs += std::string(i > 1 ? "," : "") + R"({"role":"user","content":"m)" + std::to_string(i) + "\"}";
  home.file(kDir + "long.json", doc("{}", msgs), now, kMin);
  SessionsBlock b = read_gemini_sessions({}, now);
  ASSERT_EQ(b.sessions.size(), 1u);
  ASSERT_EQ(b.sessions[0].recent_activity.size(), 12u);
  EXPECT_EQ(b.sessions[0].recent_activity.front(), "› m9");
  EXPECT_EQ(b.sessions[0].recent_activity.back(), "› m20");
  EXPECT_EQ(b.sessions[0].last_task, "m20");
}

TEST(GeminiReader, StatusFollowsTyingAndAge) {
  struct Case {
    std::string metadata;
    uint64_t age;
    bool agent_runs;
    std::optional<AgentStatus> want;  // nullopt: not listed
  };
  const Case cases[] = {
      {R"({"cwd":"/g"})", 10 * kSec, true, AgentStatus::busy},
      {R"({"cwd":"/g"})", 2 * kMin, true, AgentStatus::active},
      {R"({"cwd":"/g"})", 10 * kMin, true, AgentStatus::idle},
      {R"({"model":"m"})", 10 * kSec, true, AgentStatus::waiting},
      {R"({"model":"m"})", 30 * kHour, true, AgentStatus::stale},
      {R"({"model":"m"})", 30 * kHour, false, std::nullopt},
      {R"("not an object")", 10 * kSec, true, AgentStatus::waiting},
  };
  for (const Case& c : cases) {
    SessionHome home;
    uint64_t now = test::now_ms();
    home.file(kDir + "s.json", doc(c.metadata, ""), now, c.age);
    std::vector<AgentView> agents;
    if (c.agent_runs) agents.push_back(agent("gemini", "/g", 1, 3));
    SessionsBlock b = read_gemini_sessions(agents, now);
    SCOPED_TRACE(c.metadata + " age " + std::to_string(c.age));
    if (!c.want) {
      EXPECT_TRUE(b.sessions.empty());
      continue;
    }
    ASSERT_EQ(b.sessions.size(), 1u);
    EXPECT_EQ(b.sessions[0].status, *c.want);
  }
}

TEST(GeminiReader, TiesNewestToYoungestListsEachDocumentOnceAndKeepsEveryRecentTask) {
  SessionHome home;
  uint64_t now = test::now_ms();
  for (int i = 0; i < 25; ++i)
    home.file(kDir + "s" + std::to_string(i) + ".json",
              doc(R"({"cwd":"/g"})", R"({"role":"user","content":"task )" + std::to_string(i) + "\"}"),
              now, (i + 1) * kMin);
  // A second home whose .gemini is the first home's: every document is met twice.
  test::TempDir other;
  ASSERT_EQ(symlink(home.sub(".gemini").c_str(), other.sub(".gemini").c_str()), 0);
  setenv("KORVO_EXTRA_HOMES", other.path().c_str(), 1);
  home.file(kDir + ".json", doc(R"({"cwd":"/g"})", ""), now, 0);
  home.file(kDir + "s.json.bak", doc(R"({"cwd":"/g"})", ""), now, 0);

  SessionsBlock b = read_gemini_sessions(
      {agent("gemini", "/g", 500, 1), agent("gemini", "/g", 5, 2)}, now);
  ASSERT_EQ(b.sessions.size(), 25u) << "no extension, other extensions and the second home drop out";
  EXPECT_EQ(b.recent_tasks.size(), 25u);
  EXPECT_EQ(b.recent_tasks[0].task, "task 0");
  EXPECT_EQ(find_session(b, "s0")->live_pid, 2u);
  EXPECT_EQ(find_session(b, "s1")->live_pid, 1u);
  EXPECT_EQ(find_session(b, "s2")->live_pid, std::nullopt);
}

TEST(GeminiReader, ParsesAgainOnlyWhenTimeOrSizeChanges) {
  SessionHome home;
  uint64_t now = test::now_ms();
  uint64_t mtime = now - kMin;
  std::string p = home.file(kDir + "c.json", doc("{}", R"({"role":"user","content":"first"})"), now, kMin);
  auto task = [&] { return read_gemini_sessions({}, now).sessions.at(0).last_task; };
  EXPECT_EQ(task(), "first");

  test::write_file(p, doc("{}", R"({"role":"user","content":"other"})"));
  test::set_mtime_ms(p, mtime);
  EXPECT_EQ(task(), "first");

  test::set_mtime_ms(p, mtime + 1000);
  EXPECT_EQ(task(), "other");
}

}  // namespace
}  // namespace korvo
