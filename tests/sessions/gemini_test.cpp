// Gemini session reader on session documents in a temporary home.
#include "sessions/gemini_reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "sessions/reader_util.hpp"
#include "sessions/session_home.hpp"
#include "util/format.hpp"

namespace korvo {
namespace {

using namespace test;
// Relative to the temporary home; every document in the first group of tests sits directly in this
// folder and its file stem becomes the session id.
const std::string kDir = ".gemini/sessions/";

// Wraps raw metadata and message JSON in one document; the top-level "model" field lets tests show
// that the metadata's model is the one reported.
std::string doc(const std::string& metadata, const std::string& messages) {
  return "{\"model\":\"top-level-model\",\"metadata\":" + metadata + ",\"messages\":[" + messages + "]}";
}

TEST(GeminiReader, ReadsDocumentsAndCountsOnlyIntegerUsage) {
  SessionHome home;
  uint64_t now = test::now_ms();
  // The expected sums below show which counts are kept: input 10 + 7 = 17 and output 40 + 2 = 42.
  // The 99 and 1000 prompt counts sitting beside a "usage" key are left out, and so are the
  // non-integer 12.5 and the negative -4.
  std::string msgs =
      R"({"role":"user","content":"same  question","usage":{"input_tokens":10},"usageMetadata":{"promptTokenCount":99}},)"
      R"({"role":"user","text":"same question","usage":"n/a","usageMetadata":{"promptTokenCount":1000}},)"
      R"({"role":"model","content":"An answer.","usageMetadata":{"promptTokenCount":12.5,"input_tokens":7,"candidatesTokenCount":40}},)"
      R"({"role":"system","content":"ignored","usageMetadata":{"promptTokenCount":-4,"output_tokens":2}},)"
      R"("not an object",)"
      R"({"role":"user","content":"   "})";
  // The document is ten seconds old, which is young enough for a tied session to read as busy.
  home.file(kDir + "chat-1.json",
            doc(R"({"cwd":"/src/site","model":"gemini-2.5-pro"})", msgs), now, 10 * kSec);

  // The agent's cwd equals the metadata cwd, so this session is tied to pid 21 and registered
  // under that pid in by_pid.
  SessionsBlock b = read_gemini_sessions({agent("gemini-cli", "/src/site", 30, 21)}, now);
  ASSERT_EQ(b.sessions.size(), 1u);
  const SessionSummary& s = b.sessions[0];
  EXPECT_EQ(s.id, "chat-1");
  EXPECT_EQ(s.project, "/src/site");
  EXPECT_EQ(s.project_short, "site");
  // The metadata's model wins over the document's top-level "model".
  EXPECT_EQ(s.model, "gemini-2.5-pro");
  EXPECT_EQ(s.live_pid, 21u);
  EXPECT_EQ(s.status, AgentStatus::busy);
  EXPECT_EQ(s.tokens_input, 17u);
  EXPECT_EQ(s.tokens_output, 42u);
  EXPECT_EQ(s.tokens_total, 59u);
  EXPECT_EQ(s.last_task, "An answer.");
  // Each user and model message gives one line, with runs of spaces collapsed and "text" accepted
  // in place of "content". The system message, the non-object entry and the blank message give
  // none.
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
  // The lone high surrogate is an escape with no partner; the test expects it to become U+FFFD
  // rather than make the whole document fail.
  home.file(kDir + "cut.json",
            doc("{}", R"({"role":"model","content":"Fixed \ud83d","usage":{"input_tokens":2000,"output_tokens":150}})"),
            now, kMin);
  // No agent is passed, so the document is listed untied because it is only a minute old.
  SessionsBlock b = read_gemini_sessions({}, now);
  ASSERT_EQ(b.sessions.size(), 1u);
  EXPECT_EQ(b.sessions[0].tokens_total, 2150u);
  // These three bytes are the UTF-8 encoding of U+FFFD.
  EXPECT_EQ(b.sessions[0].last_task, "Fixed \xEF\xBF\xBD");
}

TEST(GeminiReader, KeepsTheLastTwelveActivityLines) {
  SessionHome home;
  uint64_t now = test::now_ms();
  std::string msgs;
  // Builds m1 to m20 as comma-separated user messages.
  for (int i = 1; i <= 20; ++i)
    msgs += std::string(i > 1 ? "," : "") + R"({"role":"user","content":"m)" + std::to_string(i) + "\"}";
  home.file(kDir + "long.json", doc("{}", msgs), now, kMin);
  SessionsBlock b = read_gemini_sessions({}, now);
  ASSERT_EQ(b.sessions.size(), 1u);
  ASSERT_EQ(b.sessions[0].recent_activity.size(), 12u);
  // With 20 messages and 12 kept, the first line kept is message 20 - 12 + 1 = 9.
  EXPECT_EQ(b.sessions[0].recent_activity.front(), "› m9");
  EXPECT_EQ(b.sessions[0].recent_activity.back(), "› m20");
  EXPECT_EQ(b.sessions[0].last_task, "m20");
}

TEST(GeminiReader, StatusFollowsTyingAndAge) {
  // One row per run: the metadata decides whether the cwd can tie the document to the agent at
  // "/g", and age is how far before now its mtime is set.
  struct Case {
    std::string metadata;
    uint64_t age;
    bool agent_runs;
    std::optional<AgentStatus> want;  // nullopt: not listed
  };
  // With a matching cwd, status goes busy, then active, then idle as the document ages. Without a
  // cwd, or with non-object metadata, it is waiting when young and stale when old. An old, untied
  // document is dropped once no agent runs.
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
    // A fresh home for each case, so one case's document cannot affect the next.
    SessionHome home;
    uint64_t now = test::now_ms();
    // An empty message list, so status depends only on tying and age.
    home.file(kDir + "s.json", doc(c.metadata, ""), now, c.age);
    std::vector<AgentView> agents;
    if (c.agent_runs) agents.push_back(agent("gemini", "/g", 1, 3));
    SessionsBlock b = read_gemini_sessions(agents, now);
    // Labels any failure with the case's metadata and age.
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
  // Document si is (i + 1) minutes old, so s0 is the newest and s24 the oldest.
  for (int i = 0; i < 25; ++i)
    home.file(kDir + "s" + std::to_string(i) + ".json",
              doc(R"({"cwd":"/g"})", R"({"role":"user","content":"task )" + std::to_string(i) + "\"}"),
              now, (i + 1) * kMin);
  // A second home whose .gemini is the first home's: every document is met twice.
  test::TempDir other;
  // The symlink makes the other home reach the same files, so every document is seen twice. The
  // expected count of 25 shows each one is listed once.
  ASSERT_EQ(symlink(home.sub(".gemini").c_str(), other.sub(".gemini").c_str()), 0);
  // The third argument 1 overwrites any value already set.
  setenv("KORVO_EXTRA_HOMES", other.path().c_str(), 1);
  // A file named only ".json" has no stem, and "s.json.bak" has another extension; both are newer
  // than s0 yet neither may be listed.
  home.file(kDir + ".json", doc(R"({"cwd":"/g"})", ""), now, 0);
  home.file(kDir + "s.json.bak", doc(R"({"cwd":"/g"})", ""), now, 0);

  SessionsBlock b = read_gemini_sessions(
      {agent("gemini", "/g", 500, 1), agent("gemini", "/g", 5, 2)}, now);
  ASSERT_EQ(b.sessions.size(), 25u) << "no extension, other extensions and the second home drop out";
  EXPECT_EQ(b.recent_tasks.size(), 25u);
  EXPECT_EQ(b.recent_tasks[0].task, "task 0");
  // The agent given 5 ties to the newest document, s0, and the agent given 500 to the next, s1. s2
  // is left without a pid because there are only two agents.
  EXPECT_EQ(find_session(b, "s0")->live_pid, 2u);
  EXPECT_EQ(find_session(b, "s1")->live_pid, 1u);
  EXPECT_EQ(find_session(b, "s2")->live_pid, std::nullopt);
}

TEST(GeminiReader, ParsesAgainOnlyWhenTimeOrSizeChanges) {
  SessionHome home;
  uint64_t now = test::now_ms();
  uint64_t mtime = now - kMin;
  // The mtime set here is mtime, one minute before now.
  std::string p = home.file(kDir + "c.json", doc("{}", R"({"role":"user","content":"first"})"), now, kMin);
  auto task = [&] { return read_gemini_sessions({}, now).sessions.at(0).last_task; };
  EXPECT_EQ(task(), "first");

  // "other" has the same length as "first", so the size is unchanged. With the mtime restored on
  // the next line, nothing shows the file changed.
  test::write_file(p, doc("{}", R"({"role":"user","content":"other"})"));
  test::set_mtime_ms(p, mtime);
  // Time and size are both unchanged, so the earlier parse is reused even though the bytes differ.
  EXPECT_EQ(task(), "first");

  // One second later is enough to force a fresh parse.
  test::set_mtime_ms(p, mtime + 1000);
  EXPECT_EQ(task(), "other");
}

}  // namespace
}  // namespace korvo

namespace korvo {
namespace {

using namespace test;

// A chat as Gemini CLI records it under ~/.gemini/tmp/<hash>/chats.
std::string chat(const std::string& messages) {
  // A whole chat in one JSON object; startTime is what session_started_ms is read from.
  return R"({"sessionId":"5f0c7a4e-2b1d-4e8f-9a3c-6d2e1f0b7c9a","projectHash":"h",)"
         R"("startTime":"2026-12-13T00:00:00.000Z","lastUpdated":"2026-12-13T00:05:00.000Z",)"
         R"("messages":[)" + messages + "]}";
}

std::string chat_user(const std::string& text) {
  return R"({"id":"u1","timestamp":"2026-12-13T00:00:01.000Z","type":"user","content":)" +
         json_string(text) + "}";
}

// total is input + output + thoughts, with cached not added. An optional toolCalls array is
// appended only when tool_calls is non-empty.
std::string chat_gemini(const std::string& content, const std::string& model, uint64_t input,
                        uint64_t cached, uint64_t output, uint64_t thoughts,
                        const std::string& tool_calls = "") {
  std::string m = R"({"id":"g1","timestamp":"2026-12-13T00:00:02.000Z","type":"gemini","content":)" +
                  content + R"(,"thoughts":[{"subject":"Planning","description":"..."}],)" +
                  R"("tokens":{"input":)" + std::to_string(input) + R"(,"output":)" +
                  std::to_string(output) + R"(,"cached":)" + std::to_string(cached) +
                  R"(,"thoughts":)" + std::to_string(thoughts) + R"(,"tool":0,"total":)" +
                  std::to_string(input + output + thoughts) + R"(},"model":")" + model + "\"";
  if (!tool_calls.empty()) m += R"(,"toolCalls":[)" + tool_calls + "]";
  return m + "}";
}

// resultDisplay "2 files" is what shows up as the "← 2 files" activity line.
std::string tool_call(const std::string& name, const std::string& args, const std::string& status) {
  return R"({"id":"run_shell_command-1","name":")" + name + R"(","args":)" + args +
         R"(,"result":[{"functionResponse":{"id":"x","name":")" + name +
         R"(","response":{"output":"ok"}}}],"status":")" + status +
         R"(","timestamp":"2026-12-13T00:00:03.000Z","displayName":"Shell","resultDisplay":"2 files"})";
}

TEST(GeminiChats, HashNamesTheProject) {
  // Fixed expected digests for the empty string and "abc" pin down the lowercase hex form used to
  // name chat folders.
  EXPECT_EQ(reader::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(reader::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(GeminiChats, TiedByTheHashOfTheCwdWithTokensTaskAndTools) {
  SessionHome home;
  uint64_t now = test::now_ms();
  const std::string cwd = "/home/me/gem app";
  // The folder is named by the hash of the agent's cwd, and the space in the cwd passes through
  // the hash unchanged.
  const std::string dir = ".gemini/tmp/" + reader::sha256_hex(cwd) + "/chats/";
  // The empty content of the first reply adds no activity line. The info message is not counted
  // either.
  home.file(dir + "session-2026-12-13T00-00-5f0c7a4e.json",
            chat(chat_user("list the   files") + "," +
                 R"({"id":"i1","timestamp":"2026-12-13T00:00:01.500Z","type":"info","content":"note"},)" +
                 chat_gemini(R"("")", "gemini-2.5-flash", 1000, 600, 50, 20,
                             tool_call("run_shell_command", R"({"command":"ls -la","description":"list"})", "success")) +
                 "," +
                 chat_gemini(R"([{"text":"Here are"},{"text":"the files."}])", "gemini-2.5-pro", 3000, 2000, 80, 0)),
            now, 10'000);
  home.file(dir + "session-2026-12-12T00-00-aaaaaaaa.json",
            chat(chat_user("older chat")), now, 3 * kHour);
  // Sits in the chats folder but is not a chat, so it must not add a third session.
  home.file(dir + "logs.json", "[]", now, 0);  // not a chat

  // Two agents on the same cwd: the younger (5) ties to the newest chat and the older (9000) to
  // the three-hour-old chat.
  SessionsBlock b = read_gemini_sessions({agent("gemini", cwd, 5, 31), agent("gemini", cwd, 9000, 32)}, now);
  ASSERT_EQ(b.sessions.size(), 2u);
  const SessionSummary& s = b.sessions[0];
  EXPECT_EQ(s.id, "session-2026-12-13T00-00-5f0c7a4e");
  EXPECT_EQ(s.live_pid, 31u);
  EXPECT_EQ(b.sessions[1].live_pid, 32u);
  EXPECT_EQ(s.status, AgentStatus::busy);
  EXPECT_EQ(s.project, cwd);
  EXPECT_EQ(s.project_short, "gem app");
  // Input is 1000 + 3000 = 4000, cache reads 600 + 2000 = 2600, output (50 + 20) + (80 + 0) = 150,
  // and the total is 4000 + 150 = 4150, with cached reads not added.
  EXPECT_EQ(s.tokens_input, 4000u);
  EXPECT_EQ(s.tokens_cache_read, 2600u);
  EXPECT_EQ(s.tokens_output, 150u);  // output and thoughts
  EXPECT_EQ(s.tokens_total, 4150u);
  // The model comes from the last reply.
  EXPECT_EQ(s.model, "gemini-2.5-pro");
  // The two text parts are joined with a space.
  EXPECT_EQ(s.last_task, "Here are the files.");
  EXPECT_EQ(s.last_tool, "run_shell_command");
  EXPECT_EQ(s.current_tool, std::nullopt);
  // The startTime converted to milliseconds since the epoch.
  EXPECT_EQ(s.session_started_ms, 1797120000000u);
  ASSERT_EQ(s.tool_counts.size(), 1u);
  EXPECT_EQ(s.tool_counts[0].count, 1u);
  EXPECT_EQ(s.recent_activity,
            (std::vector<std::string>{"› list the files", "→ run_shell_command: ls -la", "← 2 files",
                                      "› Here are the files."}));

  // The agent is gone: the chats keep the project they were tied through, untied.
  b = read_gemini_sessions({}, now);
  // The hash-to-cwd pairing learned while the agent ran is kept. A ten-second-old untied chat
  // reads as waiting.
  ASSERT_EQ(b.sessions.size(), 2u);
  EXPECT_EQ(b.sessions[0].project, cwd);
  EXPECT_EQ(b.sessions[0].live_pid, std::nullopt);
  EXPECT_EQ(b.sessions[0].status, AgentStatus::waiting);
}

TEST(GeminiChats, RunningToolAndBrokenOrOldChats) {
  SessionHome home;
  uint64_t now = test::now_ms();
  const std::string live = ".gemini/tmp/" + reader::sha256_hex("/w/live") + "/chats/";
  const std::string other = ".gemini/tmp/" + reader::sha256_hex("/w/other") + "/chats/";
  // Status "executing" makes write_file the current tool; at two minutes old the tied chat is
  // active.
  home.file(live + "session-a.json",
            chat(chat_gemini(R"("")", "gemini-2.5-pro", 10, 0, 1, 0,
                             tool_call("write_file", R"({"file_path":"/w/live/a.txt"})", "executing"))),
            now, 2 * kMin);
  // Three days old but in the running agent's project, so it is listed as stale.
  home.file(live + "session-old.json", chat(chat_user("long ago")), now, 3 * 24 * kHour);
  // Only the first 40 bytes, so the JSON is broken. It is still listed, with no project and no
  // tokens, because it is one minute old.
  home.file(other + "session-cut.json", chat(chat_user("x")).substr(0, 40), now, kMin);
  // Three days old in a project with no agent, so it is not listed.
  home.file(other + "session-ancient.json", chat(chat_user("x")), now, 3 * 24 * kHour);

  SessionsBlock b = read_gemini_sessions({agent("gemini", "/w/live", 5, 7)}, now);
  // The old chat of the running agent's project is listed; the other project's is not.
  ASSERT_EQ(b.sessions.size(), 3u);
  const SessionSummary* a = find_session(b, "session-a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->current_tool, "write_file");
  EXPECT_EQ(a->status, AgentStatus::active);
  EXPECT_EQ(find_session(b, "session-old")->status, AgentStatus::stale);
  const SessionSummary* cut = find_session(b, "session-cut");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->project, "");
  EXPECT_EQ(cut->tokens_total, 0u);
}

// The same chat as Gemini CLI now writes it: one JSON object per line.
std::string with_id(std::string record, const std::string& id) {
  // Six is the length of "id":" and the replacement runs to the next quote. In chat_gemini records
  // the first match is the message id, which comes before the tool call's id.
  const size_t at = record.find(R"("id":")") + 6;
  return record.replace(at, record.find('"', at) - at, id);
}

TEST(GeminiChats, JsonLinesChatsReadOnceThenOnlyTheirGrowth) {
  SessionHome home;
  uint64_t now = test::now_ms();
  const std::string cwd = "/w/lines";
  const std::string path = home.file(
      ".gemini/tmp/" + reader::sha256_hex(cwd) + "/chats/session-2026-12-13T00-00-5f0c7a4e.jsonl",
      R"({"sessionId":"5f0c7a4e","projectHash":"h","startTime":"2026-12-13T00:00:00.000Z"})" "\n" +
          chat_user("run the tests") + "\n" +
          chat_gemini(R"("")", "gemini-2.5-flash", 1000, 600, 50, 20,
                      tool_call("run_shell_command", R"({"command":"make test"})", "executing")) + "\n" +
          // the same record written again once its call is done: it replaces the first
          chat_gemini(R"("")", "gemini-2.5-flash", 1000, 600, 50, 20,
                      tool_call("run_shell_command", R"({"command":"make test"})", "success")) + "\n" +
          R"({"$set":{"startTime":"2026-12-13T00:00:30.000Z","lastUpdated":"2026-12-13T00:01:00.000Z"}})" "\n",
      now, 10'000);
  const std::vector<AgentView> agents{agent("gemini", cwd, 5, 31)};

  // Only the success copy of g1 counts: input 1000, cache 600, output 50 + 20 = 70, one tool use
  // and no current tool. The empty reply leaves the user text as last_task.
  SessionsBlock b = read_gemini_sessions(agents, now);
  ASSERT_EQ(b.sessions.size(), 1u);
  SessionSummary s = b.sessions[0];
  EXPECT_EQ(s.live_pid, 31u);
  EXPECT_EQ(s.project, cwd);
  EXPECT_EQ(s.model, "gemini-2.5-flash");
  EXPECT_EQ(s.tokens_input, 1000u);
  EXPECT_EQ(s.tokens_cache_read, 600u);
  EXPECT_EQ(s.tokens_output, 70u);
  EXPECT_EQ(s.current_tool, std::nullopt);
  EXPECT_EQ(s.last_tool, "run_shell_command");
  EXPECT_EQ(s.tool_counts[0].count, 1u);
  // The $set record moves startTime 30 s later, so the value is 30 000 ms above the header's.
  EXPECT_EQ(s.session_started_ms, 1797120030000u);
  EXPECT_EQ(s.last_task, "run the tests");

  // Unchanged: not opened. Grown by a record and half of another: only the whole new line
  // counts, and the half is read once it is complete.
  uint64_t opened = files_opened();
  // The file is unchanged, so the result equals the first one and files_opened shows no new open.
  EXPECT_EQ(read_gemini_sessions(agents, now), b);
  EXPECT_EQ(files_opened(), opened);
  // A new id g2 keeps this reply from replacing g1, as the success copy of g1 replaced its
  // executing copy.
  const std::string more = with_id(chat_gemini(R"("All green.")", "gemini-2.5-pro", 3000, 2000, 80, 0), "g2") + "\n";
  const std::string half = with_id(chat_user("now ship it"), "u2");
  // The new record is whole, but the user record is cut after 30 bytes with no newline, so it must
  // wait.
  append_file(path, more + half.substr(0, 30));
  // A new mtime together with the new size marks the file as grown.
  set_mtime_ms(path, now - 5'000);
  s = read_gemini_sessions(agents, now).sessions.at(0);
  // Input is 1000 + 3000 = 4000 and output 70 + 80 = 150; the cut user line adds nothing yet.
  EXPECT_EQ(s.tokens_input, 4000u);
  EXPECT_EQ(s.tokens_output, 150u);
  EXPECT_EQ(s.model, "gemini-2.5-pro");
  EXPECT_EQ(s.last_task, "All green.");
  // Completes the half line; once it is read, it adds an activity line but no tokens.
  append_file(path, half.substr(30) + "\n");
  set_mtime_ms(path, now - 4'000);
  s = read_gemini_sessions(agents, now).sessions.at(0);
  EXPECT_EQ(s.tokens_input, 4000u);
  EXPECT_EQ(s.recent_activity.back(), "› now ship it");
}

TEST(GeminiChats, AChatTooLargeToReadSaysSo) {
  SessionHome home;
  uint64_t now = test::now_ms();
  const std::string dir = ".gemini/tmp/" + reader::sha256_hex("/w/big") + "/chats/";
  // A real chat's start, stretched (sparsely) past the 64 MiB read limit.
  const std::string path = home.file(dir + "session-big.json", chat(chat_user("x")), now, kMin);
  // Sparse growth to 65 MiB plus 123 bytes, above the 64 MiB limit.
  ASSERT_EQ(truncate(path.c_str(), (65 << 20) + 123), 0);
  // truncate changed the mtime, so it is set back one minute.
  test::set_mtime_ms(path, now - kMin);
  SessionsBlock b = read_gemini_sessions({agent("gemini", "/w/big", 5, 7)}, now);
  const SessionSummary* big = find_session(b, "session-big");
  ASSERT_TRUE(big);
  // 65 MiB plus 123 bytes is reported in whole MiB as 65. The session stays tied and keeps its
  // byte size.
  EXPECT_EQ(big->last_task, "chat too large to read (65 MiB)");
  EXPECT_EQ(big->live_pid, 7u);
  EXPECT_EQ(big->size_bytes, (65u << 20) + 123);
}

}  // namespace
}  // namespace korvo
