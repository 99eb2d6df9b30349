// Attention over the real /proc: fake agents of each family tied to session fixtures in the
// shapes the agents write, one pass, and the attention each agent gets.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "collect/attention.hpp"
#include "collect/collector.hpp"
#include "pricing/price_table.hpp"
#include "sampling/matchers.hpp"
#include "sessions/reader_util.hpp"
#include "support/test_support.hpp"
#include "util/format.hpp"

namespace korvo {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::TempDir;

// Sets HOME to the temporary tree while the object lives and unsets the extra-homes and per-family
// directory variables, so the session lookups start from that tree; the destructor puts back the
// saved HOME when there was one.
class HomeEnv {
 public:
  explicit HomeEnv(const std::string& home) {
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    setenv("HOME", home.c_str(), 1);
    unsetenv("KORVO_EXTRA_HOMES");
    unsetenv("CLAUDE_CONFIG_DIR");
    unsetenv("CODEX_HOME");
  }
  ~HomeEnv() {
    if (old_home_) setenv("HOME", old_home_->c_str(), 1);
  }

 private:
  // Empty when HOME was unset at construction.
  std::optional<std::string> old_home_;
};

// Resolves symlinks and falls back to the input if realpath fails, so the cwd written into the
// fixtures matches the resolved directory the kernel reports as the child's working directory.
std::string real_path(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

// Marks every descriptor above stderr as close-on-exec, skipping the one opendir uses for the
// listing; "." and ".." parse as 0 and are skipped as well, so the spawned agent carries no
// descriptors that this process holds.
void close_on_exec_above_stderr() {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return;
  while (dirent* e = readdir(d)) {
    int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != dirfd(d)) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  closedir(d);
}

// Starts the fake agent with argv[0] set to the family label and the case's directory as its cwd;
// the environment variable asks it for a child process.
Child spawn_agent(const std::string& argv0, const std::string& cwd, bool with_child) {
  close_on_exec_above_stderr();
  std::map<std::string, std::string> env;
  if (with_child) env["FAKE_AGENT_CHILD"] = "1";
  Child c(test::fake_agent_bin(), {argv0}, cwd, env);
  // Polls for at most 200 × 10 ms = 2 s, until /proc shows argv[0] alone with its NUL, meaning the
  // exec has finished, and, when a child was asked for, the children list is non-empty; after that
  // it returns anyway.
  for (int i = 0; i < 200; ++i) {
    std::ifstream f("/proc/" + std::to_string(c.pid()) + "/cmdline");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    std::ifstream kids("/proc/" + std::to_string(c.pid()) + "/task/" + std::to_string(c.pid()) + "/children");
    std::string k((std::istreambuf_iterator<char>(kids)), {});
    if (s == argv0 + '\0' && (!with_child || !k.empty())) break;
    std::this_thread::sleep_for(10ms);
  }
  return c;
}

// Formats milliseconds as a UTC timestamp with three fractional digits; adding 1000 and then
// dropping the first digit pads with zeros, so 7 ms gives "1007" and then "007".
std::string rfc3339(uint64_t ms) {
  time_t t = static_cast<time_t>(ms / 1000);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[40];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::string(buf) + "." + std::to_string(1000 + ms % 1000).substr(1) + "Z";
}

// ---------------------------------------------------------------- fixtures

std::string claude_prompt(uint64_t at) {
  // A user prompt record, used to open every turn.
  return R"({"type":"user","message":{"role":"user","content":"clean the build"},"timestamp":")" + rfc3339(at) + "\"}\n";
}
// An assistant record that stops for a tool call with id toolu_1; this is the pending call the
// approval cases expect to see as "Bash: rm -rf build".
std::string claude_bash_call(uint64_t at) {
  return R"({"type":"assistant","timestamp":")" + rfc3339(at) +
         R"(","message":{"id":"m2","model":"claude-sonnet-4-5","stop_reason":"tool_use","content":[{"type":"tool_use","id":"toolu_1","name":"Bash","input":{"command":"rm -rf build","description":"Remove the build directory"}}]}})"
         "\n";
}
std::string claude_answer(uint64_t at) {
  return R"({"type":"assistant","timestamp":")" + rfc3339(at) +
         R"(","message":{"id":"m3","model":"claude-sonnet-4-5","stop_reason":"end_turn","content":[{"type":"text","text":"The build directory is gone."}]}})"
         "\n";
}
// An API error record with a synthetic model; the error kind, the HTTP status and the text vary
// per case, and the text goes through json_string so it is written as a JSON string.
std::string claude_api_error(uint64_t at, const std::string& error, int status, const std::string& text) {
  return R"({"type":"assistant","timestamp":")" + rfc3339(at) + R"(","isApiErrorMessage":true,"error":")" + error +
         R"(","apiErrorStatus":)" + std::to_string(status) +
         R"(,"message":{"id":"e1","model":"<synthetic>","role":"assistant","stop_reason":"stop_sequence","content":[{"type":"text","text":)" +
         json_string(text) + "}]}}\n";
}

// One rollout line: a timestamp, a type and a payload that is already JSON.
std::string codex_line(uint64_t at, const std::string& type, const std::string& payload) {
  return "{\"timestamp\":\"" + rfc3339(at) + "\",\"type\":\"" + type + "\",\"payload\":" + payload + "}\n";
}
// The session head: session_meta is the only record that names the cwd, followed by a started task
// and a user message.
std::string codex_head(const std::string& cwd, uint64_t at) {
  return codex_line(at, "session_meta", "{\"id\":\"0199b3c2\",\"cwd\":" + json_string(cwd) +
                                            ",\"originator\":\"codex_cli_rs\",\"cli_version\":\"0.46.0\"}") +
         codex_line(at, "event_msg", R"({"type":"task_started","model_context_window":272000})") +
         codex_line(at, "response_item",
                    R"({"type":"message","role":"user","content":[{"type":"input_text","text":"tidy up"}]})");
}

std::string gemini_chat(const std::string& messages) {
  return R"({"sessionId":"5f0c7a4e","projectHash":"h","startTime":"2026-12-13T00:00:00.000Z","messages":[)" +
         messages + "]}";
}
// An answer message, with a toolCalls array only when calls are given.
std::string gemini_answer(const std::string& tool_calls) {
  std::string m = R"({"id":"g1","timestamp":"2026-12-13T00:00:02.000Z","type":"gemini","content":"Done.","model":"gemini-2.5-pro")";
  if (!tool_calls.empty()) m += R"(,"toolCalls":[)" + tool_calls + "]";
  return m + "}";
}

// One scenario: the family, how the agent and its records are ordered in time, and the attention
// and detail expected.
struct Case {
  const char* name;
  const char* label;  // the agent's argv[0]
  // When the agent is started: before the 2 s pause (its child is older than the session's
  // records), or after the fixture is written (its child is newer).
  bool spawn_first;
  bool with_child;
  bool fresh;  // the files were written just now, else 5 s ago
  Attention expected;
  const char* detail;
};

// The fixture of `c` for an agent working in `cwd`, its records written at `at`.
void write_fixture(const Case& c, const TempDir& home, const std::string& cwd, uint64_t at) {
  const std::string name = c.name;
  std::string path;
  std::string body;
  const std::string label = c.label;
  if (label == "claude") {
    std::string dir = cwd;
    // The project directory name is the cwd with every '/' turned into '-', so "/t/w/x" becomes
    // "-t-w-x".
    for (char& ch : dir)
      if (ch == '/') ch = '-';
    path = home.sub(".claude/projects/" + dir + "/s.jsonl");
    // Every variant opens with a prompt 2 s before `at`; the case name then picks what follows.
    body = claude_prompt(at - 2000);
    if (name.starts_with("claude_pending")) body += claude_bash_call(at);
    // A call, its result and a final answer: the call is answered and the turn has ended.
    if (name == "claude_turn_ended") body += claude_bash_call(at - 1000) +
        R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":"ok"}]}})" "\n" +
        claude_answer(at);
    if (name == "claude_limit")
      body += claude_api_error(at, "rate_limit", 429, "You've hit your session limit · resets 9:50pm (Asia/Saigon)");
    // A limit error followed by a new prompt and call: the later records count, so the case
    // expects approval, not limit.
    if (name == "claude_limit_then_work")
      body += claude_api_error(at - 1000, "rate_limit", 429, "5-hour limit reached ∙ resets 3pm") + claude_prompt(at) +
              claude_bash_call(at);
    if (name == "claude_login")
      body += claude_api_error(at, "authentication_failed", 401, "Please run /login · API Error: 401 OAuth token has expired");
    if (name == "claude_api_error_ends_turn")
      body += claude_api_error(at, "unknown", 529, "API Error: 529 Overloaded");
  } else if (label == "codex") {
    // Rollout files sit under dated directories, and the case name makes each file name distinct.
    path = home.sub(".codex/sessions/2026/12/13/rollout-2026-12-13T00-00-00-" + name + ".jsonl");
    body = codex_head(cwd, at - 2000);
    if (name == "codex_pending")
      body += codex_line(at, "response_item",
                         R"({"type":"function_call","name":"shell","arguments":"{\"command\":[\"bash\",\"-lc\",\"rm -rf build\"]}","call_id":"call_1"})");
    // A custom call followed by an output with the same call_id counts as answered.
    if (name == "codex_custom_answered")
      body += codex_line(at, "response_item", R"({"type":"custom_tool_call","name":"apply_patch","input":"*** Begin Patch","call_id":"call_2"})") +
              codex_line(at, "response_item", R"({"type":"custom_tool_call_output","call_id":"call_2","output":"Done"})");
    if (name == "codex_turn_ended")
      body += codex_line(at, "event_msg", R"({"type":"task_complete","last_agent_message":"Tidied."})");
    if (name == "codex_limit")
      body += codex_line(at, "event_msg",
                         R"({"type":"error","message":"You've hit your usage limit. Upgrade to Pro or try again at Dec 20th, 2026 3:09 PM."})");
  } else if (label == "gemini") {
    // The chat directory is keyed by the SHA-256 hex of the cwd.
    path = home.sub(".gemini/tmp/" + reader::sha256_hex(cwd) + "/chats/session-2026-12-13T00-00-" + name + ".json");
    const std::string user = R"({"id":"u1","timestamp":"2026-12-13T00:00:01.000Z","type":"user","content":"list files"})";
    if (name == "gemini_turn_ended") body = gemini_chat(user + "," + gemini_answer(""));
    if (name == "gemini_pending")
      body = gemini_chat(user + "," + gemini_answer(R"({"id":"c1","name":"run_shell_command","args":{"command":"rm -rf build"},"status":"awaiting_approval"})"));
  } else if (label == "aider") {
    // This family keeps its history in the working directory itself.
    path = cwd + "/.aider.chat.history.md";
    body = "# aider chat started at 2026-12-13 10:00:00\n\n#### add a test\n\n";
    if (name == "aider_answered") body += "I added the test.\n\n> Applied edit to test.py\n";
  }
  test::write_file(path, body);
  // Files that are not fresh are backdated 5 s by mtime, past the 3 s quiet period the
  // pending-call rule needs.
  if (!c.fresh) test::set_mtime_ms(path, test::now_ms() - 5000);
}

TEST(Attention, EachFamilyAndKindFromTheSessionAndTheProcess) {
  // Columns: name, label, spawn_first, with_child, fresh, expected attention, detail. A pending
  // call becomes approval only when its files are quiet and no child is newer than it; fresh files
  // or a child started after the call give none.
  static const Case kCases[] = {
      {"claude_pending_quiet", "claude", true, false, false, Attention::approval, "Bash: rm -rf build"},
      {"claude_pending_new_child", "claude", false, true, false, Attention::none, ""},
      {"claude_pending_old_child", "claude", true, true, false, Attention::approval, "Bash: rm -rf build"},
      {"claude_pending_fresh", "claude", true, false, true, Attention::none, ""},
      {"claude_turn_ended", "claude", true, false, true, Attention::your_turn, ""},
      {"claude_limit", "claude", true, false, false, Attention::limit, ""},
      {"claude_limit_then_work", "claude", true, false, false, Attention::approval, "Bash: rm -rf build"},
      {"claude_login", "claude", true, false, false, Attention::login, ""},
      {"claude_api_error_ends_turn", "claude", true, false, false, Attention::your_turn, ""},
      {"codex_pending", "codex", true, false, false, Attention::approval, ""},
      {"codex_custom_answered", "codex", true, false, false, Attention::none, ""},
      {"codex_turn_ended", "codex", true, false, false, Attention::your_turn, ""},
      {"codex_limit", "codex", true, false, false, Attention::limit, ""},
      {"gemini_turn_ended", "gemini", true, false, false, Attention::your_turn, ""},
      {"gemini_pending", "gemini", true, false, false, Attention::approval, "run_shell_command: rm -rf build"},
      {"aider_answered", "aider", true, false, false, Attention::your_turn, ""},
      {"aider_prompt_only", "aider", true, false, false, Attention::none, ""},
  };
  TempDir home;
  HomeEnv env(home.path());
  std::vector<std::string> cwds;
  std::vector<std::optional<Child>> agents(std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    // Each case gets its own resolved cwd under the temporary tree, so its records tie to exactly
    // one agent.
    cwds.push_back(real_path(home.path()) + "/w/" + kCases[i].name);
    test::make_dirs(cwds.back());
    if (kCases[i].spawn_first) agents[i].emplace(spawn_agent(kCases[i].label, cwds[i], kCases[i].with_child));
  }
  // Children known to a second: the records must be clearly younger than the older ones.
  std::this_thread::sleep_for(2100ms);
  // For the cases spawned after their records, the records are dated 10 s ago, so the later child
  // is clearly newer than them.
  const uint64_t at = test::now_ms() - 10'000;
  for (size_t i = 0; i < std::size(kCases); ++i) {
    // Records written after the long-lived children started, before the new ones.
    write_fixture(kCases[i], home, cwds[i], kCases[i].spawn_first ? test::now_ms() - 500 : at);
    if (!kCases[i].spawn_first) agents[i].emplace(spawn_agent(kCases[i].label, cwds[i], kCases[i].with_child));
  }

  // One collection pass over the whole machine with the built-in matchers and prices; the test's
  // agents are then found by pid.
  CollectorState state(builtin_matchers(), {}, build_builtin_table());
  Snapshot snap = collect(state);
  uint32_t needing = 0;
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    const AgentRecord* a = nullptr;
    for (const AgentRecord& r : snap.agents)
      if (r.pid == static_cast<uint32_t>(agents[i]->pid())) a = &r;
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(attention_text(a->attention), attention_text(c.expected)) << c.name;
    // An empty detail means the case does not check it.
    if (*c.detail) {
      EXPECT_EQ(a->attention_detail, c.detail) << c.name;
    }
    if (c.expected != Attention::none) ++needing;
    if (std::string(c.name) == "claude_limit") {
      // 9:50pm in Saigon (UTC+7) is 14:50 UTC, the first such time after the record.
      ASSERT_TRUE(a->limit_resets_at) << c.name;
      // The record names only a clock time, so the reset is checked as a time of day in UTC
      // seconds plus a window of the next 24 h.
      EXPECT_EQ(*a->limit_resets_at / 1000 % 86400, 14 * 3600 + 50 * 60);
      EXPECT_GT(*a->limit_resets_at, test::now_ms() - 1000);
      EXPECT_LT(*a->limit_resets_at, test::now_ms() + 86'400'000);
    }
    if (std::string(c.name) == "codex_limit") {
      ASSERT_TRUE(a->limit_resets_at);
      // The text names a full date; the test only requires the parsed reset to lie past that fixed
      // bound.
      EXPECT_GT(*a->limit_resets_at, 1'797'000'000'000ull);
    }
    // The tied session carries the same value.
    for (const SessionSummary& s : snap.sessions.sessions)
      if (s.live_pid == a->pid) {
        EXPECT_EQ(s.attention, a->attention) << c.name;
      }
  }
  // Other agents on the machine (tests running beside this one) count too.
  uint32_t needing_here = 0;
  // Each bool adds 0 or 1.
  for (const AgentRecord& r : snap.agents) needing_here += r.attention != Attention::none;
  // needs_you counts every agent in the snapshot whose attention is not none.
  EXPECT_EQ(snap.aggregates.needs_you, needing_here);
  EXPECT_GE(needing_here, needing);
}

// The process side of the rule on its own, with exact figures.
TEST(Attention, PendingCallRuleWeighsCpuNetworkAndQuiet) {
  // A pending call made and last written at 100000 ms; only the process figures and the clock
  // change from row to row.
  SessionSummary s;
  s.turn.state = TurnState::pending_call;
  s.turn.call = "WebFetch: https://example.com";
  s.turn.at_ms = 100'000;
  s.turn.files_mtime_ms = 100'000;
  AgentRecord a;
  struct Row {
    const char* what;
    double cpu, child_cpu;
    uint32_t net;
    bool network_tool;
    uint64_t now;
    Attention expected;
  } rows[] = {
      {"quiet and idle", 0.5, 0.0, 0, false, 104'000, Attention::approval},
      {"younger than 3 s", 0.5, 0.0, 0, false, 102'999, Attention::none},
      {"agent busy", 2.5, 0.0, 0, false, 104'000, Attention::none},
      {"old child busy", 1.0, 1.5, 0, false, 104'000, Attention::none},
      {"fetch on a connection", 0.0, 0.0, 1, true, 104'000, Attention::none},
      {"fetch without one", 0.0, 0.0, 0, true, 104'000, Attention::approval},
      {"other tool with connections", 0.0, 0.0, 3, false, 104'000, Attention::approval},
  };
  // Traced from the rows: 2999 ms after the call is too soon and 4000 ms is enough; an agent CPU
  // of 2.5, or a child at 1.5 beside an agent at 1.0, gives none; a connection counts only for a
  // tool that uses the network.
  for (const Row& r : rows) {
    a.cpu = r.cpu;
    a.net_established = r.net;
    // The child started at 50000 ms, before the call, so it is an old child whose CPU still bears
    // on the decision.
    a.children = {ChildProcess{7, "mcp-server", 50'000, r.child_cpu}};
    s.turn.call_uses_network = r.network_tool;
    EXPECT_EQ(decide_attention(&s, a, r.now).attention, r.expected) << r.what;
  }
  // Without a session there is no pending call, so the result is none.
  EXPECT_EQ(decide_attention(nullptr, a, 104'000).attention, Attention::none);
}

}  // namespace
}  // namespace korvo
