// The write-activity fallback over real files.
#include "collect/write_activity.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace korvo {
namespace {

using test::TempDir;
using test::now_ms;
using test::set_mtime_ms;
using test::write_file;

// Builds the single agent each case feeds to read_write_activity: pid 777 and project "app" are
// fixed, and `files` becomes writing_files, the list the fallback reads.
AgentRecord writer(const std::string& label, const std::string& cwd, double cpu,
                   std::vector<std::string> files) {
  AgentRecord a;
  a.pid = 777;
  a.label = label;
  a.cwd = cwd;
  a.project = "app";
  a.cpu = cpu;
  a.writing_files = std::move(files);
  return a;
}

TEST(WriteActivity, NewestWrittenFileBecomesTheTask) {
  TempDir dir;
  std::string cwd = dir.sub("app");
  std::string main_rs = cwd + "/src/main.rs";
  std::string notes = cwd + "/notes.txt";
  write_file(main_rs, "fn main() {}");
  write_file(notes, "todo");
  uint64_t now = now_ms();
  // notes.txt is a minute old and main.rs a second old, so main.rs is the newest file even though
  // it is listed second below.
  set_mtime_ms(notes, now - 60'000);
  set_mtime_ms(main_rs, now - 1'000);

  struct Case {
    double cpu;
    AgentStatus status;
  };
  // CPU alone decides the status here: 0.5 gives idle, 1.0 and 19.9 give active, and 25.0 gives
  // busy.
  for (Case c : {Case{0.5, AgentStatus::idle}, Case{1.0, AgentStatus::active},
                 Case{19.9, AgentStatus::active}, Case{25.0, AgentStatus::busy}}) {
    SessionsBlock b = read_write_activity(
        {writer("cursor-agent", cwd, c.cpu, {notes, main_rs, cwd + "/gone.txt"})});
    // The fallback fills only by_pid; the sessions list, the recent tasks and every status counter
    // stay empty.
    EXPECT_TRUE(b.sessions.empty());
    EXPECT_TRUE(b.recent_tasks.empty());
    EXPECT_EQ(b.active + b.busy + b.waiting + b.completed, 0u);
    ASSERT_EQ(b.by_pid.count(777), 1u);
    const SessionSummary& s = b.by_pid.at(777);
    EXPECT_EQ(s.status, c.status) << c.cpu;
    EXPECT_EQ(s.id, "777");
    // The task is the newest file's path, made relative to the agent's cwd.
    EXPECT_EQ(s.last_task, "src/main.rs");
    EXPECT_EQ(s.project, cwd);
    EXPECT_EQ(s.project_short, "app");
    EXPECT_EQ(s.file, "");
    EXPECT_EQ(s.age_ms, 0u);
    EXPECT_EQ(s.live_pid, 777u);
    // Every listed file is reported, in input order and with its full path, including the one that
    // does not exist.
    std::vector<std::string> activity = {"→ writing: " + notes, "→ writing: " + main_rs,
                                         "→ writing: " + cwd + "/gone.txt"};
    EXPECT_EQ(s.recent_activity, activity);
  }
}

TEST(WriteActivity, DisplayPathAndCoverage) {
  TempDir dir;
  // sibling lies in w/apple, whose name begins with w/app, so that a shared name prefix alone must
  // not count as inside the cwd.
  std::string inside = dir.sub("w/app/a.txt");
  std::string sibling = dir.sub("w/apple/b.txt");
  write_file(inside, "");
  write_file(sibling, "");
  struct Case {
    std::string label;
    std::string cwd;
    std::vector<std::string> files;
    std::optional<std::string> task;  // nullopt: no session
  };
  // A cwd with a trailing slash still shortens the path; a cwd of "?" or a file outside the cwd
  // keeps the full path; no files, or only missing ones, give no session.
  const std::vector<Case> cases = {
      {"goose", dir.sub("w/app"), {inside}, "a.txt"},
      {"goose", dir.sub("w/app") + "/", {inside}, "a.txt"},
      // A directory whose name merely starts like the cwd is not inside it.
      {"goose", dir.sub("w/app"), {sibling}, sibling},
      {"goose", "?", {inside}, inside},
      {"goose", dir.sub("w/app"), {}, std::nullopt},
      {"goose", dir.sub("w/app"), {dir.sub("w/app/missing")}, std::nullopt},
      // Agents whose transcripts are read elsewhere never get a fallback session.
      {"claude", dir.sub("w/app"), {inside}, std::nullopt},
      {"claude-code", dir.sub("w/app"), {inside}, std::nullopt},
      {"codex", dir.sub("w/app"), {inside}, std::nullopt},
      {"openai-codex", dir.sub("w/app"), {inside}, std::nullopt},
      {"aider", dir.sub("w/app"), {inside}, "a.txt"},
  };
  for (const auto& c : cases) {
    SessionsBlock b = read_write_activity({writer(c.label, c.cwd, 0, c.files)});
    // nullopt means the agent must not appear in by_pid at all.
    if (!c.task) {
      EXPECT_TRUE(b.by_pid.empty()) << c.label << " " << c.cwd;
      continue;
    }
    ASSERT_EQ(b.by_pid.size(), 1u) << c.label << " " << c.cwd;
    EXPECT_EQ(b.by_pid.at(777).last_task, c.task) << c.label << " " << c.cwd;
  }
}

}  // namespace
}  // namespace korvo
