// Claude session reader over a temporary home: tying processes to transcripts, status,
// the 24-hour cut, homes that reach the same file, recent tasks, cost and the read budget.
#include "sessions/claude_reader.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "sessions/claude_fixture.hpp"
#include "sessions/transcript.hpp"
#include "support/test_support.hpp"

namespace korvo {
namespace {

using test::assistant_line;
using test::text_el;
using test::tool_use_el;
using test::Usage;

// One minute and one hour in milliseconds.
constexpr uint64_t kMin = 60'000;
constexpr uint64_t kHour = 60 * kMin;

// Points HOME at a fresh temporary directory and clears the two variables that add homes or
// project roots, so each test sees only the files it writes. TearDown restores HOME and clears
// both variables again.
class ClaudeReader : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = getenv("HOME")) saved_home_ = h;
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("KORVO_EXTRA_HOMES");
    unsetenv("CLAUDE_CONFIG_DIR");
    // Taken once, so every age given to transcript() is measured from the same instant the reader
    // is passed.
    now = test::now_ms();
  }
  void TearDown() override {
    setenv("HOME", saved_home_.c_str(), 1);
    unsetenv("KORVO_EXTRA_HOMES");
    unsetenv("CLAUDE_CONFIG_DIR");
  }

  // Writes a transcript into project directory `dir_name`, last modified `age_ms` ago.
  std::string transcript(const std::string& dir_name, const std::string& id, const std::string& text,
                         uint64_t age_ms) {
    // An `id` that holds slashes puts the file in a subdirectory, as the sub-agent layout needs.
    std::string p = home.sub(".claude/projects/" + dir_name + "/" + id + ".jsonl");
    test::write_file(p, text);
    // The reader judges age from the mtime, so the mtime is set here rather than left at the write
    // time.
    test::set_mtime_ms(p, now - age_ms);
    return p;
  }

  // Linear search by session id; returns nullptr when the session is not listed.
  static const SessionSummary* find(const SessionsBlock& b, const std::string& id) {
    for (const auto& s : b.sessions)
      if (s.id == id) return &s;
    return nullptr;
  }

  test::TempDir home;
  uint64_t now = 0;

 private:
  std::string saved_home_;
};

// `line` with the cwd the fixture writes replaced by `cwd`, or taken out.
std::string with_cwd(std::string line, const std::optional<std::string>& cwd) {
  // The comma is part of the match, so removing the member leaves valid JSON.
  const std::string fixture = "\"cwd\":\"/home/me/proj\",";
  const size_t at = line.find(fixture);
  // Lines without the fixture's cwd come back unchanged.
  if (at == std::string::npos) return line;
  line.replace(at, fixture.size(), cwd ? "\"cwd\":" + json_string(*cwd) + "," : "");
  return line;
}

// A finished assistant turn whose usage is 3 in, 40 out and 900 cache reads. The 40 output tokens
// mark a fully read file in the budget test.
std::string ended(const std::string& stop_reason, const std::string& text = "Done.") {
  return assistant_line("msg_" + stop_reason, "claude-sonnet-4-5", {3, 40, 900, 0},
                        "[" + text_el(text) + "]", "\"" + stop_reason + "\"");
}

// Separators and the drive colon become dashes, and trailing separators are dropped unless the
// path is only separators. A backslash counts as a separator in the drive-letter paths but stays
// in "/w/app\\". Decoding turns a leading dash into "/" and "X--" into a drive. Any ".." segment
// decodes to an empty project, while "..x" stays a plain name.
TEST(ClaudeProjectNames, EncodeAndDecode) {
  struct Enc {
    const char* cwd;
    const char* name;
  } enc[] = {
      {"/home/me/proj", "-home-me-proj"}, {"/home/me/proj//", "-home-me-proj"},
      {"/", "-"},                         {"///", "---"},
      {"C:\\Users\\me\\proj", "C--Users-me-proj"}, {"d:/work/app\\", "d--work-app"},
      {"C:", "C--"},                      {"rel/my.dir", "rel-my.dir"},
      {"/w/app\\", "-w-app\\"},
  };
  for (const Enc& e : enc) EXPECT_EQ(encode_claude_project(e.cwd), e.name) << e.cwd;

  struct Dec {
    const char* name;
    const char* project;
  } dec[] = {
      {"C--work-app", "C:\\work\\app"}, {"-home-me-proj", "/home/me/proj"}, {"-", "/"},
      {"plain", "plain"},               {"-home-..-etc", ""},               {"C--a-..", ""},
      {"-home-me-..x", "/home/me/..x"},
  };
  for (const Dec& d : dec) EXPECT_EQ(decode_claude_project(d.name), d.project) << d.name;

  // The spelling Claude Code writes: every character but ASCII letters and digits.
  const Enc native[] = {
      {"/w/my_app.v2", "-w-my-app-v2"},  {"/home/me/my proj+x/", "-home-me-my-proj-x"},
      {"/home/caf\u00e9", "-home-caf-"}, {"/tmp/\U0001F600x", "-tmp---x"},
      {"C:\\Users\\me", "C--Users-me"}, {"/", "-"},
  };
  // Each character other than an ASCII letter or digit becomes one dash per UTF-16 code unit: é
  // gives one dash and the emoji two. A trailing slash leaves no dash.
  for (const Enc& e : native) EXPECT_EQ(encode_claude_code_project(e.cwd), e.name) << e.cwd;
}

// A process in /w/my_app.v2 ties to the transcripts under both the plain and the native encoding
// of its directory.
TEST_F(ClaudeReader, CwdIsTiedUnderEitherSpellingOfItsDirectory) {
  transcript("-w-my-app-v2", "native", ended("end_turn"), kMin);
  transcript("-w-my_app.v2", "plain", ended("end_turn"), kMin);
  SessionsBlock b = read_claude_sessions({{"/w/my_app.v2", "claude", 50, 7}}, now);
  ASSERT_EQ(b.sessions.size(), 2u);
  EXPECT_EQ(find(b, "native")->live_pid, 7u);
  EXPECT_EQ(find(b, "plain")->live_pid, 7u);
}

// Roots come from HOME's .claude and .config/claude, then from each CLAUDE_CONFIG_DIR piece with
// /projects appended, in that order. The link resolves to HOME's .claude, which is already met, so
// it adds nothing.
TEST_F(ClaudeReader, ProjectRootsUnderEveryHomeAndTheConfiguredDirectories) {
  test::TempDir other;
  for (const std::string& d : {home.sub(".claude/projects"), home.sub(".config/claude/projects"),
                               other.sub("a/projects"), other.sub("b/projects")})
    test::make_dirs(d);
  ASSERT_EQ(symlink(home.sub(".claude").c_str(), other.sub("link").c_str()), 0);
  // Pieces are trimmed; empty, missing and already-met directories add nothing.
  setenv("CLAUDE_CONFIG_DIR", (" " + other.sub("a") + " ,," + other.sub("link") + "," +
                               other.sub("missing") + "," + other.sub("b")).c_str(), 1);
  EXPECT_EQ(claude_project_roots(),
            (std::vector<std::string>{home.sub(".claude/projects"), home.sub(".config/claude/projects"),
                                      other.sub("a/projects"), other.sub("b/projects")}));
  // One transcript sits under HOME and one under a configured root; both are listed.
  transcript("-w-app", "via-config", ended("end_turn"), kMin);
  test::write_file(other.sub("b/projects/-w-app/configured.jsonl"), ended("end_turn"));
  SessionsBlock b = read_claude_sessions({}, now);
  EXPECT_EQ(b.sessions.size(), 2u);
  EXPECT_TRUE(find(b, "configured"));
}

// Sub-agent usage folds into the parent's totals and cost, both in the flat layout and in the
// subagents directory layout. The orphan, whose parent is absent, and the file with an unfinished
// first line add no session.
TEST_F(ClaudeReader, SubagentTranscriptsCountForTheirParentInBothLayouts) {
  const std::string dir = "-home-me-proj";
  auto said = [](const std::string& id, const std::string& model, Usage u) {
    return assistant_line(id, model, u, "[" + text_el("working") + "]");
  };
  // Before Claude Code 2.1: agent-<id>.jsonl beside the parent, newer than it while it runs.
  transcript(dir, "parent-a", said("a1", "claude-sonnet-4-5", {100, 10, 0, 0}), 2 * kMin);
  transcript(dir, "agent-x1",
             test::sidechain(said("x1", "claude-haiku-4-5", {1000, 100, 0, 0}), "parent-a", "x1") +
                 test::sidechain(said("x2", "claude-haiku-4-5", {0, 20, 500, 0}), "parent-a", "x1"),
             5'000);
  // Since 2.1: <session id>/subagents/agent-<id>.jsonl.
  transcript(dir, "parent-b", said("b1", "claude-sonnet-4-5", {7, 3, 0, 0}), 20 * kMin);
  transcript(dir, "parent-b/subagents/agent-y1",
             test::sidechain(said("y1", "claude-sonnet-4-5", {40, 2, 0, 0}), "parent-b", "y1"), kMin);
  // A sub-agent whose session is not here, and one whose first line is still being written.
  transcript(dir, "agent-orphan",
             test::sidechain(said("o1", "claude-haiku-4-5", {9, 9, 0, 0}), "gone", "o1"), 0);
  // Unterminated JSON, as a first line looks while it is still being written.
  transcript(dir, "agent-partial", "{\"isSidechain\":true,\"sessionId\":\"parent-a\"", 0);

  SessionsBlock b = read_claude_sessions({{"/home/me/proj", "claude", 60, 42}}, now);
  ASSERT_EQ(b.sessions.size(), 2u);
  const SessionSummary* a = find(b, "parent-a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->live_pid, 42u);  // the running sub-agent's file does not take the tie
  // parent-a's file is newer than parent-b's.
  EXPECT_TRUE(a->is_most_recent);
  // tokens_input counts fresh input and cache reads: 100 from the parent, 1000 from x1 and 500
  // cache reads from x2.
  EXPECT_EQ(a->tokens_input, 100u + 1000u + 500u);
  EXPECT_EQ(a->tokens_output, 10u + 100u + 20u);
  EXPECT_EQ(a->tokens_cache_read, 500u);
  // 1600 in plus 130 out.
  EXPECT_EQ(a->tokens_total, 1730u);
  EXPECT_EQ(a->context_used, 100u);  // the parent's own context
  // The model is the parent's, not the sub-agent's haiku.
  EXPECT_EQ(a->model, "claude-sonnet-4-5");
  // sonnet 3/15 and haiku 1/5 per million, cache reads at a tenth
  EXPECT_NEAR(a->cost_usd, (100 * 3 + 10 * 15 + 1000 * 1 + 120 * 5 + 500 * 0.1) / 1e6, 1e-12);
  const SessionSummary* pb = find(b, "parent-b");
  ASSERT_TRUE(pb);
  EXPECT_EQ(pb->tokens_input, 47u);
  EXPECT_EQ(pb->tokens_output, 5u);
  // Both sessions share the directory, but the one process ties to only one of them.
  EXPECT_EQ(b.by_pid.size(), 1u);

  // Later passes: unchanged sub-agent files are not opened again, and growth is counted.
  const uint64_t opened = transcript_io_stats().files_opened;
  // Only the third field of the process entry changes; the cached sub-agent totals still give
  // 1600.
  b = read_claude_sessions({{"/home/me/proj", "claude", 61, 42}}, now);
  EXPECT_EQ(transcript_io_stats().files_opened, opened);
  EXPECT_EQ(find(b, "parent-a")->tokens_input, 1600u);
  // Growth in a cached sub-agent file is read and adds y2's 1 input to parent-b, taking it from 47
  // to 48.
  test::append_file(home.sub(".claude/projects/" + dir + "/parent-b/subagents/agent-y1.jsonl"),
                    test::sidechain(said("y2", "claude-sonnet-4-5", {1, 1, 0, 0}), "parent-b", "y1"));
  b = read_claude_sessions({{"/home/me/proj", "claude", 62, 42}}, now);
  EXPECT_EQ(find(b, "parent-b")->tokens_input, 48u);
}

// Processes in a directory are matched to its transcripts by age. The youngest (600) gets the
// newest file, the next gets the middle one, and the oldest file stays untied. A trailing slash in
// the cwd and the claude-code name still match, while the codex agent and the one without a cwd
// tie to nothing.
TEST_F(ClaudeReader, YoungestProcessGetsNewestTranscript) {
  const std::string dir = "-home-me-proj";
  transcript(dir, "newest", ended("tool_use"), 1 * kMin);
  transcript(dir, "middle", ended("tool_use"), 40 * kMin);
  transcript(dir, "oldest", ended("end_turn"), 3 * kHour);
  std::vector<AgentView> agents = {
      {"/home/me/proj", "claude", 7200, 100},
      {"/home/me/proj/", "claude-code", 600, 200},
      {"/home/me/proj", "openai-codex", 10, 300},  // not a Claude agent
      {"", "claude", 1, 400},
  };
  SessionsBlock b = read_claude_sessions(agents, now);
  ASSERT_EQ(b.sessions.size(), 3u);
  EXPECT_EQ(b.sessions[0].id, "newest");
  EXPECT_EQ(b.sessions[0].live_pid, 200u);
  EXPECT_TRUE(b.sessions[0].is_most_recent);
  EXPECT_EQ(b.sessions[1].id, "middle");
  EXPECT_EQ(b.sessions[1].live_pid, 100u);
  EXPECT_FALSE(b.sessions[1].is_most_recent);
  EXPECT_EQ(b.sessions[2].id, "oldest");
  // Untied and ended with end_turn three hours ago, so it is completed.
  EXPECT_FALSE(b.sessions[2].live_pid.has_value());
  EXPECT_EQ(b.sessions[2].status, AgentStatus::completed);
  EXPECT_EQ(b.sessions[0].project, "/home/me/proj");
  // The short name is the last path segment.
  EXPECT_EQ(b.sessions[0].project_short, "proj");
  EXPECT_EQ(b.sessions[0].file, home.sub(".claude/projects/-home-me-proj/newest.jsonl"));
  // by_pid holds entries for the tied processes only.
  ASSERT_EQ(b.by_pid.size(), 2u);
  EXPECT_EQ(b.by_pid.at(200).id, "newest");
  EXPECT_EQ(b.by_pid.at(100).id, "middle");
}

// Status depends on whether a process is tied, on the file's age, and on whether the last turn
// awaits a tool or a sub-agent. Tied sessions stay listed past the 24-hour cut and are the six
// counted active. Untied ones older than 24 hours drop out, and an empty file reads as waiting.
TEST_F(ClaudeReader, StatusFollowsTieAgeAndPendingWork) {
  // Stops on tool_use with a Bash call, so work is pending.
  const std::string pending_tool = assistant_line("m1", "claude-sonnet-4-5", {}, "[" +
      tool_use_el("t1", "Bash", R"({"command":"make"})") + "]", "\"tool_use\"");
  // A Task call with the default null stop reason, so a sub-agent is in flight.
  const std::string subagent = assistant_line("m1", "claude-sonnet-4-5", {}, "[" +
      tool_use_el("t1", "Task", R"({"subagent_type":"explorer","description":"scan repo"})") + "]");
  struct Case {
    const char* name;
    bool tied;
    uint64_t age_ms;
    std::string text;
    std::optional<AgentStatus> want;  // nothing: not listed
  } cases[] = {
      {"busy", true, 10'000, ended("end_turn"), AgentStatus::busy},
      {"active", true, 2 * kMin, ended("end_turn"), AgentStatus::active},
      {"idle", true, 10 * kMin, ended("end_turn"), AgentStatus::idle},
      {"tool", true, 10 * kMin, pending_tool, AgentStatus::busy},
      {"spawn", true, 30 * kHour, subagent, AgentStatus::spawning},
      {"done", false, 2 * kHour, ended("end_turn"), AgentStatus::completed},
      {"stopseq", false, 2 * kHour, ended("stop_sequence"), AgentStatus::completed},
      {"asking", false, 2 * kHour, pending_tool, AgentStatus::waiting},
      {"empty", false, 5 * kMin, "", AgentStatus::waiting},
      {"old", false, 25 * kHour, ended("end_turn"), std::nullopt},
      {"oldtied", true, 25 * kHour, ended("end_turn"), AgentStatus::idle},
  };
  std::vector<AgentView> agents;
  uint32_t pid = 1000;
  for (const Case& c : cases) {
    transcript(std::string("-w-") + c.name, c.name, c.text, c.age_ms);
    // Directory -w-<name> encodes /w/<name>, so each tied case gets a process with that cwd and
    // its own pid counting up from 1000.
    if (c.tied) agents.push_back({std::string("/w/") + c.name, "claude", 60, pid++});
  }
  SessionsBlock b = read_claude_sessions(agents, now);
  for (const Case& c : cases) {
    const SessionSummary* s = find(b, c.name);
    if (!c.want) {
      EXPECT_EQ(s, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(s, nullptr) << c.name;
    // Compared through status_text so that a failure prints readable names.
    EXPECT_EQ(status_text(s->status), status_text(*c.want)) << c.name;
  }
  EXPECT_EQ(b.active, 6u);
  EXPECT_EQ(b.busy, 3u);
  EXPECT_EQ(b.waiting, 2u);
  EXPECT_EQ(b.completed, 2u);
  // The in-flight entry reads the subagent_type, a colon and the description.
  EXPECT_EQ(find(b, "spawn")->in_flight_subagents, std::vector<std::string>{"explorer: scan repo"});
}

// The extra home links its .claude to HOME's, and the list names HOME again with a trailing slash.
// The file is still listed once, under HOME's path.
TEST_F(ClaudeReader, SameFileThroughTwoHomesIsListedOnce) {
  transcript("-home-me-proj", "s1", ended("end_turn"), kMin);
  test::TempDir other;
  ASSERT_EQ(symlink(home.sub(".claude").c_str(), other.sub(".claude").c_str()), 0);
  // KORVO_EXTRA_HOMES is colon-separated.
  setenv("KORVO_EXTRA_HOMES", (other.path() + ":" + home.path() + "/").c_str(), 1);
  SessionsBlock b = read_claude_sessions({}, now);
  ASSERT_EQ(b.sessions.size(), 1u);
  EXPECT_EQ(b.sessions[0].file, home.sub(".claude/projects/-home-me-proj/s1.jsonl"));
}

// Recent tasks come newest first, at most 20 of them; the session with an empty content array
// gives none. The Task description is cut to 120 characters, with whitespace runs collapsed and
// escape sequences dropped.
TEST_F(ClaudeReader, RecentTasksAreCleanedCutAndNewestTwenty) {
  for (int i = 0; i < 25; ++i)
    transcript("-w-p" + std::to_string(i), "s", ended("end_turn", "task " + std::to_string(i)), (i + 1) * kMin);
  transcript("-w-none", "s", assistant_line("m", "claude-sonnet-4-5", {}, "[]"), 0);
  std::string long_task = "Fix\t the \x1b[31mred\x1b[0m   build " + std::string(200, 'z');
  std::string task_line = assistant_line("m", "claude-sonnet-4-5", {}, "[" +
      tool_use_el("t", "Task", "{\"description\":" + json_string(long_task) + "}") + "]");
  // Lines without a cwd: the project is read from the directory name.
  transcript("C--work-app", "s", with_cwd(task_line, std::nullopt), 30'000);

  SessionsBlock b = read_claude_sessions({}, now);
  // 25 numbered sessions, plus the one without a task, plus the Task session.
  EXPECT_EQ(b.sessions.size(), 27u);
  ASSERT_EQ(b.recent_tasks.size(), 20u);
  const RecentTask& first = b.recent_tasks[0];
  EXPECT_EQ(first.project, "C:\\work\\app");
  EXPECT_EQ(first.project_short, "app");
  EXPECT_EQ(first.task, "Fix the red build " + std::string(102, 'z'));
  EXPECT_EQ(first.status, AgentStatus::waiting);
  // After the 30-second-old Task session come task 0 (one minute old) through task 18.
  EXPECT_EQ(b.recent_tasks[1].task, "task 0");
  EXPECT_EQ(b.recent_tasks[19].task, "task 18");
  // The session keeps the whole task, cleaned of the escape sequences.
  const SessionSummary* s = nullptr;
  for (const auto& x : b.sessions)
    if (x.project == "C:\\work\\app") s = &x;
  ASSERT_NE(s, nullptr);
  // Here the tab only becomes a space: the runs are kept and nothing is cut.
  EXPECT_EQ(s->last_task, "Fix  the red   build " + std::string(200, 'z'));
}

// A cwd carried in the lines wins over the directory name and loses its trailing slash. With no
// cwd, a relative one, or one holding "..", the directory name is decoded instead, each dash read
// as a separator.
TEST_F(ClaudeReader, ProjectFromTheCwdTheLinesCarry) {
  struct Case {
    const char* dir;
    std::optional<std::string> cwd;
    const char* project;
    const char* short_name;
  };
  const Case cases[] = {
      // A dash in a name reads as a "/" in the directory name; the cwd says what it was.
      {"-home-me-ml-pipeline", "/home/me/ml-pipeline", "/home/me/ml-pipeline", "ml-pipeline"},
      {"-srv-a-b", "/srv/a-b/", "/srv/a-b", "a-b"},
      // No cwd, or one that cannot be a project directory: the directory name decides.
      {"-home-me-ml-pipeline2", std::nullopt, "/home/me/ml/pipeline2", "pipeline2"},
      {"-home-me-dots", "../../etc", "/home/me/dots", "dots"},
      {"-home-me-up", "/home/me/../up", "/home/me/up", "up"},
  };
  for (const Case& c : cases) {
    transcript(c.dir, "s-" + std::string(c.dir),
               with_cwd(ended("end_turn", "train the model"), c.cwd), kMin);
  }
  SessionsBlock b = read_claude_sessions({}, now);
  for (const Case& c : cases) {
    const SessionSummary* s = find(b, "s-" + std::string(c.dir));
    ASSERT_NE(s, nullptr) << c.dir;
    EXPECT_EQ(s->project, c.project) << c.dir;
    EXPECT_EQ(s->project_short, c.short_name) << c.dir;
  }
}

// A dated sonnet id is priced as sonnet; the two unknown models add tokens but no cost.
TEST_F(ClaudeReader, CostCountsPricedModelsOnly) {
  std::string text = assistant_line("m1", "claude-sonnet-4-5-20250929", {10, 50, 1000, 200}, "[]") +
                     assistant_line("m2", "mystery-model-x", {100, 100, 0, 0}, "[]") +
                     assistant_line("m3", "ollama/qwen3:8b", {1000, 1000, 0, 0}, "[]", "\"end_turn\"");
  transcript("-w-cost", "s", text, kMin);
  SessionsBlock b = read_claude_sessions({}, now);
  ASSERT_EQ(b.sessions.size(), 1u);
  const SessionSummary& s = b.sessions[0];
  // 10 fresh input at $3/M, 1000 cache reads at $0.30/M, 200 cache writes at $3.75/M, 50 output at $15/M.
  EXPECT_NEAR(s.cost_usd, 0.00003 + 0.0003 + 0.00075 + 0.00075, 1e-12);
  // Input counts fresh, cache-read and cache-write tokens: 10 + 1000 + 200 for the sonnet line.
  EXPECT_EQ(s.tokens_input, 1210u + 100 + 1000);
  EXPECT_EQ(s.tokens_output, 1150u);
  EXPECT_EQ(s.tokens_total, 1210u + 100 + 1000 + 1150);
  // Model and context come from the last line, the ollama one with 1000 in.
  EXPECT_EQ(s.model, "ollama/qwen3:8b");
  EXPECT_EQ(s.context_used, 1000u);
}

// When a message id repeats, the later line's usage replaces the partial one, so m1 counts 300000
// writes, not 400000. Five-minute writes cost 1.25 times the input price and one-hour writes twice
// it. The sub-agent's cost is added in.
TEST_F(ClaudeReader, OneHourCacheWritesCostTwiceTheInputPriceInSessionsAndSubagents) {
  const std::string dir = "-w-cache";
  // sonnet at $3/M in, $15/M out: 1000 fresh, 10000 read, 100000 five-minute and 200000
  // one-hour writes, 2000 out. The first line of m1 is a partial count of the same message.
  transcript(dir, "main",
             assistant_line("m1", "claude-sonnet-4-5", {1000, 1, 0, 100000, 50000}, "[]") +
                 assistant_line("m1", "claude-sonnet-4-5", {1000, 2000, 10000, 300000, 200000}, "[]"),
             kMin);
  // A sub-agent on haiku ($1/M in): 400000 five-minute and 1000000 one-hour writes.
  transcript(dir, "main/subagents/agent-s1",
             test::sidechain(assistant_line("s1", "claude-haiku-4-5", {0, 0, 0, 1400000, 1000000}, "[]"),
                             "main", "s1"),
             kMin);
  // Without the split every write is a five-minute one, as before.
  transcript(dir, "old", assistant_line("o1", "claude-sonnet-4-5", {0, 0, 0, 100000}, "[]"), kMin);

  SessionsBlock b = read_claude_sessions({}, now);
  const SessionSummary* m = find(b, "main");
  ASSERT_TRUE(m);
  // 300000 from the session and 1400000 from the sub-agent; their one-hour parts are 200000 and
  // 1000000.
  EXPECT_EQ(m->tokens_cache_write, 1700000u);
  EXPECT_EQ(m->tokens_cache_write_1h, 1200000u);
  const double by_hand = 0.003 + 0.03 + 0.003 + 0.375 + 1.2  // the session: $1.611
                         + 0.5 + 2.0;                          // its sub-agent: $2.50
  EXPECT_NEAR(m->cost_usd, by_hand, 1e-9);
  // $4.111 rounds to 411 cents.
  EXPECT_EQ(std::lround(m->cost_usd * 100), 411);
  const SessionSummary* o = find(b, "old");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->tokens_cache_write_1h, 0u);
  // 100000 five-minute writes at $3.75/M.
  EXPECT_NEAR(o->cost_usd, 0.375, 1e-12);
}

// The first pass reads exactly the shared budget and still lists all five sessions. Later passes
// continue each file until all are read in full, which the final line's 40 output tokens show.
// Once every file is read, a pass opens nothing.
TEST_F(ClaudeReader, BudgetIsSharedAndUnchangedFilesAreNotReopened) {
  // Five transcripts of about 9 MiB: one pass may read 32 MiB in all, 8 MiB per file.
  std::string line = test::tool_result_line("toolu_x", std::string(16 << 10, 'r'));
  std::string content;
  while (content.size() < (9u << 20)) content += line;
  content += ended("end_turn");
  for (int i = 0; i < 5; ++i) transcript("-w-big", "s" + std::to_string(i), content, kMin);

  auto before = transcript_io_stats();
  SessionsBlock b = read_claude_sessions({}, now);
  auto after = transcript_io_stats();
  // Exactly the budget, so the pass stops once it is spent.
  EXPECT_EQ(after.bytes_read - before.bytes_read, kTranscriptPassBudget);
  EXPECT_EQ(b.sessions.size(), 5u);
  int finished = 0;
  for (int pass = 0; pass < 5; ++pass) {
    b = read_claude_sessions({}, now);
    finished = 0;
    // Only sessions read through their final ended() line have 40 output tokens.
    for (const auto& s : b.sessions) finished += s.tokens_output == 40;
  }
  EXPECT_EQ(finished, 5);

  before = transcript_io_stats();
  b = read_claude_sessions({}, now);
  EXPECT_EQ(transcript_io_stats().files_opened, before.files_opened);
  // All five ended with end_turn and have no process tied, so all are completed.
  EXPECT_EQ(b.completed, 5u);

  // A file no longer listed leaves the cache at the end of the pass.
  std::remove(home.sub(".claude/projects/-w-big/s0.jsonl").c_str());
  read_claude_sessions({}, now);
  // Four cached files remain after s0 is dropped.
  EXPECT_EQ(TranscriptCacheLock().entries(), 4u);
}

}  // namespace
}  // namespace korvo
