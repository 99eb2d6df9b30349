// The collector over the real /proc: fake agents are real child processes whose argv[0]
// and working directory tie them to transcript fixtures in a temporary HOME.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "model/ordering.hpp"
#include "pricing/price_table.hpp"
#include "collect/collector.hpp"
#include "collect/thread.hpp"
#include "sampling/matchers.hpp"
#include "sessions/claude_reader.hpp"
#include "sessions/reader_util.hpp"
#include "util/format.hpp"
#include "util/interval.hpp"
#include "support/test_support.hpp"

namespace korvo {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::TempDir;
using test::write_file;

// Points HOME at a fixture directory for the life of the object.
class HomeEnv {
 public:
  // Saves HOME and KORVO_EXTRA_HOMES, then clears KORVO_EXTRA_HOMES, CLAUDE_CONFIG_DIR and
  // CODEX_HOME so the readers under test look only at the transcripts planted under the fixture
  // directory.
  explicit HomeEnv(const std::string& home) {
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    if (const char* e = std::getenv("KORVO_EXTRA_HOMES")) old_extra_ = e;
    setenv("HOME", home.c_str(), 1);
    unsetenv("KORVO_EXTRA_HOMES");
    unsetenv("CLAUDE_CONFIG_DIR");
    unsetenv("CODEX_HOME");
  }
  // Restores HOME, or unsets it if it was absent. KORVO_EXTRA_HOMES is set again only if it had a
  // value; otherwise it stays cleared from the constructor.
  ~HomeEnv() {
    if (old_home_) setenv("HOME", old_home_->c_str(), 1); else unsetenv("HOME");
    if (old_extra_) setenv("KORVO_EXTRA_HOMES", old_extra_->c_str(), 1);
  }

 private:
  // Each stays empty when its variable was unset at construction, which is how the destructor
  // tells restoring from leaving unset.
  std::optional<std::string> old_home_, old_extra_;
};

// Resolves symlinks so paths built here match the working directory /proc reports for a child. If
// realpath fails, the input comes back unchanged.
std::string real_path(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

// Returns the text after the last slash, so "/tmp/abc" gives "abc". With no slash, rfind yields
// npos and npos + 1 wraps to 0, so the whole string comes back.
std::string last_component(const std::string& p) { return p.substr(p.rfind('/') + 1); }

// Marks every descriptor above stderr close-on-exec except `keep`: a test runner may hand
// us an open log file, and a fake agent holding it would look like it is writing it.
void close_on_exec_except(int keep) {
  // If /proc/self/fd cannot be opened, nothing is marked and the spawn goes ahead with whatever
  // would be inherited.
  DIR* d = opendir("/proc/self/fd");
  if (!d) return;
  while (dirent* e = readdir(d)) {
    // The entries "." and ".." parse as 0 and fail the fd > 2 test. The directory stream's own
    // descriptor is skipped so the listing is not disturbed while it is read.
    int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != keep && fd != dirfd(d)) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  closedir(d);
}

// Starts a fake agent with nothing open but /dev/null and, if given, `hold_fd`.
Child spawn_agent(const std::string& argv0, const std::string& cwd,
                  const std::map<std::string, std::string>& env = {}, int hold_fd = -1) {
  // Marks every inherited descriptor except hold_fd and the standard three close-on-exec before
  // the child is created, so the agent starts without them.
  close_on_exec_except(hold_fd);
  // Stderr points at /dev/null only while the child is created, so the child inherits the null
  // device. The saved copy then gives the test its own stderr back.
  int saved = dup(2);
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(devnull, 2);
  Child c(test::fake_agent_bin(), {argv0}, cwd, env,
          hold_fd >= 0 ? std::vector<int>{hold_fd} : std::vector<int>{});
  dup2(saved, 2);
  close(saved);
  close(devnull);
  // Wait until the child has exec'd, so /proc shows its own command line.
  for (int i = 0; i < 200; ++i) {
    // The cmdline file holds the arguments, each ended by a NUL byte, so a one-argument exec reads
    // as argv0 followed by a single NUL.
    std::ifstream f("/proc/" + std::to_string(c.pid()) + "/cmdline");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    // Until exec the child still shows the test binary's command line. 200 polls of 10 ms allow
    // two seconds, after which the child is returned anyway.
    if (s == argv0 + '\0') break;
    std::this_thread::sleep_for(10ms);
  }
  return c;
}

// A fake agent holding `path` open for writing.
Child spawn_writer(const std::string& argv0, const std::string& cwd, const std::string& path) {
  // Creates the file with one byte before it is opened for appending.
  write_file(path, "x");
  // No O_CLOEXEC here, and spawn_agent leaves this descriptor out of its close-on-exec sweep.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND);  // inherited across exec
  Child c = spawn_agent(argv0, cwd, {}, fd);
  // The parent's copy is closed after the spawn, so from then on only the agent holds the file
  // open for writing.
  close(fd);
  return c;
}

// Each call builds a fresh state from the built-in matchers and price table. Passes made through
// one state share their histories; separate states start from nothing.
CollectorState make_state() {
  return CollectorState(builtin_matchers(), {}, build_builtin_table());
}

// Agent pids are stored as uint32_t, so pid_t is cast for the comparison. nullptr means this
// snapshot did not report the process.
const AgentRecord* find_agent(const Snapshot& s, pid_t pid) {
  for (const AgentRecord& a : s.agents)
    if (a.pid == static_cast<uint32_t>(pid)) return &a;
  return nullptr;
}

const ProjectSummary* find_project(const Snapshot& s, const std::string& name) {
  for (const ProjectSummary& p : s.projects)
    if (p.project == name) return &p;
  return nullptr;
}

// Counts events of one kind for one pid, which lets the tests check that spawn and exit events
// appear once and are not repeated.
size_t count_events(const Snapshot& s, ActivityKind kind, pid_t pid) {
  return std::count_if(s.activity.begin(), s.activity.end(), [&](const ActivityEvent& e) {
    return e.kind == kind && e.pid == static_cast<uint32_t>(pid);
  });
}

// A Claude transcript with one prompt and one priced assistant reply.
std::string claude_transcript() {
  // The reply's usage sums to 10 + 1000 + 200 = 1210 input-side tokens and 50 output tokens, the
  // figures the first test expects.
  return R"({"type":"user","message":{"role":"user","content":"write the parser"},"timestamp":"2026-12-13T00:00:00Z"})"
         "\n"
         R"({"type":"assistant","message":{"id":"m1","model":"claude-sonnet-4-5","usage":{"input_tokens":10,"cache_read_input_tokens":1000,"cache_creation_input_tokens":200,"output_tokens":50},"content":[{"type":"text","text":"Working on it"}]}})"
         "\n";
}

// Turns every slash into a dash, so "/tmp/h/claude-work" becomes "-tmp-h-claude-work", the
// directory name the fixture transcript is filed under.
std::string claude_dir_name(const std::string& cwd) {
  std::string s = cwd;
  std::replace(s.begin(), s.end(), '/', '-');
  return s;
}

TEST(Collector, ClaudeAgentGetsItsSessionPriceContextSkillsAndPlugins) {
  TempDir home;
  HomeEnv env(home.path());
  std::string cwd = real_path(home.path()) + "/claude-work";
  test::make_dirs(cwd);
  write_file(home.sub(".claude/projects/" + claude_dir_name(cwd) + "/sess-1.jsonl"),
             claude_transcript());
  // HOME gets a global skill and the project directory a local one. The plugin is named both as
  // enabled in settings and in the installed list.
  write_file(home.sub(".claude/skills/review/SKILL.md"), "skill");
  write_file(cwd + "/.claude/skills/local-skill/SKILL.md", "skill");
  write_file(home.sub(".claude/settings.json"), R"({"enabledPlugins":{"lint@x":true}})");
  write_file(home.sub(".claude/plugins/installed_plugins.json"), R"({"plugins":{"lint@x":{}}})");

  // A finished conversation whose process is gone is still listed among the sessions.
  write_file(home.sub(".claude/projects/-gone-project/sess-done.jsonl"),
             R"({"type":"assistant","message":{"id":"d1","stop_reason":"end_turn","content":[]}})"
             "\n");

  // The agent is spawned after all fixtures are written, so the transcript's modification time is
  // recent at the first pass.
  Child agent = spawn_agent("claude", cwd);
  CollectorState state = make_state();
  Snapshot snap = collect(state);

  auto done = std::find_if(snap.sessions.sessions.begin(), snap.sessions.sessions.end(),
                           [](const SessionSummary& s) { return s.id == "sess-done"; });
  ASSERT_NE(done, snap.sessions.sessions.end());
  EXPECT_EQ(done->status, AgentStatus::completed);
  EXPECT_FALSE(done->live_pid);
  EXPECT_GE(snap.aggregates.completed, 1u);
  EXPECT_EQ(snap.aggregates.completed, snap.sessions.completed);

  const AgentRecord* a = find_agent(snap, agent.pid());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->label, "claude");
  EXPECT_EQ(a->session_id, "sess-1");
  EXPECT_EQ(a->status, AgentStatus::busy);  // transcript written just now
  EXPECT_EQ(a->current_task, "Working on it");
  EXPECT_EQ(a->model, "claude-sonnet-4-5");
  // Input counts plain input plus cache read plus cache creation, 10 + 1000 + 200 = 1210. The
  // total adds the 50 output tokens to give 1260.
  EXPECT_EQ(a->tokens_input, 1210u);
  EXPECT_EQ(a->tokens_output, 50u);
  EXPECT_EQ(a->tokens_cache_read, 1000u);
  EXPECT_EQ(a->tokens_cache_write, 200u);
  EXPECT_EQ(a->tokens_total, 1260u);
  EXPECT_NEAR(a->cost_usd, 0.00183, 1e-9);
  EXPECT_EQ(a->cost_basis, "api");
  // Context used is the input-side sum of the latest reply, 1210 here.
  EXPECT_EQ(a->context_used, 1210u);
  EXPECT_EQ(a->context_limit, 200'000u);
  EXPECT_FALSE(a->time_to_compaction_secs);  // one sample is not a trend
  EXPECT_EQ(a->loaded_skills, (std::vector<std::string>{"local-skill", "review"}));
  EXPECT_EQ(a->loaded_plugins, (std::vector<std::string>{"lint@x"}));
  // The first pass has no earlier total to subtract from, so its history entry is 0.
  EXPECT_EQ(a->tokens_history, (std::vector<double>{0.0}));

  // The transcript grows by one reply: the growth shows in the tokens history.
  test::append_file(
      home.sub(".claude/projects/" + claude_dir_name(cwd) + "/sess-1.jsonl"),
      R"({"type":"assistant","message":{"id":"m2","model":"claude-sonnet-4-5","usage":{"input_tokens":100,"output_tokens":20},"content":[]}})"
      "\n");
  snap = collect(state);
  a = find_agent(snap, agent.pid());
  ASSERT_NE(a, nullptr);
  // The new reply adds 100 input and 20 output tokens: 1260 + 120 = 1380. The history records that
  // growth of 120.
  EXPECT_EQ(a->tokens_total, 1380u);
  EXPECT_EQ(a->tokens_history, (std::vector<double>{0.0, 120.0}));
  // The machine-wide rate is input plus output growth over all agents, 0 on the first pass.
  EXPECT_EQ(snap.aggregates.tokens_total, 1380u);
  EXPECT_EQ(snap.history.tokens_rate, (std::vector<double>{0.0, 120.0}));
}

// Every line repeats the same cumulative totals, 1M input and 100k output, and changes only the
// last-turn input. Appending lines therefore moves the context figure without changing the token
// totals.
std::string codex_tokens(uint64_t context) {
  return R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":)"
         R"({"input_tokens":1000000,"cached_input_tokens":0,"output_tokens":100000},)"
         R"("last_token_usage":{"input_tokens":)" +
         std::to_string(context) + "}}}}\n";
}

TEST(Collector, AgentsInADirectoryWhoseNameCleaningChangesAreTiedByItsRealName) {
  // A zero-width joiner (as in "👩‍💻") is dropped from what is shown, not from the name
  // the agents file their sessions under; and a backslash is part of a name here.
  for (const std::string name : {"👩\u200d💻work", "back\\slash"}) {
    SCOPED_TRACE(name);
    TempDir home;
    HomeEnv env(home.path());
    // The raw name goes into the path unchanged, so the fixtures below are filed under that raw
    // name, encoded the way each agent encodes it.
    const std::string cwd = real_path(home.path()) + "/" + name;
    test::make_dirs(cwd);
    write_file(home.sub(".claude/projects/" + encode_claude_code_project(cwd) + "/sess-zwj.jsonl"),
               claude_transcript());
    // Gemini chats are filed under the SHA-256 hex of the working directory, here computed from
    // the uncleaned path.
    write_file(home.sub(".gemini/tmp/" + reader::sha256_hex(cwd) + "/chats/session-2026-12-13T00-00-aa.json"),
               R"({"sessionId":"aa","messages":[{"id":"u1","type":"user","content":"tidy the docs"}]})");
    Child claude = spawn_agent("claude", cwd);
    Child gemini = spawn_agent("gemini", cwd);
    CollectorState state = make_state();
    Snapshot snap = collect(state);
    const AgentRecord* c = find_agent(snap, claude.pid());
    const AgentRecord* g = find_agent(snap, gemini.pid());
    ASSERT_TRUE(c && g);
    EXPECT_EQ(c->session_id, "sess-zwj");
    EXPECT_EQ(g->session_id, "session-2026-12-13T00-00-aa");
    // Only the shown project name is cleaned. The session ties above prove the raw name was used
    // for lookup.
    EXPECT_EQ(c->project, clean_for_display(name));
  }
}

TEST(Collector, FirstPassReadsTranscriptsWholeLaterPassesWithinTheBudget) {
  TempDir home;
  HomeEnv env(home.path());
  const std::string path = home.sub(".claude/projects/-w-big/big.jsonl");
  // 1 MB tool results between replies that each count one output token.
  int replies = 0;
  // Each megabyte yields a tool result of about 1 MB followed by a reply worth one output token,
  // so output tokens count how many replies a pass has read.
  auto backlog = [&](int megabytes) {
    std::string out;
    for (int i = 0; i < megabytes; ++i, ++replies) {
      out += R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":")" +
             std::string(1'000'000, 'x') + "\"}]}}\n";
      // replies is captured by reference and keeps counting across calls, so message ids stay
      // distinct between backlogs.
      out += R"({"type":"assistant","message":{"id":"m)" + std::to_string(replies) +
             R"(","model":"claude-sonnet-4-5","usage":{"input_tokens":1,"output_tokens":1}}})" "\n";
    }
    return out;
  };
  auto output_tokens = [](const Snapshot& s) {
    for (const SessionSummary& x : s.sessions.sessions)
      if (x.id == "big") return x.tokens_output;
    return uint64_t{0};
  };
  // Forty replies sit behind about 40 MB of tool results, more than the 32 MiB budget later passes
  // keep to.
  write_file(path, backlog(40));
  CollectorState state = make_state();
  EXPECT_EQ(output_tokens(collect(state)), 40u) << "the first snapshot counts everything";
  test::append_file(path, backlog(40));
  // The second backlog adds about 40 MB more, so a budgeted pass stops before reaching all 40 new
  // replies.
  EXPECT_LT(output_tokens(collect(state)), 80u) << "a later pass stays within 32 MiB";
  EXPECT_EQ(output_tokens(collect(state)), 80u) << "and the next one catches up";

  // The one-shot modes read to the end on every pass.
  CollectorState whole = make_state();
  // Switches this state to reading every transcript to its end on each pass, instead of the
  // budgeted default.
  whole.read_transcripts_whole_every_pass();
  collect(whole);
  test::append_file(path, backlog(40));
  // The file already holds 80 replies. The third backlog brings it to 120, all read in one pass
  // despite about 40 MB of new data.
  EXPECT_EQ(output_tokens(collect(whole)), 120u);
}

TEST(Collector, UnpricedSessionIsPricedAndContextTrendFollowsPasses) {
  TempDir home;
  HomeEnv env(home.path());
  std::string cwd = real_path(home.path()) + "/codex-work";
  test::make_dirs(cwd);
  // The session_meta line carries the cwd, which is what ties this rollout to the agent started in
  // that directory.
  std::string rollout = home.sub(".codex/sessions/2026/12/13/rollout-one.jsonl");
  write_file(rollout, R"({"type":"session_meta","payload":{"cwd":")" + cwd + "\"}}\n" +
                          R"({"type":"turn_context","payload":{"model":"gpt-4o"}})" + "\n" +
                          codex_tokens(150'000));
  Child agent = spawn_agent("codex", cwd);
  CollectorState state = make_state();

  Snapshot snap = collect(state);
  const AgentRecord* a = find_agent(snap, agent.pid());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->session_id, "rollout-one");
  EXPECT_EQ(a->model, "gpt-4o");
  // The total is the cumulative 1,000,000 input plus 100,000 output from the token_count line.
  EXPECT_EQ(a->tokens_total, 1'100'000u);
  // Codex sessions carry no cost of their own: 1M input at $2.50 plus 100k output at $10.
  EXPECT_NEAR(a->cost_usd, 3.5, 1e-9);
  EXPECT_EQ(a->cost_basis, "api");
  // The model's 128k window is already exceeded: 157,500 rounds up to the 200k window.
  EXPECT_EQ(a->context_limit, 200'000u);
  // The session-list entry is priced the same way as the agent record.
  for (const SessionSummary& s : snap.sessions.sessions) {
    if (s.id == "rollout-one") {
      EXPECT_NEAR(s.cost_usd, 3.5, 1e-9);
    }
  }

  // Two more samples after the first make three in all. The 20 ms sleeps keep their times apart,
  // because samples that share one time give no growth (see ContextTrend).
  for (uint64_t ctx : {160'000u, 170'000u}) {
    std::this_thread::sleep_for(20ms);
    test::append_file(rollout, codex_tokens(ctx));
    snap = collect(state);
  }
  a = find_agent(snap, agent.pid());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->context_used, 170'000u);
  ASSERT_TRUE(a->ctx_growth_per_min);
  EXPECT_GT(*a->ctx_growth_per_min, 0u);
  EXPECT_TRUE(a->time_to_compaction_secs);  // 170k of a 190k threshold, still growing
}

TEST(Collector, AiderHistoryOutranksWriteActivityWhichCoversOtherAgents) {
  TempDir home;
  HomeEnv env(home.path());
  std::string base = real_path(home.path());
  std::string with_history = base + "/aider-hist";
  std::string without_history = base + "/aider-plain";
  std::string quiet = base + "/quiet";
  // The "####" line is read as the task, and the record shows it without the marker.
  write_file(with_history + "/.aider.chat.history.md", "#### add a cache\n\nDone.\n");
  test::make_dirs(quiet);

  // Both aider agents hold a file open for writing; only the first also has a chat history in its
  // directory.
  Child a1 = spawn_writer("aider", with_history, with_history + "/cache.py");
  Child a2 = spawn_writer("aider", without_history, without_history + "/src/app.py");
  Child c = spawn_agent("cursor-agent", quiet);

  CollectorState state = make_state();
  Snapshot snap = collect(state);

  const AgentRecord* r1 = find_agent(snap, a1.pid());
  ASSERT_NE(r1, nullptr);
  // An Aider history session is named "aider-" plus the pid, such as "aider-4242".
  EXPECT_EQ(r1->session_id, "aider-" + std::to_string(a1.pid()));
  EXPECT_EQ(r1->current_task, "add a cache");
  EXPECT_EQ(r1->status, AgentStatus::busy);  // history written seconds ago
  EXPECT_EQ(r1->cost_basis, "unknown");

  const AgentRecord* r2 = find_agent(snap, a2.pid());
  ASSERT_NE(r2, nullptr);
  // Without a history, the write-activity fallback uses the bare pid as the session id and the
  // written file's path, relative to the cwd, as the task.
  EXPECT_EQ(r2->session_id, std::to_string(a2.pid()));
  EXPECT_EQ(r2->current_task, "src/app.py");
  EXPECT_EQ(r2->session_age_ms, 0u);
  EXPECT_EQ(r2->recent_activity,
            (std::vector<std::string>{"→ writing: " + without_history + "/src/app.py"}));
  EXPECT_EQ(r2->status, AgentStatus::idle);  // a sleeping process

  const AgentRecord* r3 = find_agent(snap, c.pid());
  ASSERT_NE(r3, nullptr);
  // The quiet agent has neither a history nor an open file, so it gets no session and no task.
  EXPECT_FALSE(r3->session_id);
  EXPECT_FALSE(r3->current_task);
  EXPECT_EQ(r3->status, AgentStatus::idle);

  // Only the Aider session is listed; write-activity sessions never are.
  size_t listed = 0;
  for (const SessionSummary& s : snap.sessions.sessions) {
    if (s.live_pid == static_cast<uint32_t>(a1.pid())) ++listed;
    EXPECT_NE(s.live_pid, static_cast<uint32_t>(a2.pid()));
  }
  EXPECT_EQ(listed, 1u);
}

TEST(Collector, BusyCpuOverridesAQuietSession) {
  TempDir home;
  HomeEnv env(home.path());
  std::string cwd = real_path(home.path());
  // FAKE_AGENT_SPIN keeps the fake agent on the CPU, and no transcript exists anywhere to mark it
  // busy.
  Child spinner = spawn_agent("cursor-agent", cwd, {{"FAKE_AGENT_SPIN", "1"}});
  CollectorState state = make_state();
  const AgentRecord* a = nullptr;
  Snapshot snap;
  // CPU is smoothed from 0 on the first pass; a spinning process crosses 10 % within a few.
  for (int i = 0; i < 30; ++i) {
    snap = collect(state);
    a = find_agent(snap, spinner.pid());
    ASSERT_NE(a, nullptr);
    // Up to 30 passes 200 ms apart give the smoothed figure about six seconds to climb.
    if (a->cpu >= 10.0) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_GE(a->cpu, 10.0);
  EXPECT_EQ(a->status, AgentStatus::busy);
  // The newest history entry is the same smoothed value reported as cpu.
  EXPECT_EQ(a->cpu_history.back(), a->cpu);
}

TEST(Collector, ActivityLogAndPerAgentHistories) {
  TempDir home;
  HomeEnv env(home.path());
  std::string cwd = real_path(home.path());
  Child agent = spawn_agent("goose", cwd);
  CollectorState state = make_state();

  Snapshot s1 = collect(state);
  ASSERT_NE(find_agent(s1, agent.pid()), nullptr);
  ASSERT_EQ(count_events(s1, ActivityKind::spawn, agent.pid()), 1u);
  auto spawn = std::find_if(s1.activity.begin(), s1.activity.end(), [&](const ActivityEvent& e) {
    return e.pid == static_cast<uint32_t>(agent.pid());
  });
  EXPECT_EQ(spawn->label, "goose");
  EXPECT_EQ(spawn->cwd, cwd);
  // The spawn event carries the snapshot's own time, along with the label and working directory.
  EXPECT_EQ(spawn->t, s1.now);
  EXPECT_EQ(s1.history.tokens_rate, (std::vector<double>{0.0}));
  // Per-agent histories gain one entry per pass, so their length equals the number of passes that
  // saw the agent.
  EXPECT_EQ(find_agent(s1, agent.pid())->cpu_history.size(), 1u);

  Snapshot s2 = collect(state);
  const AgentRecord* a = find_agent(s2, agent.pid());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->cpu_history.size(), 2u);
  EXPECT_EQ(a->tokens_history, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(count_events(s2, ActivityKind::spawn, agent.pid()), 1u);  // not repeated
  // All six machine-wide histories grow in step, one entry per pass.
  for (const auto* h : {&s2.history.total, &s2.history.active, &s2.history.busy,
                        &s2.history.cpu, &s2.history.mem, &s2.history.tokens_rate})
    EXPECT_EQ(h->size(), 2u);

  pid_t gone = agent.pid();
  // kill_now ends the process before the next pass, so /proc no longer lists it when collect runs.
  agent.kill_now();
  Snapshot s3 = collect(state);
  EXPECT_EQ(find_agent(s3, gone), nullptr);
  ASSERT_EQ(count_events(s3, ActivityKind::exit, gone), 1u);
  auto exit_event = std::find_if(s3.activity.begin(), s3.activity.end(), [&](const ActivityEvent& e) {
    return e.kind == ActivityKind::exit && e.pid == static_cast<uint32_t>(gone);
  });
  EXPECT_EQ(exit_event->label, "goose");
  // The exit event keeps the label the agent was seen with but carries no cwd.
  EXPECT_FALSE(exit_event->cwd);
  EXPECT_EQ(exit_event->t, s3.now);
  Snapshot s4 = collect(state);
  EXPECT_EQ(count_events(s4, ActivityKind::exit, gone), 1u);  // reported once
}

TEST(Collector, ProjectsAggregatesAndOrder) {
  TempDir home;
  HomeEnv env(home.path());
  // The project name is the temp directory's own name plus "-proj", unique to this run, so other
  // agents on the machine do not fall into the same project.
  std::string proj = real_path(home.path()) + "/" + last_component(home.path()) + "-proj";
  // other starts with proj's name but is a separate directory and so a separate project.
  std::string other = proj + "-other";
  write_file(proj + "/.aider.chat.history.md", "#### go\n");
  test::make_dirs(other);
  Child busy = spawn_agent("aider", proj);  // fresh history: busy
  // These two have no session here and show as idle, giving the split of 1 busy and 2 idle.
  Child idle1 = spawn_agent("goose", proj);
  Child idle2 = spawn_agent("cursor-agent", proj);
  Child elsewhere = spawn_agent("goose", other);

  CollectorState state = make_state();
  Snapshot snap = collect(state);
  for (const Child* c : {&busy, &idle1, &idle2, &elsewhere})
    ASSERT_NE(find_agent(snap, c->pid()), nullptr);

  const ProjectSummary* p = find_project(snap, last_component(proj));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->agents, 3u);
  EXPECT_EQ(p->cwd, proj);
  EXPECT_EQ(p->statuses, (std::map<std::string, uint32_t>{{"busy", 1}, {"idle", 2}}));
  const ProjectSummary* q = find_project(snap, last_component(other));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->agents, 1u);

  EXPECT_TRUE(std::is_sorted(snap.agents.begin(), snap.agents.end(), agent_order));
  EXPECT_TRUE(std::is_sorted(snap.projects.begin(), snap.projects.end(), project_order));

  // Totals are recomputed over whatever agents the machine runs besides ours.
  const Aggregates& g = snap.aggregates;
  // The expected totals are summed from the snapshot's own agent list, so the checks hold whatever
  // other agents are running.
  uint64_t in = 0, out = 0, rss = 0;
  uint32_t busy_count = 0;
  for (const AgentRecord& a : snap.agents) {
    in += a.tokens_input;
    out += a.tokens_output;
    rss += a.rss;
    // Agents still spawning are counted together with busy ones.
    if (a.status == AgentStatus::busy || a.status == AgentStatus::spawning) ++busy_count;
  }
  EXPECT_EQ(g.active, snap.agents.size());
  EXPECT_EQ(g.busy, busy_count);
  EXPECT_EQ(g.tokens_input, in);
  EXPECT_EQ(g.tokens_output, out);
  EXPECT_EQ(g.tokens_total, in + out);
  EXPECT_EQ(g.mem_bytes, rss);
  EXPECT_EQ(g.project_count, snap.projects.size());
  EXPECT_EQ(g.waiting, snap.sessions.waiting);
  EXPECT_EQ(snap.history.total.back(), static_cast<double>(snap.agents.size()));
  // The active history counts running agents plus sessions that are waiting.
  EXPECT_EQ(snap.history.active.back(),
            static_cast<double>(snap.agents.size() + snap.sessions.waiting));
  EXPECT_EQ(snap.history.busy.back(), static_cast<double>(busy_count));
  // Memory history is in MiB rounded to one decimal, so 52,428,800 bytes gives 50.0.
  EXPECT_EQ(snap.history.mem.back(), std::round(static_cast<double>(rss) / 1048576.0 * 10) / 10);
  // CPU history is the aggregate cpu, rounded to one decimal.
  EXPECT_EQ(snap.history.cpu.back(), std::round(g.cpu * 10) / 10);
}

TEST(CollectorSteps, ContextLimitGrowsToTheNextWindow) {
  struct Case {
    uint64_t limit, used, want;
  };
  // When used passes the limit, used is raised by 5 % and the smallest window at or above that is
  // taken: 210,000 becomes 220,500 and then 256,000, and 100,000 becomes 105,000 and then 128,000.
  // Past the largest window the raised figure itself (2,100,000) is returned, and the maximum
  // value stays the maximum.
  const Case cases[] = {
      {0, 0, 0},
      {0, 150'000, 200'000},  // 157,500
      {200'000, 210'000, 256'000},  // 220,500
      {200'000, 200'000, 200'000},  // not exceeded
      {0, 100'000, 128'000},
      {1'000'000, 1'900'000, 2'000'000},  // 1,995,000
      {0, 2'000'000, 2'100'000},  // above the last window: x itself
      {0, std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(grow_context_window(c.limit, c.used), c.want)
        << c.limit << " " << c.used;
}

TEST(CollectorSteps, ContextTrend) {
  using collector_steps::ContextSample;
  // Each sample pairs a time in milliseconds with context used. 30,000 tokens over 120,000 ms is
  // 15,000 a minute. From 130,000 up to 95 % of 200,000 (190,000) is 60,000 tokens, which is four
  // minutes or 240 seconds.
  std::deque<ContextSample> rising = {{0, 100'000}, {60'000, 115'000}, {120'000, 130'000}};
  auto f = collector_steps::context_figures(rising, 200'000);
  EXPECT_EQ(f.ctx_growth_per_min, 15'000u);
  EXPECT_EQ(f.time_to_compaction_secs, 240u);

  f = collector_steps::context_figures(rising, 0);  // no window known: growth only
  EXPECT_EQ(f.ctx_growth_per_min, 15'000u);
  EXPECT_FALSE(f.time_to_compaction_secs);

  // 95 % of 130,000 is 123,500, already below the 130,000 used, so the time left is 0.
  f = collector_steps::context_figures(rising, 130'000);  // already past 95 %
  EXPECT_EQ(f.time_to_compaction_secs, 0u);

  // Two samples are too few to give a trend.
  std::deque<ContextSample> two = {{0, 1}, {1000, 2}};
  EXPECT_FALSE(collector_steps::context_figures(two, 200'000).ctx_growth_per_min);

  // Context that drops on the last sample gives neither figure.
  std::deque<ContextSample> shrinking = {{0, 100'000}, {1000, 120'000}, {2000, 90'000}};
  f = collector_steps::context_figures(shrinking, 200'000);
  EXPECT_FALSE(f.ctx_growth_per_min);
  EXPECT_FALSE(f.time_to_compaction_secs);

  // All samples share one time, so there is no span to divide by and no growth.
  std::deque<ContextSample> same_time = {{5, 1}, {5, 2}, {5, 3}};
  EXPECT_FALSE(collector_steps::context_figures(same_time, 200'000).ctx_growth_per_min);
}

// Builds a minimal session with only the id, modification time, status and optional live pid set.
SessionSummary session(const std::string& id, uint64_t mtime, AgentStatus st,
                       std::optional<uint32_t> pid = std::nullopt) {
  SessionSummary s;
  s.id = id;
  s.mtime_ms = mtime;
  s.status = st;
  s.live_pid = pid;
  return s;
}

TEST(CollectorSteps, MergeKeepsEarliestTieAndRecounts) {
  // The blocks are merged in the order claude, codex, goose, fallback. When several blocks hold
  // the same pid, the earliest block's session wins.
  SessionsBlock claude, goose, fallback;
  claude.sessions = {session("c-old", 10, AgentStatus::completed),
                     session("c-live", 50, AgentStatus::busy, 7)};
  claude.by_pid[7] = claude.sessions[1];
  goose.sessions = {session("g", 50, AgentStatus::waiting), session("g-live", 30, AgentStatus::idle, 8)};
  // Pid 7 appears again in goose with a newer time and is still dropped in favour of claude's
  // c-live.
  goose.by_pid[7] = session("g-dup", 99, AgentStatus::idle, 7);
  goose.by_pid[8] = goose.sessions[1];
  // The fallback's pid 8 loses to goose. Its pid 9 has no rival and is kept, though it appears in
  // no session list.
  fallback.by_pid[8] = session("8", 0, AgentStatus::busy, 8);
  fallback.by_pid[9] = session("9", 0, AgentStatus::active, 9);
  // Forty tasks, t0 to t39, with times 0 to 39. The merge keeps the 30 newest, newest first, so
  // t39 down to t10.
  for (int i = 0; i < 40; ++i)
    claude.recent_tasks.push_back(RecentTask{"p", "p", std::string(1, 't').append(std::to_string(i)),
                                             static_cast<uint64_t>(i), AgentStatus::idle});

  // An unpriced session with a known model is priced in the list but not in by_pid.
  SessionSummary codex = session("x", 20, AgentStatus::idle, 10);
  codex.model = "gpt-4o";
  codex.tokens_input = 1'000'000;
  SessionsBlock codex_block;
  codex_block.sessions = {codex};
  codex_block.by_pid[10] = codex;

  PriceTable prices = build_builtin_table();
  SessionsBlock m = collector_steps::merge_blocks({claude, codex_block, goose, fallback}, prices);

  std::vector<std::string> order;
  for (const auto& s : m.sessions) order.push_back(s.id);
  // Newest first; equal times keep block order.
  EXPECT_EQ(order, (std::vector<std::string>{"c-live", "g", "g-live", "x", "c-old"}));
  EXPECT_EQ(m.by_pid.at(7).id, "c-live");
  EXPECT_EQ(m.by_pid.at(8).id, "g-live");
  EXPECT_EQ(m.by_pid.at(9).id, "9");
  // Status counts come from the merged list, not from by_pid: c-live is busy, x and g-live idle, g
  // waiting and c-old completed. The fallback's active "9" is not in the list.
  EXPECT_EQ(m.active, 3u);  // busy, idle, idle
  EXPECT_EQ(m.busy, 1u);
  EXPECT_EQ(m.waiting, 1u);
  EXPECT_EQ(m.completed, 1u);
  ASSERT_EQ(m.recent_tasks.size(), 30u);
  EXPECT_EQ(m.recent_tasks.front().task, "t39");
  EXPECT_EQ(m.recent_tasks.back().task, "t10");
  // Index 3 is x. 1,000,000 input tokens at gpt-4o's $2.50 per million give 2.5, while the by_pid
  // copy stays at 0.
  EXPECT_NEAR(m.sessions[3].cost_usd, 2.5, 1e-9);
  EXPECT_EQ(m.by_pid.at(10).cost_usd, 0.0);
}

// Receives snapshots for `window`, returning how many arrived.
size_t drain(Receiver<Snapshot>& rx, std::chrono::milliseconds window) {
  // Receives with whatever time is left until the window closes; a timeout just loops back to the
  // deadline check. Only successful receives are counted.
  size_t n = 0;
  auto until = std::chrono::steady_clock::now() + window;
  Snapshot s;
  for (;;) {
    auto left = until - std::chrono::steady_clock::now();
    if (left <= 0ms) return n;
    if (rx.recv_timeout(s, left) == RecvStatus::ok) ++n;
  }
}

TEST(CollectorThread, CommandsPauseRefreshResumeStop) {
  auto [snap_tx, snap_rx] = make_channel<Snapshot>();
  auto [cmd_tx, cmd_rx] = make_channel<CollectorCommand>();
  // A long interval: every snapshot after the first comes from a command.
  std::jthread t = start_collector_thread(make_state(), 60'000, std::move(snap_tx),
                                          std::move(cmd_rx));
  // A failed assertion must not leave the join waiting on a paused thread.
  struct StopOnExit {
    Sender<CollectorCommand>& tx;
    // Declared after t, so it is destroyed first and Stop is sent before the jthread's destructor
    // joins.
    ~StopOnExit() { tx.send(CollectorCommand::Stop); }
  } stop_on_exit{cmd_tx};
  Snapshot s;
  // With a 60-second interval, a snapshot within 10 s shows the first pass runs at start rather
  // than after a wait.
  ASSERT_EQ(snap_rx.recv_timeout(s, 10s), RecvStatus::ok);  // first pass at once

  char name[32] = {};
  // Linux thread names hold at most 15 characters plus a NUL, so the buffer fits any name, and
  // "korvo-collector" is exactly 15.
  pthread_getname_np(t.native_handle(), name, sizeof name);
  EXPECT_STREQ(name, "korvo-collector");

  cmd_tx.send(CollectorCommand::Pause);
  cmd_tx.send(CollectorCommand::RefreshNow);
  EXPECT_EQ(drain(snap_rx, 1500ms), 1u);  // exactly one, and still paused afterwards

  cmd_tx.send(CollectorCommand::Resume);
  // After Resume a snapshot arrives within 10 s even though the interval is 60 s.
  ASSERT_EQ(snap_rx.recv_timeout(s, 10s), RecvStatus::ok);
  cmd_tx.send(CollectorCommand::RefreshNow);
  ASSERT_EQ(snap_rx.recv_timeout(s, 10s), RecvStatus::ok);

  cmd_tx.send(CollectorCommand::Stop);
  t.join();
  // After the join the receiver reports disconnected rather than merely empty.
  EXPECT_EQ(snap_rx.try_recv(s), RecvStatus::disconnected);  // its sender died with it
}

TEST(CollectorThread, EveryPassGoesThroughTheHookBeforeItIsSent) {
  auto [snap_tx, snap_rx] = make_channel<Snapshot>();
  auto [cmd_tx, cmd_rx] = make_channel<CollectorCommand>();
  int passes = 0;  // touched only by the collector thread until the join
  // The hook edits each snapshot in place. Each note received shows it ran once per pass, in
  // order, before the snapshot was sent.
  std::jthread t = start_collector_thread(
      make_state(), 100, std::move(snap_tx), std::move(cmd_rx),
      [&passes](Snapshot& s) { s.note = "pass " + std::to_string(++passes); });
  Snapshot s;
  for (int i = 1; i <= 2; ++i) {
    ASSERT_EQ(snap_rx.recv_timeout(s, 10s), RecvStatus::ok);
    EXPECT_EQ(s.note, "pass " + std::to_string(i));
  }
  cmd_tx.send(CollectorCommand::Stop);
  t.join();
}

TEST(CollectorThread, ZeroIntervalStillHearsStop) {
  auto [snap_tx, snap_rx] = make_channel<Snapshot>();
  auto [cmd_tx, cmd_rx] = make_channel<CollectorCommand>();
  // With interval 0, passes run back to back, and Stop still has to be noticed between them.
  std::jthread t = start_collector_thread(make_state(), 0, std::move(snap_tx), std::move(cmd_rx));
  cmd_tx.send(CollectorCommand::Stop);
  // The thread drops its sender when it ends; leftover snapshots are drained first.
  RecvStatus got = RecvStatus::ok;
  Snapshot s;
  auto until = std::chrono::steady_clock::now() + 10s;
  // Each receive either takes a leftover snapshot or times out after 1 s. The loop ends on
  // disconnected or after 10 s in all.
  while (got != RecvStatus::disconnected && std::chrono::steady_clock::now() < until)
    got = snap_rx.recv_timeout(s, 1s);
  EXPECT_EQ(got, RecvStatus::disconnected);
  { auto gone = std::move(snap_rx); }  // a deaf thread still ends at its next send
  t.join();
}

TEST(CollectorThread, TimedPassesAndEnding) {
  {
    auto [snap_tx, snap_rx] = make_channel<Snapshot>();
    auto [cmd_tx, cmd_rx] = make_channel<CollectorCommand>();
    std::jthread t = start_collector_thread(make_state(), interval_ms(effective_interval(0.05)),
                                            std::move(snap_tx), std::move(cmd_rx));
    // Three or more snapshots in 1.5 s show that passes keep coming on the timer without any
    // command.
    EXPECT_GE(drain(snap_rx, 1500ms), 3u);
    // Dropping the command sender ends the thread.
    { auto gone = std::move(cmd_tx); }
    t.join();
  }
  {
    auto [snap_tx, snap_rx] = make_channel<Snapshot>();
    auto [cmd_tx, cmd_rx] = make_channel<CollectorCommand>();
    std::jthread t = start_collector_thread(make_state(), 100, std::move(snap_tx),
                                            std::move(cmd_rx));
    Snapshot s;
    // Waiting for one snapshot first makes sure the thread is running before its receiver is
    // dropped.
    ASSERT_EQ(snap_rx.recv_timeout(s, 10s), RecvStatus::ok);
    // A gone UI ends the thread at its next send.
    { auto gone = std::move(snap_rx); }
    t.join();
  }
}

}  // namespace
}  // namespace korvo
