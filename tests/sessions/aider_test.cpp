// Aider history parsing and the Aider session built from a real history file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pricing/price_table.hpp"
#include "sessions/aider_reader.hpp"
#include "support/test_support.hpp"

namespace korvo {
namespace {

using test::TempDir;
using test::now_ms;
using test::set_mtime_ms;
using test::write_file;

// A banner quote block, a prompt spread over two "#### " lines, a reply over two lines with a tab,
// a quoted tool note, then a second prompt and its reply; the header line itself adds no text to
// any exchange.
constexpr const char* kHistory =
    "# aider chat started at 2026-12-01 10:00:00\n"
    "\n"
    "> Aider v0.80.0\n"
    "> Model: gpt-4o\n"
    "\n"
    "#### fix the   failing test\n"
    "#### in parser.py\n"
    "\n"
    "The test fails because\n"
    "the\tindex is off.\n"
    "\n"
    "> Applied edit to parser.py\n"
    "\n"
    "#### now run it\n"
    "\n"
    "All green.\n";

TEST(AiderExchanges, SplitsPromptsRepliesAndToolOutput) {
  // Lines starting "#### " feed the prompt, lines starting "> " feed the quoted text, and other
  // non-blank lines feed the reply text; each part is joined with single spaces.
  auto ex = parse_aider_exchanges(kHistory);
  ASSERT_EQ(ex.size(), 3u);
  // Banner quotes before the first prompt make an exchange of their own.
  EXPECT_EQ(ex[0].prompt, "");
  // The two banner quote lines become one string joined by a single space.
  EXPECT_EQ(ex[0].quoted, "Aider v0.80.0 Model: gpt-4o");
  EXPECT_EQ(ex[0].text, "");
  // Consecutive "#### " lines are one prompt; whitespace runs collapse, blank lines vanish.
  EXPECT_EQ(ex[1].prompt, "fix the failing test in parser.py");
  // The line break and the tab both collapse into single spaces.
  EXPECT_EQ(ex[1].text, "The test fails because the index is off.");
  EXPECT_EQ(ex[1].quoted, "Applied edit to parser.py");
  EXPECT_EQ(ex[2].prompt, "now run it");
  EXPECT_EQ(ex[2].text, "All green.");
}

// Each expected exchange is written as {prompt, text, quoted}, the same order in which the loop
// below compares the fields.
TEST(AiderExchanges, EdgeCases) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<AiderExchange> want;
  };
  // In "markers need their space", "####x", ">y" and "#z" lack the space after their marker, so
  // all three are reply text of one exchange with an empty prompt.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"only blank lines", "\n\n  \n", {}},
      {"crlf endings", "#### a\r\nreply\r\n> q\r\n", {{"a", "reply", "q"}}},
      {"header closes exchange", "#### a\nreply\n# aider chat started\n#### b\n",
       {{"a", "reply", ""}, {"b", "", ""}}},
      {"prompt after prompt stays one", "#### a\n#### b\n", {{"a b", "", ""}}},
      {"no trailing newline", "#### last", {{"last", "", ""}}},
      {"markers need their space", "####x\n>y\n#z\n", {{"", "####x >y #z", ""}}},
      {"unicode white space collapses too", "#### a\u00a0\u00a0 b\u3000c\n\u2003\n",
       {{"a b c", "", ""}}},
  };
  for (const auto& c : cases) {
    auto got = parse_aider_exchanges(c.text);
    // ASSERT leaves the case on a size mismatch, so the index loop never reads past the end of
    // `got`.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].prompt, c.want[i].prompt) << c.name;
      EXPECT_EQ(got[i].text, c.want[i].text) << c.name;
      EXPECT_EQ(got[i].quoted, c.want[i].quoted) << c.name;
    }
  }
}

// One agent labelled "aider" whose working directory is `cwd`; `pid` becomes the session's live
// pid and its id suffix, for example 4242 gives "aider-4242".
std::vector<AgentView> aider_in(const std::string& cwd, uint32_t pid = 4242) {
  return {AgentView{cwd, "aider", 10, pid}};
}

TEST(AiderSessions, BuildsSessionFromHistoryFile) {
  TempDir dir;
  std::string file = dir.sub("proj/.aider.chat.history.md");
  write_file(file, kHistory);
  uint64_t now = now_ms();
  // An mtime 5 s before `now` gives an age_ms of exactly 5000, which is under the 30 s busy
  // threshold tested further down.
  set_mtime_ms(file, now - 5'000);

  SessionsBlock b = read_aider_sessions(aider_in(dir.sub("proj")), now);
  ASSERT_EQ(b.sessions.size(), 1u);
  const SessionSummary& s = b.sessions[0];
  EXPECT_EQ(s.id, "aider-4242");
  EXPECT_EQ(s.project, dir.sub("proj"));
  EXPECT_EQ(s.project_short, "proj");
  EXPECT_EQ(s.file, file);
  EXPECT_EQ(s.size_bytes, std::string(kHistory).size());
  EXPECT_EQ(s.age_ms, 5'000u);
  EXPECT_EQ(s.status, AgentStatus::busy);
  // last_task is the newest prompt, not the reply that follows it.
  EXPECT_EQ(s.last_task, "now run it");
  EXPECT_EQ(s.live_pid, 4242u);
  EXPECT_TRUE(s.is_most_recent);
  EXPECT_EQ(s.tokens_total, 0u);
  EXPECT_EQ(s.model, "gpt-4o");
  // Quoted lines are prefixed with "→ " and prompts and replies with "› ", in file order; the
  // banner exchange's empty prompt and reply add no lines.
  std::vector<std::string> activity = {
      "→ Aider v0.80.0 Model: gpt-4o",
      "› fix the failing test in parser.py",
      "› The test fails because the index is off.",
      "→ Applied edit to parser.py",
      "› now run it",
      "› All green.",
  };
  EXPECT_EQ(s.recent_activity, activity);

  ASSERT_EQ(b.by_pid.count(4242), 1u);
  EXPECT_EQ(b.by_pid.at(4242).id, "aider-4242");
  ASSERT_EQ(b.recent_tasks.size(), 1u);
  EXPECT_EQ(b.recent_tasks[0].task, "now run it");
  EXPECT_EQ(b.recent_tasks[0].project_short, "proj");
  // The single session is counted both in active and in busy.
  EXPECT_EQ(b.active, 1u);
  EXPECT_EQ(b.busy, 1u);
}

TEST(AiderSessions, ModelIsTheNewestModelLineAndPricesThroughItsGatewayName) {
  struct Case {
    const char* line;
    std::optional<std::string> model;
  };
  // Only "> Model:" and "> Main model:" lines yield a model, cut at " with " and stripped of a
  // trailing \r; a weak model line, an empty name or a line without the "> " prefix yield nothing.
  const Case cases[] = {
      {"> Main model: gemini/gemini-2.5-pro-preview-06-05 with diff-fenced edit format", "gemini/gemini-2.5-pro-preview-06-05"},
      {"> Model: gpt-4o with diff edit format, prompt cache, infinite output\r", "gpt-4o"},
      {"> Main model: claude-sonnet-4-5", "claude-sonnet-4-5"},
      {"> Weak model: gpt-4o-mini", std::nullopt},
      {"> Model:", std::nullopt},
      {"Main model: gpt-4o", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(aider_model_line(c.line), c.model) << c.line;

  TempDir dir;
  const std::string file = dir.sub("proj/.aider.chat.history.md");
  const uint64_t now = now_ms();
  // The model line sits far before the last 64 KiB, and changes when aider restarts.
  write_file(file, "# aider chat started at 2026-12-01 10:00:00\n\n> Aider v0.86.1\n"
                   "> Main model: gpt-4o with diff edit format\n> Weak model: gpt-4o-mini\n\n#### go\n\n" +
                       std::string(100'000, 'x') + "\n");
  set_mtime_ms(file, now - 9'000);
  EXPECT_EQ(read_aider_sessions(aider_in(dir.sub("proj")), now).sessions.at(0).model, "gpt-4o");
  // A later session header with its own model line replaces the earlier model.
  test::append_file(file, "\n# aider chat started at 2026-12-01 11:00:00\n\n"
                          "> Main model: gemini/gemini-2.5-pro-preview-06-05 with diff-fenced edit format\n"
                          "\n#### and now\n\nOk.\n");
  set_mtime_ms(file, now - 5'000);
  const SessionsBlock b = read_aider_sessions(aider_in(dir.sub("proj")), now);
  EXPECT_EQ(b.sessions.at(0).model, "gemini/gemini-2.5-pro-preview-06-05");
  EXPECT_EQ(cost_basis(b.sessions.at(0).model.value()), "api");
  // The gateway-prefixed name costs the same as plain "gemini-2.5-pro" for one million input
  // tokens.
  EXPECT_NEAR(model_cost(price_table(), *b.sessions[0].model, 1'000'000, 0, 0, 0),
              model_cost(price_table(), "gemini-2.5-pro", 1'000'000, 0, 0, 0), 1e-12);
  // Grown without a model line: the one found stays.
  test::append_file(file, std::string(70'000, 'y') + "\n");
  set_mtime_ms(file, now - 4'000);
  EXPECT_EQ(read_aider_sessions(aider_in(dir.sub("proj")), now).sessions.at(0).model,
            "gemini/gemini-2.5-pro-preview-06-05");
  // Replaced by a history without one: no model.
  write_file(file, "#### hi\n");
  set_mtime_ms(file, now - 3'000);
  EXPECT_EQ(read_aider_sessions(aider_in(dir.sub("proj")), now).sessions.at(0).model, std::nullopt);
}

TEST(AiderSessions, StatusAndRecentTaskFollowAge) {
  struct Case {
    uint64_t age_ms;
    AgentStatus status;
    bool recent_task;
  };
  // Under 30 s the session is busy, from 30 s up to 300 s it is active, and from 300 s on it is
  // idle; a recent task is listed only while the age stays under 86,400,000 ms.
  const Case cases[] = {
      {29'000, AgentStatus::busy, true},
      {30'000, AgentStatus::active, true},
      {299'000, AgentStatus::active, true},
      {300'000, AgentStatus::idle, true},
      {86'399'000, AgentStatus::idle, true},
      {86'400'000, AgentStatus::idle, false},
  };
  TempDir dir;
  std::string file = dir.sub(".aider.chat.history.md");
  write_file(file, "#### task\n");
  uint64_t now = now_ms();
  // The same file is reused for every case, and only its mtime moves relative to the fixed `now`.
  for (const Case& c : cases) {
    set_mtime_ms(file, now - c.age_ms);
    SessionsBlock b = read_aider_sessions(aider_in(dir.path()), now);
    ASSERT_EQ(b.sessions.size(), 1u);
    EXPECT_EQ(b.sessions[0].status, c.status) << c.age_ms;
    EXPECT_EQ(b.recent_tasks.size(), c.recent_task ? 1u : 0u) << c.age_ms;
  }
}

TEST(AiderSessions, NoSessionWithoutHistoryOrForOtherLabels) {
  TempDir dir;
  write_file(dir.sub("has/.aider.chat.history.md"), "#### x\n");
  // An unreadable cwd ("?") must not be looked up relative to korvo's own directory.
  write_file(dir.sub("?/.aider.chat.history.md"), "#### x\n");
  // Here the first directory has no history file, the second has one but the agent's label is
  // goose, and the third agent's cwd is "?".
  std::vector<AgentView> agents = {
      AgentView{dir.sub("missing"), "aider", 1, 1},
      AgentView{dir.sub("has"), "goose", 1, 2},
      AgentView{"?", "aider", 1, 3},
  };
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  // The chdir puts the planted "?/.aider.chat.history.md" within reach of a relative lookup, so an
  // empty result shows that "?" was never resolved against the current directory.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  SessionsBlock b = read_aider_sessions(agents, now_ms());
  ASSERT_EQ(chdir(old_cwd), 0);
  EXPECT_TRUE(b.sessions.empty());
  EXPECT_TRUE(b.by_pid.empty());
}

TEST(AiderSessions, ReadsOnlyTheTailAndCutsLongTexts) {
  TempDir dir;
  std::string file = dir.sub(".aider.chat.history.md");
  // The first prompt lies beyond the last 64 KiB; the newest prompt is 300 characters long
  // and carries an escape sequence that must not reach the screen.
  std::string body = "#### ancient prompt\n" + std::string(70'000, 'x') + "\n";
  // The escape sequence and the 300 'p' characters test both the stripping of control text and the
  // length cut.
  body += "#### \x1b[31m" + std::string(300, 'p') + "\n";
  write_file(file, body);
  SessionsBlock b = read_aider_sessions(aider_in(dir.path()), now_ms());
  ASSERT_EQ(b.sessions.size(), 1u);
  const SessionSummary& s = b.sessions[0];
  // No activity line holds the first prompt, because only the tail of the file is parsed.
  for (const std::string& line : s.recent_activity)
    EXPECT_EQ(line.find("ancient"), std::string::npos);
  ASSERT_TRUE(s.last_task);
  EXPECT_EQ(s.last_task->find('\x1b'), std::string::npos);
  EXPECT_LE(s.last_task->size(), 120u);
  // After the cut, the task still ends in 'p', so nothing is appended past the kept characters.
  EXPECT_EQ(s.last_task->back(), 'p');
}

TEST(AiderSessions, HistoryThatIsNotARegularFile) {
  TempDir dir;
  // A named pipe would block a plain open forever; a directory cannot be read at all.
  test::make_dirs(dir.sub("fifo"));
  ASSERT_EQ(mkfifo(dir.sub("fifo/.aider.chat.history.md").c_str(), 0600), 0);
  test::make_dirs(dir.sub("dir/.aider.chat.history.md"));
  std::vector<AgentView> agents = {AgentView{dir.sub("fifo"), "aider", 1, 1},
                                   AgentView{dir.sub("dir"), "aider", 1, 2}};
  SessionsBlock b = read_aider_sessions(agents, now_ms());
  ASSERT_EQ(b.sessions.size(), 2u);  // the file is there, it just holds no exchanges
  // Both entries give a session, but with no last task and no activity lines.
  for (const SessionSummary& s : b.sessions) {
    EXPECT_FALSE(s.last_task);
    EXPECT_TRUE(s.recent_activity.empty());
  }
}

}  // namespace
}  // namespace korvo
