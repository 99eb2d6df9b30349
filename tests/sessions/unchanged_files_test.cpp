// Every session reader over files that did not change: a second pass opens none of them and
// says the same; a file replaced, touched, grown or rewritten longer is read again and its
// change shows; what a reader kept goes with the file, and reading it afresh then says what
// the kept reading said. The plans' figures (Claude block totals) are part of what must stay
// the same.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sessions/aider_reader.hpp"
#include "sessions/claude_fixture.hpp"
#include "sessions/claude_reader.hpp"
#include "sessions/codex_reader.hpp"
#include "sessions/gemini_reader.hpp"
#include "sessions/goose_reader.hpp"
#include "sessions/session_home.hpp"
#include "util/format.hpp"

namespace korvo {
namespace {

using namespace test;

// Codex: a rollout longer than the 256 KiB that are read, whose model and token totals are
// named only before them, so a grown rollout slides its window past what it remembered.
std::string codex_line(const std::string& type, const std::string& payload) {
  return R"({"timestamp":"2026-12-13T00:10:00.123Z","type":")" + type + R"(","payload":)" + payload + "}\n";
}
std::string codex_user(const std::string& task) {
  return codex_line("response_item", R"({"type":"message","role":"user","content":[{"type":"input_text","text":)" +
                                         json_string(task) + "}]}");
}
std::string codex_whole(const std::string& task) {
  std::string s = codex_line("session_meta", R"({"id":"0199b3c2","cwd":"/w/codex","originator":"codex_cli_rs"})") +
                  codex_line("turn_context", R"({"cwd":"/w/codex","model":"gpt-5-codex"})") +
                  codex_line("event_msg", R"({"type":"token_count","info":{"total_token_usage":)"
                                          R"({"input_tokens":900,"cached_input_tokens":100,"output_tokens":40},)"
                                          R"("last_token_usage":{"input_tokens":300}}})");
  const std::string output(900, 'o');
  for (int i = 0; s.size() < 300'000; ++i) {
    const std::string id = "call_" + std::to_string(i);
    s += codex_line("response_item", R"({"type":"function_call","name":"shell","arguments":"{\"command\":[\"ls\"]}","call_id":")" + id + "\"}");
    s += codex_line("response_item", R"({"type":"function_call_output","call_id":")" + id + R"(","output":")" + output + "\"}");
  }
  return s + codex_user(task);
}

std::string aider_whole(const std::string& task) {
  return "# aider chat started at 2026-12-13 10:00:00\n\n> Aider v0.80.0\n\n#### " + task +
         "\n\nDone.\n\n> Applied edit to a.py\n";
}
std::string aider_more(const std::string& task) { return "\n#### " + task + "\n\nOk.\n"; }

std::string claude_more(const std::string& task) {
  return assistant_line("msg_" + task, "claude-sonnet-4-5", {10, 2, 0, 0}, "[" + text_el(task) + "]");
}
SessionsBlock read_codex(const std::vector<AgentView>& agents, uint64_t now) {
  return read_codex_sessions(agents, now);
}
SessionsBlock read_claude(const std::vector<AgentView>& agents, uint64_t now) {
  return read_claude_sessions(agents, now);
}

std::string gemini_whole(const std::string& task) {
  return R"({"metadata":{"cwd":"/w/gemini","model":"gemini-2.5-pro"},"messages":[{"role":"user","content":)" +
         json_string(task) + R"(,"usage":{"promptTokenCount":5}}]})";
}
std::string gemini_chat_whole(const std::string& task) {
  return R"({"sessionId":"5f0c7a4e","projectHash":"h","startTime":"2026-12-13T00:00:00.000Z",)"
         R"("messages":[{"id":"u1","timestamp":"2026-12-13T00:00:01.000Z","type":"user","content":)" +
         json_string(task) + "}]}";
}
std::string gemini_lines_more(const std::string& task) {
  return R"({"id":")" + task + R"(","timestamp":"2026-12-13T00:00:01.000Z","type":"user","content":)" +
         json_string(task) + "}\n";
}
std::string gemini_lines_whole(const std::string& task) {
  return R"({"sessionId":"5f0c7a4e","projectHash":"h","startTime":"2026-12-13T00:00:00.000Z"})" "\n" +
         gemini_lines_more(task);
}

std::string goose_more(const std::string& task) {
  return R"({"type":"user","content":)" + json_string(task) + "}\n";
}
std::string goose_lines_whole(const std::string& task) { return "{\"cwd\":\"/w/goose\"}\n" + goose_more(task); }
std::string goose_doc_whole(const std::string& task) {
  return R"({"metadata":{"working_dir":"/w/goose"},"messages":[{"role":"user","content":)" +
         json_string(task) + "}]}";
}

using Read = SessionsBlock (*)(const std::vector<AgentView>&, uint64_t);

struct Case {
  const char* name;
  const char* rel;    // the session file under the home
  const char* agent;  // label of an agent the reader needs in the file's directory, or none
  std::string (*whole)(const std::string& task);
  std::string (*more)(const std::string& task);  // none: the format is written whole each time
  Read read;
  // What the first reading says of the turn, which the attention is decided from: an
  // unchanged pass must say it again without opening the file.
  TurnState turn = TurnState::working;
};

const Case kCases[] = {
    {"codex", ".codex/sessions/2026/12/13/rollout-2026-12-13T00-00-00-a.jsonl", nullptr, codex_whole,
     codex_user, read_codex},
    {"aider", "proj/.aider.chat.history.md", "aider", aider_whole, aider_more, read_aider_sessions,
     TurnState::ended},
    {"claude", ".claude/projects/-w-proj/0f9c2f6e-8d7b-4b7a-a0c5-1e2d3c4b5a69.jsonl", nullptr,
     claude_more, claude_more, read_claude},
    {"gemini document", ".gemini/sessions/s.json", nullptr, gemini_whole, nullptr, read_gemini_sessions},
    {"gemini chat", ".gemini/tmp/0a1b/chats/session-2026-12-13T00-00-5f0c7a4e.json", nullptr,
     gemini_chat_whole, nullptr, read_gemini_sessions},
    {"gemini chat lines", ".gemini/tmp/0a1b/chats/session-2026-12-13T00-00-5f0c7a4e.jsonl", nullptr,
     gemini_lines_whole, gemini_lines_more, read_gemini_sessions},
    {"goose lines", ".local/share/goose/sessions/s.jsonl", nullptr, goose_lines_whole, goose_more,
     read_goose_sessions},
    {"goose document", ".local/share/goose/sessions/s.json", nullptr, goose_doc_whole, nullptr,
     read_goose_sessions},
};

TEST(UnchangedFiles, AreNotOpenedAgainWhileTheirChangesShow) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SessionHome home;
    const uint64_t now = now_ms(), mtime = now - kMin;
    const std::string path = home.file(c.rel, c.whole("first"), now, kMin);
    std::vector<AgentView> agents;
    if (c.agent) agents.push_back(agent(c.agent, path.substr(0, path.rfind('/')), 10, 4242));
    auto task = [&](const SessionsBlock& b) {
      return b.sessions.size() == 1 ? b.sessions[0].last_task.value_or("") : "sessions: " + std::to_string(b.sessions.size());
    };

    const SessionsBlock first = c.read(agents, now);
    ASSERT_EQ(task(first), "first");
    EXPECT_EQ(first.sessions[0].turn.state, c.turn);
    // The block totals made from a transcript come with it, and are compared below too.
    if (c.read == read_claude) {
      EXPECT_TRUE(first.plan.claude_max_block_tokens);
    }
    uint64_t opened = files_opened();
    const SessionsBlock again = c.read(agents, now);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again.sessions[0].turn, first.sessions[0].turn);
    EXPECT_EQ(files_opened(), opened) << "unchanged: not opened";

    // Another file of the same size and time put in its place.
    write_file(path + ".new", c.whole("other"));
    set_mtime_ms(path + ".new", mtime);
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    EXPECT_EQ(task(c.read(agents, now)), "other") << "replaced";

    // Rewritten in place at the same size, a second later.
    write_file(path, c.whole("again"));
    set_mtime_ms(path, mtime + kSec);
    EXPECT_EQ(task(c.read(agents, now)), "again") << "touched";

    if (c.more) {
      append_file(path, c.more("grown"));
    } else {
      write_file(path, c.whole("grown longer"));
    }
    set_mtime_ms(path, mtime + 2 * kSec);
    EXPECT_EQ(task(c.read(agents, now)), c.more ? "grown" : "grown longer");

    // Emptied and written again longer in place: the same file grown, as far as its
    // status tells, but what was read of it is gone.
    write_file(path, c.whole("rewritten " + std::string(400, 'r')));
    set_mtime_ms(path, mtime + 3 * kSec);
    const SessionsBlock last = c.read(agents, now);
    EXPECT_EQ(task(last).substr(0, 11), "rewritten r");

    // A pass that no longer finds the file forgets it: the next one reads it afresh, and
    // says what the reading kept from pass to pass said.
    const std::string empty = home.sub("empty");
    make_dirs(empty);
    setenv("HOME", empty.c_str(), 1);
    c.read({}, now);
    setenv("HOME", home.path().c_str(), 1);
    opened = files_opened();
    EXPECT_EQ(c.read(agents, now), last);
    EXPECT_GT(files_opened(), opened) << "forgotten: read again";
  }
}

}  // namespace
}  // namespace korvo
