// Goose's sessions database: tying and reading rows and their latest messages, and the
// ways a pass stays short and keeps what it knows whatever state the database is in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "sessions/goose_db.hpp"
#include "sessions/goose_db_fixture.hpp"
#include "sessions/goose_reader.hpp"
#include "sessions/session_home.hpp"

namespace korvo {
namespace {

using namespace test;
// Tests the Goose database reader end to end. Each test makes a temporary home, writes a
// sessions.db under kDir with the GooseDb fixture, passes agent views to read_goose_sessions and
// checks the summaries. Together they cover tying sessions to running agents by working directory,
// how much text is kept from a huge description, reuse of results while the database and its log
// are unchanged, reading past a writer's open transaction or lock, and the timestamp forms
// goose::db_time_ms accepts.
const std::string kDir = ".local/share/goose/sessions/";

// Used to check that a read left no -wal or -shm file behind.
bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

TEST(GooseDb, SessionsTiedByWorkingDirWithTokensModelAndActivity) {
  SessionHome home;
  const uint64_t now = test::now_ms();
  const std::string path = home.sub(kDir + "sessions.db");
  make_dirs(home.sub(kDir));
  {
    // The inner block closes the fixture before reading, so the committed rows are in the database
    // and no writer holds it open.
    GooseDb db(path);
    // Updated 20 s ago, with a shell call and its answer among the messages. Its directory /w/g
    // matches both agents.
    db.session("20261213_1", "/w/g", now - 20'000, 1200, 300, "claude-sonnet-4-5", "Docs");
    db.message("20261213_1", "user", GooseDb::text("write the   docs"), now - 60'000);
    db.message("20261213_1", "assistant", GooseDb::tool_request("t1", "developer__shell", "ls -la"),
               now - 50'000);
    db.message("20261213_1", "user", GooseDb::tool_response("t1", "README.md"), now - 40'000);
    db.message("20261213_1", "assistant", GooseDb::text("Docs written"), now - 20'000);
    // An hour old, and its last message is a tool request with no response, so it counts as a
    // pending call.
    db.session("20261213_0", "/w/g", now - kHour, 5, 5, "gpt-4o");
    // An emoji cut between its two escapes still leaves the message readable.
    db.message("20261213_0", "user", GooseDb::text("first \\ud83d"), now - kHour);
    db.message("20261213_0", "assistant", GooseDb::tool_request("t9", "developer__text_editor", "x"),
               now - kHour);
    // Both are 72 hours old. 20261210_1 is kept because a Goose runs in /w/g, while 20261210_2 in
    // /w/x is not. That gives four sessions together with older.jsonl.
    db.session("20261210_1", "/w/g", now - 72 * kHour, 1, 1, "gpt-4o", "long ago");
    db.session("20261210_2", "/w/x", now - 72 * kHour, 1, 1, "gpt-4o");
  }
  // A two-hour-old JSON-lines session in the same home, showing that file sessions and database
  // sessions are listed together.
  home.file(kDir + "older.jsonl", "{\"cwd\":\"/w/g\"}\n{\"role\":\"user\",\"content\":\"json\"}\n",
            now, 2 * kHour);

  // Two agents share /w/g, with uptimes of 10 s and 5000 s. The newest session goes to the
  // youngest process (pid 51) and the hour-old one to pid 52.
  SessionsBlock b = read_goose_sessions({agent("goose", "/w/g", 10, 51), agent("goose", "/w/g", 5000, 52)}, now);
  ASSERT_EQ(b.sessions.size(), 4u) << "an old session where no Goose runs is left out";
  const SessionSummary* s = find_session(b, "20261213_1");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->live_pid, 51u);
  EXPECT_EQ(s->status, AgentStatus::busy);
  EXPECT_EQ(s->file, path);
  EXPECT_EQ(s->project, "/w/g");
  EXPECT_EQ(s->tokens_input, 1200u);
  EXPECT_EQ(s->tokens_output, 300u);
  EXPECT_EQ(s->tokens_total, 1500u);
  EXPECT_EQ(s->model, "claude-sonnet-4-5");
  EXPECT_EQ(s->last_task, "Docs written");
  EXPECT_EQ(s->last_tool, "developer__shell");
  EXPECT_EQ(s->current_tool, std::nullopt);
  EXPECT_EQ(s->in_flight_tasks, 0u);
  // Runs of spaces are collapsed, so 'write the   docs' becomes 'write the docs'. Text is marked
  // ›, a tool call → name: command, and a response ←.
  EXPECT_EQ(s->recent_activity,
            (std::vector<std::string>{"› write the docs", "→ developer__shell: ls -la", "← README.md",
                                      "› Docs written"}));
  EXPECT_LT(s->age_ms, 30'000u);

  const SessionSummary* pending = find_session(b, "20261213_0");
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->live_pid, 52u);
  // Tied and with a pending tool request, but quiet for an hour, so it is spawning rather than
  // busy.
  EXPECT_EQ(pending->status, AgentStatus::spawning);
  EXPECT_EQ(pending->current_tool, "developer__text_editor");
  EXPECT_EQ(pending->last_task, "first \uFFFD");
  // Two hours old and tied to no pid, so waiting.
  EXPECT_EQ(find_session(b, "older")->status, AgentStatus::waiting);
  const SessionSummary* old = find_session(b, "20261210_1");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->status, AgentStatus::stale);
  EXPECT_EQ(old->last_task, "long ago");  // the description when no message says more
  // A WAL-mode open would create these files, so the read must open the database without leaving
  // either one behind.
  EXPECT_FALSE(exists(path + "-wal") || exists(path + "-shm")) << "reading created files";
}

// Resident memory of this process, in bytes.
uint64_t resident_bytes() {
  // statm lists sizes in pages: first the total program size, then the resident set. The second is
  // multiplied by the page size.
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

TEST(GooseDb, AHugeDescriptionIsKeptAsOneShortLine) {
  SessionHome home;
  const uint64_t now = test::now_ms();
  const std::string path = home.sub(kDir + "sessions.db");
  make_dirs(home.sub(kDir));
  {
    GooseDb db(path);
    db.session("20261213_big", "/w/big", now - 20'000, 1, 1, "gpt-4o");
    // 50 MB of description, built inside SQLite rather than in a string here.
    db.exec("UPDATE sessions SET description = 'refactor   the ' || "
            "replace(hex(zeroblob(25000000)), '0', 'x') WHERE id = '20261213_big'");
  }
  // A warm-up pass over a small database, so the measure holds only what the big one adds.
  {
    SessionHome small;
    make_dirs(small.sub(kDir));
    // The temporary is destroyed at the end of the statement, closing its connection before the
    // read.
    GooseDb(small.sub(kDir + "sessions.db")).session("s", "/w/s", now, 1, 1, "gpt-4o", "small");
    (void)read_goose_sessions({}, now);
  }
  // Taken after the warm-up so that allocations the reader makes once are not counted as growth.
  const uint64_t before = resident_bytes();
  SessionsBlock b;
  // Three passes: memory that each pass kept would add up and pass the bound.
  for (int pass = 0; pass < 3; ++pass)
    b = read_goose_sessions({agent("goose", "/w/big", 10, 51)}, now);
  // Resident size can shrink, so growth is floored at zero instead of wrapping the unsigned
  // subtraction.
  const uint64_t grown = resident_bytes() > before ? resident_bytes() - before : 0;
  const SessionSummary* s = find_session(b, "20261213_big");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->live_pid, 51u);
  ASSERT_TRUE(s->last_task);
  // The three spaces in the description are collapsed, so the first 14 characters read 'refactor
  // the x'.
  EXPECT_EQ(s->last_task->substr(0, 14), "refactor the x");
  // The kept text, and its copy in recent_tasks, stay within kTextChars * 4 bytes however long the
  // description is.
  EXPECT_LE(s->last_task->size(), reader::kTextChars * 4);
  ASSERT_FALSE(b.recent_tasks.empty());
  EXPECT_LE(b.recent_tasks[0].task.size(), reader::kTextChars * 4);
  // Steady memory: the 50 MB text is not held (today's fault held it three times over).
  EXPECT_LT(grown, 8u << 20) << "resident memory grew by " << (grown >> 20) << " MiB";
}

TEST(GooseDb, UnchangedDatabaseIsNotOpenedAgainAndABrokenOneGivesNothing) {
  SessionHome home;
  const uint64_t now = test::now_ms();
  const std::string path = home.sub(kDir + "sessions.db");
  make_dirs(home.sub(kDir));
  { GooseDb(path).session("a", "/w/a", now - kMin, 1, 2, "gpt-4o"); }
  auto sessions = [&] { return read_goose_sessions({}, now).sessions.size(); };
  ASSERT_EQ(sessions(), 1u);

  // Garbage of the same size and time: not opened, so still known.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The modification time in milliseconds, the unit set_mtime_ms takes, so it can be moved by
  // exactly one second below.
  const uint64_t mtime = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  // The same byte count as the database, so size alone cannot reveal the change.
  const std::string garbage(static_cast<size_t>(st.st_size), 'x');
  write_file(path, garbage);
  // Restores the original access and modification times. With size and mtime both matching, the
  // reader keeps its earlier result of one session.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(sessions(), 1u);

  // One second later, the reader opens the file, finds no database in it and lists nothing.
  set_mtime_ms(path, mtime + 1000);
  EXPECT_EQ(sessions(), 0u);
  // An empty file also gives no sessions rather than an error.
  write_file(path, "");
  EXPECT_EQ(sessions(), 0u);
}

TEST(GooseDb, UnchangedDatabaseAndLogAreNotOpenedAndAWriteToTheLogShows) {
  SessionHome home;
  const uint64_t now = test::now_ms();
  make_dirs(home.sub(kDir));
  // Kept open for the whole test, so in WAL mode the rows stay in the -wal file and the reader has
  // to read the log as well.
  GooseDb goose(home.sub(kDir + "sessions.db"));  // open, as while Goose runs: writes stay in the log
  goose.session("a", "/w/a", now - kMin, 1, 2, "gpt-4o");
  goose.message("a", "user", GooseDb::text("first"), now - kMin);
  auto read = [&] { return read_goose_sessions({agent("goose", "/w/a", 10, 51)}, now); };

  const SessionsBlock first = read();
  ASSERT_EQ(first.sessions.size(), 1u);
  EXPECT_EQ(first.sessions[0].last_task, "first");
  // files_opened sums every reader's open counters, including databases opened.
  uint64_t opened = files_opened();
  // A second pass over an unchanged database and log gives an equal block without opening
  // anything.
  EXPECT_EQ(read(), first);
  EXPECT_EQ(files_opened(), opened);

  // This insert changes only the -wal file, so that change alone must lead to a fresh read.
  goose.message("a", "user", GooseDb::text("second"), now - kSec);
  EXPECT_EQ(read().sessions.at(0).last_task, "second");

  // Gone from a pass, forgotten: found again, it is read again.
  const std::string empty = home.sub("empty");
  make_dirs(empty);
  // One pass with HOME pointing at an empty directory does not see the database, so the reader
  // drops what it held for it.
  setenv("HOME", empty.c_str(), 1);
  read();
  setenv("HOME", home.path().c_str(), 1);
  opened = files_opened();
  EXPECT_EQ(read().sessions.at(0).last_task, "second");
  // The count rose: the forgotten database was opened and read from scratch.
  EXPECT_GT(files_opened(), opened);
}

TEST(GooseDb, AWriterNeverBlocksAPass) {
  SessionHome home;
  const uint64_t now = test::now_ms();
  make_dirs(home.sub(kDir));
  const std::string path = home.sub(kDir + "sessions.db");
  // The session ids in the order the pass lists them.
  auto ids = [&] {
    std::vector<std::string> out;
    for (const SessionSummary& s : read_goose_sessions({}, now).sessions) out.push_back(s.id);
    return out;
  };

  // Goose's own mode: a write in progress leaves the last committed state readable.
  GooseDb goose(path);
  goose.session("a", "/w/a", now - kMin, 1, 2, "gpt-4o");
  // BEGIN IMMEDIATE takes the write lock, and the insert on the next line stays uncommitted until
  // COMMIT.
  goose.exec("BEGIN IMMEDIATE");
  goose.session("b", "/w/b", now - kSec, 1, 2, "gpt-4o");
  // Only the committed a is seen, and the pass returns without waiting for the writer.
  EXPECT_EQ(ids(), std::vector<std::string>{"a"});
  goose.exec("COMMIT");
  // Newest first: b at now - 1 s comes before a at now - 1 min.
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "a"}));

  // A rollback-journal database under an exclusive lock: the pass gives up after the short
  // timeout and keeps what it read before.
  const std::string other = home.sub(".config/goose/sessions/sessions.db");
  // A second sessions directory under .config is read in the same pass, and its sessions are
  // merged into one list with the others.
  make_dirs(home.sub(".config/goose/sessions"));
  // false selects the rollback-journal mode, where an exclusive lock keeps readers out.
  GooseDb locked(other, false);
  locked.session("c", "/w/c", now - kMin, 1, 2, "gpt-4o");
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "c", "a"}));
  locked.session("d", "/w/d", now - kSec, 1, 2, "gpt-4o");
  locked.exec("BEGIN EXCLUSIVE");
  // d was committed on its own before the lock, yet it is missing: the pass timed out and kept
  // this database's previous list.
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "c", "a"}));
  locked.exec("COMMIT");
  // Once the lock is released, the next pass sees d, the newest.
  EXPECT_EQ(ids(), (std::vector<std::string>{"d", "b", "c", "a"}));
}

// The forms: space- or T-separated dates, with an optional zone or fraction, and bare numbers in
// seconds or milliseconds. With an offset, the zone is subtracted, so 01:00:01+01:00 gives the
// same instant as 00:00:01 UTC. An empty string, words and digits too large give nothing.
TEST(GooseDb, TimeStampsInTheFormsGooseAndSqliteWrite) {
  struct Case {
    const char* text;
    std::optional<uint64_t> ms;
  } cases[] = {
      {"2026-12-13 00:00:01", 1797120001000},      {"2026-12-13T00:00:01.250Z", 1797120001250},
      {"2026-12-13 01:00:01+01:00", 1797120001000}, {"1797120001", 1797120001000},
      {"1797120001250", 1797120001250},             {"", std::nullopt},
      {"yesterday", std::nullopt},                  {"99999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(goose::db_time_ms(c.text), c.ms) << c.text;
}

}  // namespace
}  // namespace korvo
