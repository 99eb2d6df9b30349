// Codex rollout reader on rollouts shaped like the ones Codex writes, in a temporary home.
#include "sessions/codex_reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "sessions/session_home.hpp"
#include "util/format.hpp"

namespace korvo {
namespace {

using namespace test;

// Wraps a payload in the rollout envelope with a fixed timestamp and the given type, ending in a
// newline so that the helpers below can be concatenated into a JSONL file.
std::string line(const std::string& type, const std::string& payload) {
  return "{\"timestamp\":\"2026-12-13T00:10:00.123Z\",\"type\":\"" + type +
         "\",\"payload\":" + payload + "}\n";
}

// Builds the rollout's first line; its cwd is what ties a rollout to an agent's directory, and it
// is escaped with json_string so paths carrying control bytes still form valid JSON.
std::string session_meta(const std::string& cwd) {
  return line("session_meta",
              "{\"id\":\"0199b3c2-6f1e-7a40-9b1d-2c3e4f5a6b7c\",\"timestamp\":"
              "\"2026-12-13T00:00:00.000Z\",\"cwd\":" +
                  json_string(cwd) +
                  ",\"originator\":\"codex_cli_rs\",\"cli_version\":\"0.46.0\","
                  "\"instructions\":null,\"git\":{\"branch\":\"main\"}}");
}

// The cwd here differs from the session_meta one, and the tests expect the project to follow
// session_meta, so only the model matters in this line.
std::string turn_context(const std::string& model) {
  return line("turn_context",
              "{\"cwd\":\"/elsewhere\",\"approval_policy\":\"on-request\",\"sandbox_policy\":"
              "{\"mode\":\"workspace-write\"},\"model\":\"" +
                  model + "\",\"effort\":\"medium\",\"summary\":\"auto\"}");
}

// User text goes in an input_text part and every other role in an output_text part; both are read
// as the session's last task.
std::string message(const std::string& role, const std::string& text) {
  const char* part = role == "user" ? "input_text" : "output_text";
  return line("response_item", "{\"type\":\"message\",\"role\":\"" + role +
                                   "\",\"content\":[{\"type\":\"" + part +
                                   "\",\"text\":" + json_string(text) + "}]}");
}

// The arguments are embedded as a JSON string inside the JSON line, so the reader has to decode
// them before showing them as activity.
std::string function_call(const std::string& id, const std::string& name,
                          const std::string& arguments) {
  return line("response_item", "{\"type\":\"function_call\",\"name\":\"" + name +
                                   "\",\"arguments\":" + json_string(arguments) +
                                   ",\"call_id\":\"" + id + "\"}");
}

// An output with the same call_id answers the call; a call left without one keeps the session busy
// or spawning.
std::string function_output(const std::string& id, const std::string& output) {
  return line("response_item", "{\"type\":\"function_call_output\",\"call_id\":\"" + id +
                                   "\",\"output\":" + json_string(output) + "}");
}

// total_token_usage carries running totals that replace earlier counts rather than adding to them,
// and last_token_usage's input becomes context_used; total_tokens is input plus output, for
// example 5000 + 300 = 5300.
std::string token_count(uint64_t input, uint64_t cached, uint64_t output, uint64_t last_input) {
  auto usage = [](uint64_t i, uint64_t c, uint64_t o) {
    return "{\"input_tokens\":" + std::to_string(i) + ",\"cached_input_tokens\":" +
           std::to_string(c) + ",\"output_tokens\":" + std::to_string(o) +
           ",\"reasoning_output_tokens\":0,\"total_tokens\":" + std::to_string(i + o) + "}";
  };
  // The output of last_token_usage is fixed at 10 because no test reads it.
  return line("event_msg", "{\"type\":\"token_count\",\"info\":{\"total_token_usage\":" +
                               usage(input, cached, output) +
                               ",\"last_token_usage\":" + usage(last_input, 0, 10) +
                               ",\"model_context_window\":272000},\"rate_limits\":null}");
}

// The path is relative to the home, and the file name without ".jsonl" becomes the session id.
std::string rollout_path(const std::string& name) {
  return ".codex/sessions/2026/12/13/rollout-2026-12-13T00-00-00-" + name + ".jsonl";
}

// Three rollouts in one directory, 10 seconds, 2 minutes and 10 minutes old; rollout a also ends
// with a cut line and a non-object line, which must be passed over without losing what came
// before.
TEST(CodexReader, TiesNewestRolloutsToYoungestAgentsAndReadsTheirTails) {
  SessionHome home;
  uint64_t now = test::now_ms();
  const std::string app = "/home/me/app";
  home.file(rollout_path("a"),
            session_meta(app) + turn_context("gpt-5-codex") +
                message("user", "fix   the\n failing test") + token_count(900, 100, 50, 900) +
                function_call("call_1", "shell", "{\"command\":[\"bash\",\"-lc\",\"cargo   test\"]}") +
                function_output("call_1", "Exit code: 0\nOutput:\nok") +
                message("assistant", "All tests pass now.") + token_count(5000, 4000, 300, 1200) +
                "{\"truncated\n" + "[1,2,3]\n",
            now, 10 * kSec);
  home.file(rollout_path("b"),
            session_meta(app) + message("user", "rename the module") +
                function_call("call_9", "shell", "{\"command\":[\"git\",\"mv\"]}"),
            now, 2 * kMin);
  home.file(rollout_path("c"),
            session_meta(app) + message("user", "done yet?") + line("event_msg", "{\"type\":\"session_end\"}"),
            now, 10 * kMin);

  // Agent 102 ends up on the newest rollout and 101 on the next; 103 (cwd with a trailing slash)
  // and the claude agent 104 are tied to none.
  std::vector<AgentView> agents = {agent("codex", app, 7200, 101), agent("openai-codex", app, 600, 102),
                                   agent("codex", app + "/", 5, 103), agent("claude", app, 1, 104)};
  SessionsBlock b = read_codex_sessions(agents, now);
  ASSERT_EQ(b.sessions.size(), 3u);
  // Sessions are ordered by age, so the 10-second rollout comes first.
  EXPECT_EQ(b.sessions[0].id, "rollout-2026-12-13T00-00-00-a");  // newest first

  const SessionSummary& a = b.sessions[0];
  EXPECT_EQ(a.live_pid, 102u);
  EXPECT_TRUE(a.is_most_recent);
  // Ten seconds of age alone gives busy, as the status table below also shows.
  EXPECT_EQ(a.status, AgentStatus::busy);
  EXPECT_EQ(a.project, app);
  EXPECT_EQ(a.project_short, "app");
  EXPECT_EQ(a.file, home.sub(rollout_path("a")));
  EXPECT_EQ(a.model, "gpt-5-codex");
  // The second token_count replaces the first: 5000, not 900 + 5000.
  EXPECT_EQ(a.tokens_input, 5000u);
  EXPECT_EQ(a.tokens_cache_read, 4000u);
  EXPECT_EQ(a.tokens_output, 300u);
  EXPECT_EQ(a.tokens_total, 5300u);
  // These rollouts never report cache writes, so this stays 0.
  EXPECT_EQ(a.tokens_cache_write, 0u);
  // Taken from last_token_usage of the final count (1200), not from the running input total.
  EXPECT_EQ(a.context_used, 1200u);
  // Stays 0 even though session_meta and every line carry a timestamp.
  EXPECT_EQ(a.session_started_ms, 0u);
  EXPECT_EQ(a.last_task, "All tests pass now.");
  EXPECT_EQ(a.last_tool, "shell");
  // call_1 has its output, so no tool is pending.
  EXPECT_EQ(a.current_tool, std::nullopt);
  EXPECT_EQ(a.stop_reason, std::nullopt);
  // Runs of whitespace and newlines are collapsed to single spaces in prompts, call arguments and
  // outputs alike; the cut line and the array line add nothing.
  EXPECT_EQ(a.recent_activity,
            (std::vector<std::string>{"› fix the failing test",
                                      "→ shell: {\"command\":[\"bash\",\"-lc\",\"cargo test\"]}",
                                      "← Exit code: 0 Output: ok", "› All tests pass now."}));

  const SessionSummary& second = b.sessions[1];
  // Rollout b is 2 minutes old, which alone would give active (see the table below), but its
  // unanswered call_9 raises it to busy.
  EXPECT_EQ(second.live_pid, 101u);
  EXPECT_FALSE(second.is_most_recent);
  EXPECT_EQ(second.status, AgentStatus::busy) << "a call without output keeps it busy";
  EXPECT_EQ(second.current_tool, "shell");
  EXPECT_EQ(second.last_task, "rename the module");

  // A session_end event marks the session completed and becomes its stop reason; no agent is left
  // for it.
  const SessionSummary& third = b.sessions[2];
  EXPECT_EQ(third.live_pid, std::nullopt);
  EXPECT_EQ(third.status, AgentStatus::completed);
  EXPECT_EQ(third.stop_reason, "session_end");

  // Only tied sessions appear in by_pid.
  ASSERT_EQ(b.by_pid.size(), 2u);
  EXPECT_EQ(b.by_pid.at(102).id, a.id);
  EXPECT_EQ(b.by_pid.count(103), 0u);
  EXPECT_EQ(b.recent_tasks.size(), 3u);
  EXPECT_EQ(b.recent_tasks[0].task, "All tests pass now.");
  // These totals come to five over three sessions, so the counters overlap instead of splitting
  // the sessions by status.
  EXPECT_EQ(b.busy, 2u);
  EXPECT_EQ(b.active, 2u);
  EXPECT_EQ(b.completed, 1u);
}

// Status of a tied session as a function of file age and of what is still in flight at the tail.
TEST(CodexReader, TiedStatusFollowsAgeAndInFlightWork) {
  struct Case {
    uint64_t age;
    std::string tail;
    AgentStatus want;
  };
  // A pending Task call turns an idle-aged session into spawning; once answered it falls back to
  // idle.
  const Case cases[] = {
      {10 * kSec, "", AgentStatus::busy},
      {2 * kMin, "", AgentStatus::active},
      {10 * kMin, "", AgentStatus::idle},
      {10 * kMin, function_call("t1", "Task", "{\"description\":\"scan\"}"), AgentStatus::spawning},
      {10 * kMin, function_call("t1", "Task", "{}") + function_output("t1", "done"),
       AgentStatus::idle},
  };
  for (const Case& c : cases) {
    // Each case uses its own home so that rollouts and cached reads from earlier cases cannot
    // affect it.
    SessionHome home;
    uint64_t now = test::now_ms();
    home.file(rollout_path("x"), session_meta("/w") + c.tail, now, c.age);
    SessionsBlock b = read_codex_sessions({agent("codex", "/w", 1, 7)}, now);
    ASSERT_EQ(b.sessions.size(), 1u);
    EXPECT_EQ(b.sessions[0].status, c.want) << "age " << c.age << " tail " << c.tail;
  }
}

// A rollout whose first line has no directory yet is shown as "?" and is read again only after its
// size changes.
TEST(CodexReader, RolloutWithoutDirectoryIsListedAsUnknownAndReReadOnlyWhenGrown) {
  SessionHome home;
  uint64_t now = test::now_ms();
  // A first line still being written (no newline yet) names no directory.
  std::string meta = session_meta("/w");
  // Dropping the last three characters removes the newline and the closing braces, so the first
  // line is incomplete JSON.
  std::string partial = meta.substr(0, meta.size() - 3);
  std::string p = home.file(rollout_path("u"), partial, now, kMin);
  // A 25-hour-old rollout without a cwd; the assertion below expects it to be left out.
  home.file(rollout_path("old"), line("session_meta", "{\"id\":\"x\"}"), now, 25 * kHour);

  auto read = [&] { return read_codex_sessions({agent("codex", "/w", 1, 7)}, now); };
  SessionsBlock b = read();
  // The count is 1 because the old unknown rollout is dropped.
  ASSERT_EQ(b.sessions.size(), 1u) << "an old unknown rollout is dropped even while Codex runs";
  const SessionSummary* u = find_session(b, "rollout-2026-12-13T00-00-00-u");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->project, "?");
  EXPECT_EQ(u->project_short, "?");
  // An untied rollout with no pending work is waiting.
  EXPECT_EQ(u->status, AgentStatus::waiting);
  EXPECT_EQ(u->live_pid, std::nullopt);
  EXPECT_TRUE(u->recent_activity.empty());
  EXPECT_EQ(u->last_task, std::nullopt);
  EXPECT_TRUE(b.recent_tasks.empty());

  // Same size, new content: the cached verdict stands.
  test::write_file(p, std::string(partial.size() - 1, ' ') + "\n");
  // Restoring the mtime leaves both size and mtime as they were, so the reader has nothing that
  // tells it the content changed.
  test::set_mtime_ms(p, now - kMin);
  // The file is now all spaces, yet the "?" remains, which shows the head was not read again.
  EXPECT_EQ(find_session(read(), "rollout-2026-12-13T00-00-00-u")->project, "?");

  // Grown: the head is read again, and the directory now ties the rollout.
  test::write_file(p, meta + message("user", "again"));
  // The mtime is reset again, so only the larger size separates this from the earlier state.
  test::set_mtime_ms(p, now - kMin);
  b = read();
  u = find_session(b, "rollout-2026-12-13T00-00-00-u");
  EXPECT_EQ(u->project, "/w");
  // With the cwd now readable, the rollout ties to the /w agent.
  EXPECT_EQ(u->live_pid, 7u);
  EXPECT_EQ(u->last_task, "again");
}

// The first line is over 30 KB and the filler of about 300 KB pushes turn_context and token_count
// out of the 256 KiB tail, yet their values must still be found.
TEST(CodexReader, LongFirstLineAndModelAndTotalsFromBeforeTheTail) {
  SessionHome home;
  uint64_t now = test::now_ms();
  // Real first lines carry the base instructions ahead of nothing else of use.
  std::string meta = line("session_meta", "{\"id\":\"r\",\"instructions\":" +
                                              json_string(std::string(30000, 'i')) +
                                              ",\"cwd\":\"/w/long\",\"cli_version\":\"0.46.0\"}");
  // Each filler line is a function output of 1000 bytes, repeated until 300,000 bytes are written.
  std::string filler;
  while (filler.size() < 300'000) filler += function_output("c", std::string(1000, 'o'));
  std::string p = home.file(rollout_path("long"),
                            meta + turn_context("gpt-5-codex") + token_count(900, 100, 50, 900) +
                                message("user", "start") + filler,
                            now, 5000);
  // Resets the mtime before every read so the rollout stays 5 seconds old; by_pid.at throws if the
  // agent is not tied.
  auto read = [&] {
    test::set_mtime_ms(p, now - 5000);
    return read_codex_sessions({agent("codex", "/w/long", 1, 9)}, now).by_pid.at(9);
  };
  // Every value below comes from lines that lie before the tail.
  SessionSummary s = read();
  EXPECT_EQ(s.project, "/w/long");
  EXPECT_EQ(s.model, "gpt-5-codex");
  EXPECT_EQ(s.tokens_input, 900u);
  EXPECT_EQ(s.tokens_cache_read, 100u);
  EXPECT_EQ(s.tokens_output, 50u);
  EXPECT_EQ(s.context_used, 900u);

  // A new turn names another model, then scrolls out of the tail: the lines written since
  // the last look are searched.
  test::append_file(p, turn_context("gpt-5") + token_count(2000, 1000, 80, 1500) + filler);
  // The new turn_context and count were appended after the previous end of file but now lie before
  // the tail, so they are found only through the lines written since the last read.
  s = read();
  EXPECT_EQ(s.model, "gpt-5");
  EXPECT_EQ(s.tokens_input, 2000u);
  EXPECT_EQ(s.context_used, 1500u);

  // The remembered values hold while nothing newer is written, even once the lines that
  // named them are cut away by an in-place rewrite of the same length... (a shorter file
  // forgets them).
  test::write_file(p, meta + filler);
  // The rewrite is shorter than the file it replaces, so the remembered model and counts are
  // forgotten.
  s = read();
  EXPECT_EQ(s.model, std::nullopt);
  EXPECT_EQ(s.tokens_input, 0u);
}

// CODEX_HOME moves the live sessions directory elsewhere, while archived rollouts are read from
// both homes.
TEST(CodexReader, CodexHomeAndArchivedRolloutsWhichAreListedButNeverTied) {
  SessionHome home;
  uint64_t now = test::now_ms();
  TempDir elsewhere;
  // The third argument overwrites any value already set.
  setenv("CODEX_HOME", elsewhere.path().c_str(), 1);
  const std::string body = session_meta("/w/a") + message("user", "hi");
  write_file(elsewhere.sub("sessions/2026/12/13/rollout-live.jsonl"), body);
  set_mtime_ms(elsewhere.sub("sessions/2026/12/13/rollout-live.jsonl"), now - 2 * kMin);
  // Archived after the live one was started: newer, yet the agent stays with its own.
  home.file(".codex/archived_sessions/rollout-archived.jsonl", body + line("event_msg",
            "{\"type\":\"session_end\"}"), now, kMin);
  // Thirty hours old, this archived rollout is not listed, as the session count of two shows.
  write_file(elsewhere.sub("archived_sessions/rollout-ancient.jsonl"), body);
  set_mtime_ms(elsewhere.sub("archived_sessions/rollout-ancient.jsonl"), now - 30 * kHour);

  // The archived rollout in the default home is one minute old, newer than the live one, and has
  // ended.
  SessionsBlock b = read_codex_sessions({agent("codex", "/w/a", 5, 11)}, now);
  ASSERT_EQ(b.sessions.size(), 2u);
  const SessionSummary* live = find_session(b, "rollout-live");
  const SessionSummary* archived = find_session(b, "rollout-archived");
  ASSERT_TRUE(live && archived);
  // The agent is tied to the live rollout even though the archived one is newer.
  EXPECT_EQ(live->live_pid, 11u);
  EXPECT_TRUE(live->is_most_recent);
  EXPECT_EQ(archived->live_pid, std::nullopt);
  EXPECT_FALSE(archived->is_most_recent);
  EXPECT_EQ(archived->status, AgentStatus::completed);
  EXPECT_EQ(b.by_pid.at(11).id, "rollout-live");
}

// A 72-hour-old rollout is listed as stale only while some codex-named agent runs, wherever that
// agent works.
TEST(CodexReader, OldRolloutsAreStaleWhileCodexRunsAndHiddenOtherwise) {
  SessionHome home;
  uint64_t now = test::now_ms();
  home.file(rollout_path("old"), session_meta("/old") + token_count(10, 0, 5, 10), now, 72 * kHour);

  // The agent works in another directory, so nothing is tied; the listing itself depends only on a
  // codex-named agent running.
  SessionsBlock with_agent = read_codex_sessions({agent("codex", "/elsewhere", 1, 7)}, now);
  ASSERT_EQ(with_agent.sessions.size(), 1u);
  EXPECT_EQ(with_agent.sessions[0].status, AgentStatus::stale);
  // Stale rollouts are listed from their head alone, so the token count in them is never read.
  EXPECT_EQ(with_agent.sessions[0].tokens_total, 0u) << "no tail is read";
  EXPECT_TRUE(with_agent.recent_tasks.empty());

  // Only a claude agent is running, so the old rollout is hidden.
  EXPECT_TRUE(read_codex_sessions({agent("claude", "/old", 1, 7)}, now).sessions.empty());
}

// A token count carrying the plan's windows, written at `ts`.
std::string limits_count(const std::string& ts, const std::string& rate_limits) {
  // A token_count event with info null: only rate_limits is of use, and ts becomes the observation
  // time.
  return "{\"timestamp\":\"" + ts + R"(","type":"event_msg","payload":{"type":"token_count","info":null,"rate_limits":)" +
         rate_limits + "}}\n";
}

// Plan windows come from rate_limits; reset times are given either as absolute seconds or as
// seconds counted from the line's timestamp.
TEST(CodexReader, PlanWindowsComeFromTheNewestTokenCountOfTheLastWeek) {
  const uint64_t now = test::now_ms();
  // Three hours ahead of now and one minute behind it, both in seconds.
  const uint64_t future_s = now / 1000 + 3 * 3600, past_s = now / 1000 - 60;
  const std::string recent_ts = "2026-12-13T00:10:00.000Z";  // resets_in_seconds count from here
  // The same instant as recent_ts, in milliseconds; the test expects it as observed_ms.
  const uint64_t recent_ms = 1797120600000;
  // std::to_string on the double writes values such as 7.000000, so used_percent is always written
  // with a fraction.
  auto window = [](double used, int minutes, const std::string& reset) {
    return R"({"used_percent":)" + std::to_string(used) + R"(,"window_minutes":)" + std::to_string(minutes) + "," + reset + "}";
  };
  auto both = [&](const std::string& primary, const std::string& secondary) {
    return R"({"primary":)" + primary + R"(,"secondary":)" + secondary + "}";
  };
  struct Case {
    const char* name;
    std::string rate_limits;
    std::optional<PlanWindow> primary, secondary;
  };
  // For resets_in_seconds the reset is the line's timestamp plus the seconds: recent_ms + 600000 ×
  // 1000 for the secondary window; a passed resets_at keeps the window but reports 0 used.
  const Case cases[] = {
      {"reset times", both(window(7, 300, "\"resets_at\":" + std::to_string(future_s)),
                           window(11, 10080, "\"resets_at\":" + std::to_string(future_s + 86400))),
       PlanWindow{7, 300, future_s * 1000}, PlanWindow{11, 10080, (future_s + 86400) * 1000}},
      {"seconds to reset (older versions)",
       both(window(37, 300, "\"resets_in_seconds\":" + std::to_string(now / 1000 + 3600 - recent_ms / 1000)),
            window(12.5, 10080, "\"resets_in_seconds\":600000")),
       PlanWindow{37, 300, now / 1000 * 1000 + 3'600'000}, PlanWindow{12.5, 10080, recent_ms + 600'000'000}},
      {"a passed reset counts as empty",
       both(window(93, 300, "\"resets_at\":" + std::to_string(past_s)), "null"),
       PlanWindow{0, 300, past_s * 1000}, std::nullopt},
      {"no windows", "null", std::nullopt, std::nullopt},
  };
  // Each case uses a fresh home with a one-minute-old rollout and no agents, so the plan does not
  // depend on any agent being tied.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHome home;
    home.file(rollout_path("a"), session_meta("/w/a") + limits_count(recent_ts, c.rate_limits) + message("user", "go"),
              now, kMin);
    const std::optional<CodexPlan> plan = read_codex_sessions({}, now).plan.codex;
    // With neither window present, no plan is reported at all.
    if (!c.primary && !c.secondary) {
      EXPECT_EQ(plan, std::nullopt);
      continue;
    }
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->primary, c.primary);
    EXPECT_EQ(plan->secondary, c.secondary);
    // observed_ms is the timestamp of the token_count line, not the file's mtime.
    EXPECT_EQ(plan->observed_ms, recent_ms);
  }

  // Across rollouts: the newest count of the last seven days, from a rollout too old to be
  // listed as a session as well; none beyond the week.
  SessionHome home;
  const std::string week = "\"resets_at\":" + std::to_string(future_s);
  // Three days old and with no agents running, this rollout is not listed as a session, yet its
  // count is within the week and is used.
  home.file(rollout_path("old"), session_meta("/w/old") + limits_count("2026-12-10T09:00:00.000Z", both(window(50, 300, week), "null")),
            now, 3 * 24 * kHour);
  // Eight days old, beyond the week: its 99 percent must never show.
  home.file(rollout_path("ancient"), session_meta("/w/x") + limits_count("2026-12-01T09:00:00.000Z", both(window(99, 300, week), "null")),
            now, 8 * 24 * kHour);
  SessionsBlock b = read_codex_sessions({}, now);
  EXPECT_TRUE(b.sessions.empty());
  ASSERT_TRUE(b.plan.codex);
  // The 50 percent comes from the three-day-old rollout, not the eight-day-old one.
  EXPECT_EQ(b.plan.codex->primary->used_percent, 50);
  // A newer count in a newer rollout takes over.
  home.file(rollout_path("new"), session_meta("/w/new") + limits_count("2026-12-13T00:20:00.000Z", both(window(4, 300, week), "null")),
            now, kMin);
  // Snapshot of the file-open counter, to check how much the next two reads open.
  const uint64_t opened = files_opened();
  b = read_codex_sessions({}, now);
  ASSERT_TRUE(b.plan.codex);
  EXPECT_EQ(b.plan.codex->primary->used_percent, 4);
  EXPECT_EQ(read_codex_sessions({}, now).plan, b.plan);
  // Two reads open at most three files, so the unchanged older rollouts are not opened again.
  EXPECT_LE(files_opened() - opened, 3u) << "the older rollouts are not read again";
}

// Usage objects from response lines add up across lines, unlike token_count totals; the model
// comes from either response.model or a top-level model, and the later line wins.
TEST(CodexReader, UsageObjectsAddUpAndModelsComeFromResponses) {
  SessionHome home;
  uint64_t now = test::now_ms();
  // The second usage has input_tokens -1 and prompt_tokens 7; the expected 107 = 100 + 7 shows the
  // negative value is passed over for prompt_tokens.
  std::string lines =
      session_meta("/w") +
      "{\"type\":\"response\",\"response\":{\"model\":\"o3\",\"usage\":{\"input_tokens\":100,"
      "\"output_tokens\":20,\"input_tokens_details\":{\"cached_tokens\":60}}}}\n"
      "{\"type\":\"response\",\"model\":\"gpt-4.1\",\"usage\":{\"prompt_tokens\":7,"
      "\"completion_tokens\":3,\"input_tokens\":-1}}\n"
      "{\"payload\":{\"type\":\"function_call\",\"id\":\"c2\",\"input\":{\"file_path\":\"a.rs\"}}}\n"
      "{\"payload\":{\"type\":\"tool_result\",\"tool_use_id\":\"c2\",\"content\":[{\"text\":\"\"}]}}\n";
  home.file(rollout_path("u"), lines, now, kMin);
  SessionsBlock b = read_codex_sessions({}, now);
  ASSERT_EQ(b.sessions.size(), 1u);
  const SessionSummary& s = b.sessions[0];
  EXPECT_EQ(s.tokens_input, 107u);
  EXPECT_EQ(s.tokens_output, 23u);
  EXPECT_EQ(s.tokens_cache_read, 60u);
  // Only the latest usage line's input counts as context: 7.
  EXPECT_EQ(s.context_used, 7u);
  EXPECT_EQ(s.model, "gpt-4.1");
  // A call with no name shows as "tool" with the file_path as its detail; the result answers it by
  // tool_use_id, and its empty text shows as "(ok)".
  EXPECT_EQ(s.recent_activity, (std::vector<std::string>{"→ tool: a.rs", "← (ok)"}));
  EXPECT_EQ(s.status, AgentStatus::waiting);
}

TEST(CodexReader, CutEmojiKeepsTheLine) {
  SessionHome home;
  uint64_t now = test::now_ms();
  std::string cut = message("assistant", "Done X");
  // Leaves a lone high-surrogate escape where the emoji's second half would be.
  cut.replace(cut.find("X"), 1, "\\ud83d");
  home.file(rollout_path("e"), session_meta("/w") + cut + token_count(2000, 0, 150, 2000), now, kMin);
  SessionsBlock b = read_codex_sessions({}, now);
  ASSERT_EQ(b.sessions.size(), 1u);
  EXPECT_EQ(b.sessions[0].last_task, "Done \xEF\xBF\xBD");
  // The token line after the bad message is still read: 2000 + 150.
  EXPECT_EQ(b.sessions[0].tokens_total, 2150u);
}

// Only the last 256 KiB of a rollout are read; any line cut by the start of that window is
// skipped.
TEST(CodexReader, ReadsOnlyTheTailOfLongRollouts) {
  SessionHome home;
  uint64_t now = test::now_ms();
  // Only the last 256 KiB count: the finished flag and the task before them are not seen,
  // and the line cut by the window start is skipped.
  std::string head = session_meta("/w") + message("user", "early task");
  // At 300 KiB this line is longer than the window, so the window begins inside it.
  std::string straddle =
      "{\"type\":\"stop\",\"note\":\"" + std::string(300 * 1024, 'y') + "\"}\n";
  std::string tail = message("assistant", "late answer");
  home.file(rollout_path("big"), head + straddle + tail, now, kMin);
  SessionsBlock b = read_codex_sessions({}, now);
  ASSERT_EQ(b.sessions.size(), 1u);
  EXPECT_EQ(b.sessions[0].last_task, "late answer");
  EXPECT_EQ(b.sessions[0].recent_activity, (std::vector<std::string>{"› late answer"}));
  EXPECT_EQ(b.sessions[0].status, AgentStatus::waiting);
  // The stop line is outside the window, so no stop reason is seen.
  EXPECT_EQ(b.sessions[0].stop_reason, std::nullopt);
}

// The walk goes down at most four directory levels, takes only .jsonl files, skips symlinked
// directories and reports a file reached through two homes once.
TEST(CodexReader, WalksFourLevelsWithoutLinksAndListsEachFileOnce) {
  SessionHome home;
  test::TempDir other;
  uint64_t now = test::now_ms();
  home.file(".codex/sessions/a/b/c/d/deep.jsonl", session_meta("/w"), now, kMin);
  // Five levels down, one level too deep to be listed.
  home.file(".codex/sessions/a/b/c/d/e/too-deep.jsonl", session_meta("/w"), now, kMin);
  // Not a .jsonl file, so it is ignored.
  home.file(".codex/sessions/notes.json", session_meta("/w"), now, kMin);
  test::write_file(other.sub("linked/x.jsonl"), session_meta("/w"));
  // Leads into a directory outside the home; the rollout in it must not be listed.
  ASSERT_EQ(symlink(other.sub("linked").c_str(), home.sub(".codex/sessions/link").c_str()), 0);
  // A second home whose .codex is the first home's: the same rollout is met twice.
  ASSERT_EQ(symlink(home.sub(".codex").c_str(), other.sub(".codex").c_str()), 0);
  // The extra home's .codex is a link to the first home's, so the deep rollout is met twice.
  setenv("KORVO_EXTRA_HOMES", other.path().c_str(), 1);

  SessionsBlock b = read_codex_sessions({}, now);
  ASSERT_EQ(b.sessions.size(), 1u);
  EXPECT_EQ(b.sessions[0].id, "deep");
  // The path is reported under the first home.
  EXPECT_EQ(b.sessions[0].file, home.sub(".codex/sessions/a/b/c/d/deep.jsonl"));
}

// Eleven prompts, one call and two identical replies give fourteen entries; the repeated reply is
// dropped, leaving thirteen, and the cap of twelve then removes m1.
TEST(CodexReader, ActivityIsCollapsedCutToCharactersDedupedAndCappedAtTwelve) {
  SessionHome home;
  uint64_t now = test::now_ms();
  std::string lines = session_meta("/w");
  for (int i = 1; i <= 11; ++i) lines += message("user", "m" + std::to_string(i));
  std::string accents;
  for (int i = 0; i < 50; ++i) accents += "\u00e9";  // two bytes each
  // The run of space, newline and tab becomes one space, and the detail is cut to 120 characters:
  // 50 é, one space and 69 x, even though the é take 100 bytes.
  lines += function_call("c1", "shell", accents + " \n\t " + std::string(100, 'x'));
  lines += message("assistant", "same") + message("assistant", "same");
  home.file(rollout_path("act"), lines, now, kMin);

  SessionsBlock b = read_codex_sessions({}, now);
  ASSERT_EQ(b.sessions.size(), 1u);
  const std::vector<std::string>& act = b.sessions[0].recent_activity;
  ASSERT_EQ(act.size(), 12u);
  EXPECT_EQ(act.front(), "› m2");
  EXPECT_EQ(act[10], "→ shell: " + accents + " " + std::string(69, 'x')) << "120 characters";
  EXPECT_EQ(act.back(), "› same");
}

// Twenty-five rollouts 1 to 25 minutes old; recent_tasks keeps the twenty newest, youngest first.
TEST(CodexReader, KeepsTheTwentyNewestRecentTasks) {
  SessionHome home;
  uint64_t now = test::now_ms();
  for (int i = 0; i < 25; ++i)
    home.file(rollout_path("r" + std::to_string(i)),
              session_meta("/w") + message("user", "  task \n " + std::to_string(i)), now,
              (i + 1) * kMin);
  SessionsBlock b = read_codex_sessions({}, now);
  EXPECT_EQ(b.sessions.size(), 25u);
  ASSERT_EQ(b.recent_tasks.size(), 20u);
  // The prompt "  task \n 0" is collapsed to single spaces and trimmed.
  EXPECT_EQ(b.recent_tasks.front().task, "task 0");
  EXPECT_EQ(b.recent_tasks.back().task, "task 19");
  EXPECT_EQ(b.recent_tasks.front().project_short, "w");
}

// Escape sequences and control bytes are stripped after whitespace shaping: the tab has already
// become a space, then the ESC sequences and BEL are removed, and the invalid-bytes line is
// skipped.
TEST(CodexReader, HostileTextIsCleanedAfterShaping) {
  SessionHome home;
  uint64_t now = test::now_ms();
  home.file(rollout_path("esc"),
            session_meta("/w/\x1b[31mred") + message("user", "hi\t\x1b[1mthere\x07") +
                std::string("\xff\xfe garbage line\n"),
            now, kMin);
  SessionsBlock b = read_codex_sessions({}, now);
  ASSERT_EQ(b.sessions.size(), 1u);
  // The whole CSI sequence is removed from the project path, not just the ESC byte.
  EXPECT_EQ(b.sessions[0].project, "/w/red");
  EXPECT_EQ(b.sessions[0].last_task, "hi there");
}

}  // namespace
}  // namespace korvo
