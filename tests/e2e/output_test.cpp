// End-to-end checks of the non-interactive outputs: the real binary, a temporary home with
// Claude, Codex, Goose, Gemini and Aider transcripts, and real processes posing as agents in
// the directories those transcripts name.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/prom_text.hpp"
#include "e2e/json_reader.hpp"
#include "support/test_support.hpp"

namespace korvo::test {
namespace {

// Runs the real binary against one shared World: a temp home holding transcripts for several agent
// kinds, and seven sleeper processes started in directories that all contain the world's tag. The
// World is built once per suite and deleted afterwards. Each test runs korvo through World::once
// or World::korvo, which restamp transcript mtimes and pin the environment before every run. It
// then checks the result: table_rows and row_for slice the `--once` table, the JSON reader checks
// key order and values, and PromReader reads metrics files. lines_of splits output on newlines,
// dropping them.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Resolves symlinks so the home path matches the canonical cwd paths the binary reports; if
// realpath fails, the input is returned unchanged.
std::string real(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

// ---- the fixture: one home, six fake agents, one transcript each (the cursor agent has none) ----

struct World {
  // Owns the temp directory, so every transcript and agent directory goes away with the World.
  TempDir tmp;
  std::string home;
  std::string tag;  // unique text in every agent's cwd, used as --filter
  std::string claude_project;  // the busy Claude session's project directory name
  std::string claude_cwd, idle_cwd, codex_cwd, goose_cwd, gemini_cwd, aider_cwd, cursor_cwd;
  std::vector<std::string> fresh_files;  // kept "just written" before every run
  std::string idle_transcript;
  std::vector<Child> agents;
  // Sleeper pids; tests find each agent's table row or JSON entry by these.
  pid_t claude = 0, idle = 0, codex = 0, goose = 0, gemini = 0, aider = 0, cursor = 0;

  World() {
    home = real(tmp.path());
    // The last component of the resolved temp path appears in every cwd under home/work, which
    // makes it a filter matching only this world's agents.
    tag = home.substr(home.rfind('/') + 1);
    auto dir = [&](const std::string& name) {
      std::string d = home + "/work/" + name;
      make_dirs(d);
      return d;
    };
    claude_cwd = dir("kv-claude");
    idle_cwd = dir("kv-claude-idle");
    codex_cwd = dir("kv-codex");
    goose_cwd = dir("kv-goose");
    gemini_cwd = dir("kv-gemini");
    aider_cwd = dir("kv-aider-project-long-name");
    cursor_cwd = dir("kv-cursor");

    // Builds the transcript directory name by turning every slash into a hyphen, e.g.
    // /t/x/work/kv-claude becomes -t-x-work-kv-claude.
    auto encoded = [](std::string p) {
      for (char& c : p)
        if (c == '/') c = '-';
      return p;
    };
    claude_project = encoded(claude_cwd);
    std::string claude_file = home + "/.claude/projects/" + claude_project + "/sess-busy.jsonl";
    // One prompt and one assistant message carrying a Bash tool call; its usage gives 1000 + 20000
    // cache-read input tokens and 500 output tokens, 21500 in total.
    write_file(claude_file,
               R"({"type":"user","timestamp":"2026-12-13T00:00:00Z","message":{"role":"user","content":"please run the tests"}})"
               "\n"
               R"({"type":"assistant","timestamp":"2026-12-13T00:00:05Z","message":{"id":"m1","model":"claude-sonnet-4-5-20250929","role":"assistant","usage":{"input_tokens":1000,"output_tokens":500,"cache_read_input_tokens":20000,"cache_creation_input_tokens":0},"content":[{"type":"text","text":"Running the tests"},{"type":"tool_use","id":"tu1","name":"Bash","input":{"command":"make test"}}]}})"
               "\n");
    fresh_files.push_back(claude_file);

    // Not in fresh_files: korvo() stamps this file ten minutes in the past, so this session reads
    // as idle.
    idle_transcript = home + "/.claude/projects/" + encoded(idle_cwd) + "/sess-idle.jsonl";
    write_file(idle_transcript,
               R"({"type":"assistant","message":{"id":"m9","model":"claude-sonnet-4-5-20250929","usage":{"input_tokens":10,"output_tokens":5}}})"
               "\n");

    // The prompt's repeated spaces come out collapsed in the table and JSON, and 5000 input plus
    // 300 output gives the 5.3k total; the rate_limits windows feed the plan checks.
    std::string codex_file = home + "/.codex/sessions/2026/12/13/rollout-kv.jsonl";
    write_file(codex_file,
               R"({"type":"session_meta","payload":{"id":"kv","cwd":")" + codex_cwd + R"("}})" "\n"
               R"({"type":"turn_context","payload":{"model":"gpt-5-codex"}})" "\n"
               R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"refactor   the parser"}]}})" "\n"
               R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":5000,"cached_input_tokens":4000,"output_tokens":300},"last_token_usage":{"input_tokens":3000}},)"
               R"("rate_limits":{"primary":{"used_percent":37.0,"window_minutes":300,"resets_at":4102444800},)"
               R"("secondary":{"used_percent":11.0,"window_minutes":10080,"resets_at":4102444800}}}})" "\n");
    fresh_files.push_back(codex_file);

    // Usage of 1000 input plus 200 output gives goose its 1.2k; the tool_use line makes DOING read
    // "shell: write the docs".
    std::string goose_file = home + "/.local/share/goose/sessions/kv-goose.jsonl";
    write_file(goose_file,
               R"({"cwd":")" + goose_cwd + R"(","model":"gpt-4o","usage":{"input_tokens":1000,"output_tokens":200}})" "\n"
               R"({"role":"user","content":"write the docs"})" "\n"
               R"({"type":"tool_use","name":"shell","id":"g1","arguments":"ls -la"})" "\n");
    fresh_files.push_back(goose_file);

    std::string gemini_file = home + "/.gemini/sessions/kv-gemini.json";
    write_file(gemini_file,
               R"({"metadata":{"cwd":")" + gemini_cwd + R"(","model":"gemini-2.5-pro"},"messages":[)"
               R"({"role":"user","content":"explain the code","usageMetadata":{"promptTokenCount":700,"candidatesTokenCount":50}}]})");
    fresh_files.push_back(gemini_file);

    // The aider history sits in the agent's own cwd rather than under home, and ends with a reply,
    // which leaves the agent waiting for its user.
    std::string aider_file = aider_cwd + "/.aider.chat.history.md";
    write_file(aider_file,
               "# aider chat started at 2026-12-13 00:00:00\n\n#### add a login page\n\nSure, here it is.\n");
    fresh_files.push_back(aider_file);

    // Each Child is kept in agents, so the sleepers live as long as the World; the lambda returns
    // the pid for the matching field.
    auto start = [&](const std::string& argv0, const std::string& cwd,
                     std::vector<std::string> extra = {}) {
      agents.push_back(spawn_sleeper(argv0, cwd, extra));
      return agents.back().pid();
    };
    idle = start("claude", idle_cwd);
    claude = start("claude", claude_cwd);
    codex = start("codex", codex_cwd);
    goose = start("goose", goose_cwd);
    gemini = start("gemini", gemini_cwd);
    aider = start("aider", aider_cwd);
    // The cursor agent gets an extra argument and no transcript, so it is the agent no reader
    // knows and its cmdline becomes its DOING text.
    cursor = start("cursor-agent", cursor_cwd, {"--kv-plain"});
  }

  RunResult korvo(std::vector<std::string> args,
                  std::map<std::string, std::optional<std::string>> env = {},
                  double timeout_s = 60) {
    unsigned long long now = now_ms();
    // Restamping before every run keeps the fresh transcripts inside the busy window and the idle
    // one exactly 600000 ms (ten minutes) old, however long the suite has run.
    for (const auto& f : fresh_files) set_mtime_ms(f, now);
    set_mtime_ms(idle_transcript, now - 600000);
    // HOME and XDG_CONFIG_HOME point into the world, and the variables that add homes, matchers,
    // prices or colour settings are listed with no value.
    std::map<std::string, std::optional<std::string>> base = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"KORVO_EXTRA_HOMES", std::nullopt},
        {"CLAUDE_CONFIG_DIR", std::nullopt},
        {"CODEX_HOME", std::nullopt},
        {"KORVO_MATCH", std::nullopt},
        {"KORVO_PRICES", std::nullopt},
        {"NO_COLOR", std::nullopt},
    };
    // Entries from the caller replace base entries with the same name.
    for (auto& [k, v] : env) base[k] = v;
    // The binary path goes first as the program to run.
    args.insert(args.begin(), korvo_bin());
    return run(args, base, "", timeout_s);
  }

  // Only this world's agents: every cwd holds the unique tag.
  RunResult once(std::vector<std::string> extra = {},
                 std::map<std::string, std::optional<std::string>> env = {}) {
    // `-i 0.1` keeps the pass interval short so each run ends quickly.
    std::vector<std::string> args = {"--once", "--filter", tag, "-i", "0.1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return korvo(args, env);
  }
};

class Output : public ::testing::Test {
 protected:
  // One World serves every test, so a test that adds files or processes must undo them before it
  // ends.
  static void SetUpTestSuite() { world_ = new World(); }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }
  static World& w() { return *world_; }
  static World* world_;
};
World* Output::world_ = nullptr;

// Rows of a --once table: the lines after the title row, up to the price note or a "---".
std::vector<std::string> table_rows(const std::string& out) {
  // Rows are collected only after the first line starting with "STATUS ", and collection stops at
  // "---" or the price note, so with `-n 3` only the first snapshot's rows come back.
  std::vector<std::string> rows;
  bool in = false;
  for (const auto& l : lines_of(out)) {
    if (l == "---" || l.rfind("prices as of ", 0) == 0) break;
    if (in) rows.push_back(l);
    if (l.rfind("STATUS ", 0) == 0) in = true;
  }
  return rows;
}

std::string row_for(const std::vector<std::string>& rows, pid_t pid) {
  // Matches the pid as the fourth whitespace-separated field, after glyph, status word and agent
  // label; it returns an empty string when no row has that pid.
  std::regex re("^\\S+ \\S+\\s+\\S+\\s+" + std::to_string(pid) + " ");
  for (const auto& r : rows)
    if (std::regex_search(r, re)) return r;
  return "";
}

TEST_F(Output, OnceTableShowsEveryAgentWithItsActivity) {
  // `--no-color` keeps escape codes out of the rows so the regular expressions below can match
  // plain text.
  RunResult r = w().once({"--no-color"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("korvo  active=", 0), 0u);
  EXPECT_EQ(lines[1],
            "STATUS   AGENT            PID   CPU%      MEM       UP  SUB    TOK    COST  PROJECT         DOING");
  // The price note follows the rows, so the titles stand right above them.
  EXPECT_EQ(lines.back(),
            "prices as of 2026-06-10 (litellm community registry) — `--prices PATH` to override");

  std::vector<std::string> rows = table_rows(r.out);
  // Seven rows, one per sleeper, because the tag filter excludes any other agent on the machine.
  EXPECT_EQ(rows.size(), 7u) << r.out;
  struct Expect {
    pid_t pid;
    const char* label;
    const char* tok;
    const char* cost;  // regular expression
    const char* project;
    std::string doing;  // regular expression
  };
  // Token columns come from the transcripts: claude 21000 + 500 = 21.5k, codex 5000 + 300 = 5.3k,
  // goose 1000 + 200 = 1.2k, gemini 700 + 50 = 750.
  const Expect expects[] = {
      {w().claude, "claude", "21.5k", "\\$\\d+\\.\\d\\d", "kv-claude", "Bash: Running the tests"},
      {w().idle, "claude", "15", "<\\$0\\.01|-", "kv-claude-idle", "\\(idle 10m0\\ds\\)"},
      {w().codex, "codex", "5.3k", ".*", "kv-codex", "refactor the parser"},
      {w().goose, "goose", "1.2k", ".*", "kv-goose", "shell: write the docs"},
      {w().gemini, "gemini", "750", ".*", "kv-gemini", "explain the code"},
      // Aider answered its prompt: it waits for its user, and says so.
      {w().aider, "aider", "-", "-", "kv-aider-proj…", "your turn · \\d+s · add a login page"},
      {w().cursor, "cursor-agent", "-", "-", "kv-cursor", "cursor-agent --kv-plain"},
  };
  for (const auto& e : expects) {
    std::string row = row_for(rows, e.pid);
    ASSERT_FALSE(row.empty()) << "no row for " << e.label << " " << e.pid << "\n" << r.out;
    // Projects here hold no spaces, so DOING is whatever follows the project's padding.
    std::regex cols(
        "^\\S+ \\S+\\s+(\\S+)\\s+(\\d+)\\s+(\\S+%)\\s+(\\S+)\\s+(\\S+)\\s+(\\S+)\\s+(\\S+)"
        "\\s+(\\S+)  (\\S+)\\s+(.*)$");
    std::smatch m;
    // Capture groups are label, pid, CPU%, MEM, UP, SUB, TOK, COST, PROJECT and DOING; PROJECT is
    // followed by exactly two spaces.
    ASSERT_TRUE(std::regex_search(row, m, cols)) << row;
    EXPECT_EQ(m[1], e.label) << row;
    EXPECT_EQ(m[7], e.tok) << row;
    EXPECT_TRUE(std::regex_match(m[8].str(), std::regex(e.cost))) << row;
    EXPECT_EQ(m[9], e.project) << row;
    EXPECT_TRUE(std::regex_match(m[10].str(), std::regex(e.doing))) << row;
  }
  EXPECT_NE(row_for(rows, w().claude).find("● BUSY"), std::string::npos);
  EXPECT_NE(row_for(rows, w().idle).find("○ IDLE"), std::string::npos);
  EXPECT_NE(row_for(rows, w().cursor).find("○ IDLE"), std::string::npos);
  EXPECT_NE(row_for(rows, w().aider).find("◌ YOU"), std::string::npos);
  // need_you must be at least one, because the aider agent waits for its user.
  EXPECT_TRUE(std::regex_search(lines[0], std::regex("  busy=\\d+  need_you=[1-9]\\d*  "))) << lines[0];
}

TEST_F(Output, OnceSelectionOptions) {
  // The label is the third whitespace-separated field of a row, after glyph and status word.
  auto labels_in = [](const std::string& out) {
    std::vector<std::string> labels;
    for (const auto& row : table_rows(out)) {
      std::istringstream in(row);
      std::string glyph, code, label;
      in >> glyph >> code >> label;
      labels.push_back(label);
    }
    return labels;
  };
  RunResult sorted = w().once({"--no-color", "--sort", "agent"});
  ASSERT_EQ(sorted.status, 0) << sorted.err;
  // Sorting by agent orders the labels alphabetically; the two claude agents sit next to each
  // other.
  EXPECT_EQ(labels_in(sorted.out), (std::vector<std::string>{"aider", "claude", "claude", "codex",
                                                           "cursor-agent", "gemini", "goose"}));

  // `--top 2` by tokens keeps claude (21.5k) and codex (5.3k) and drops the rest.
  RunResult top = w().once({"--no-color", "--sort", "tokens", "--top", "2"});
  EXPECT_EQ(labels_in(top.out), (std::vector<std::string>{"claude", "codex"}));
  // `--top` larger than the number of agents keeps all seven rows.
  RunResult top_many = w().once({"--no-color", "--top", "10"});
  EXPECT_EQ(table_rows(top_many.out).size(), 7u);

  // Fresh tokens leave out cache reads: Claude 21000 - 20000 + 500, Codex 5000 - 4000 + 300.
  RunResult fresh = w().once({"--no-color", "--tokens", "fresh", "--sort", "tokens"});
  // Fresh-token sums: claude 21000 - 20000 + 500 = 1500, shown as 1.5k; codex 5000 - 4000 + 300 =
  // 1300, shown as 1.3k.
  std::vector<std::string> rows = table_rows(fresh.out);
  EXPECT_TRUE(std::regex_search(row_for(rows, w().claude), std::regex("   1\\.5k +\\S+  kv-claude ")))
      << fresh.out;
  EXPECT_TRUE(std::regex_search(row_for(rows, w().codex), std::regex("   1\\.3k +\\S+  kv-codex ")))
      << fresh.out;
  EXPECT_EQ(labels_in(fresh.out).front(), "claude");  // 1.5k beats goose's 1.2k and codex's 1.3k

  // The filter narrows the rows while the summary still counts every agent on the machine.
  RunResult only_goose = w().korvo({"--once", "--no-color", "--filter", w().tag + "/WORK/KV-GOOSE"});
  // The filter is given in upper case with a path tail, yet only the goose row is expected, so the
  // match ignores case and can span path parts.
  ASSERT_EQ(only_goose.status, 0);
  EXPECT_EQ(labels_in(only_goose.out), (std::vector<std::string>{"goose"}));
  std::smatch m;
  std::string summary = lines_of(only_goose.out).at(0);
  ASSERT_TRUE(std::regex_search(summary, m, std::regex("active=(\\d+)")));
  // At least seven, because agents outside this world are also counted in the summary.
  EXPECT_GE(std::stoul(m[1]), 7u);
}

TEST_F(Output, OnceIterationsAreSeparated) {
  // Three iterations must print "---" between snapshots, never after the last one.
  RunResult r = w().once({"--no-color", "-n", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  size_t separators = 0, summaries = 0;
  for (const auto& l : lines) {
    separators += l == "---";
    summaries += l.rfind("korvo  active=", 0) == 0;
  }
  EXPECT_EQ(separators, 2u);
  EXPECT_EQ(summaries, 3u);
  EXPECT_NE(lines.back(), "---");
}

// Colour on a terminal is checked in the screen sizes test, which has one.
TEST_F(Output, NoColourIntoAPipe) {
  // Every case runs into a pipe, so none may produce an escape byte; this includes no flag at all
  // and NO_COLOR set to an empty string.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    bool escapes;
  };
  const Case cases[] = {
      {{"--no-color"}, {}, false},
      {{}, {{"NO_COLOR", "1"}}, false},
      {{}, {{"NO_COLOR", ""}}, false},
      {{}, {}, false},
  };
  for (const auto& c : cases) {
    RunResult r = w().once(c.args, c.env);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find('\x1b') != std::string::npos, c.escapes) << r.out;
  }
}

// Top-level keys in the exact order every JSON document must list them.
const std::vector<std::string> kTopKeys = {"now", "platform", "note", "sys_cpus", "mem_total",
                                           "mem_available", "aggregates", "agents", "projects",
                                           "sessions", "plan", "history", "activity"};

// A linear scan of agents by pid; it returns null when the pid is absent, so callers assert before
// dereferencing.
const Json* agent_with_pid(const Json& doc, pid_t pid) {
  for (const auto& a : doc["agents"].items)
    if (a["pid"].u() == static_cast<uint64_t>(pid)) return &a;
  return nullptr;
}

TEST_F(Output, JsonDocumentKeyByKey) {
  // Without `--filter`, the document covers every agent on the machine, so agents are looked up by
  // pid rather than by position.
  RunResult r = w().korvo({"--json", "-i", "0.1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.out.rfind("{\n  \"now\": ", 0), 0u);  // pretty, two-space indent
  Json doc = parse_json(r.out);
  EXPECT_EQ(doc.keys(), kTopKeys);
  EXPECT_EQ(doc["platform"].text, "linux");
  EXPECT_TRUE(doc["note"].is_null());
  EXPECT_GT(doc["sys_cpus"].u(), 0u);
  EXPECT_EQ(doc["aggregates"].keys(),
            (std::vector<std::string>{"cpu", "mem_bytes", "active", "busy", "waiting",
                                      "completed", "needs_you", "subagents", "project_count",
                                      "tokens_total", "tokens_input", "tokens_output", "cost_usd"}));
  // At least one agent needs its user: the aider agent, whose attention is checked next.
  EXPECT_GE(doc["aggregates"]["needs_you"].u(), 1u);
  const Json* aider = agent_with_pid(doc, w().aider);
  ASSERT_NE(aider, nullptr);
  EXPECT_EQ((*aider)["attention"].text, "your_turn");
  EXPECT_TRUE((*aider)["limit_resets_at"].is_null());
  EXPECT_NE(doc["aggregates"]["cpu"].text.find('.'), std::string::npos);  // always a float

  const Json* claude = agent_with_pid(doc, w().claude);
  ASSERT_NE(claude, nullptr) << r.out;
  std::vector<std::string> agent_keys = claude->keys();
  // Every agent carries all 58 keys; the cursor agent is later compared against this same list.
  ASSERT_EQ(agent_keys.size(), 58u);
  EXPECT_EQ(std::vector<std::string>(agent_keys.begin(), agent_keys.begin() + 8),
            (std::vector<std::string>{"pid", "status", "attention", "limit_resets_at", "label",
                                      "project", "current_tool", "current_task"}));
  EXPECT_EQ((*claude)["attention"].text, "none");  // its call was written just now
  EXPECT_EQ(agent_keys.back(), "host");
  EXPECT_EQ((*claude)["status"].text, "busy");
  EXPECT_EQ((*claude)["label"].text, "claude");
  EXPECT_EQ((*claude)["project"].text, "kv-claude");
  EXPECT_EQ((*claude)["cwd"].text, w().claude_cwd);
  EXPECT_EQ((*claude)["current_tool"].text, "Bash");
  EXPECT_EQ((*claude)["current_task"].text, "Running the tests");
  EXPECT_EQ((*claude)["session_id"].text, "sess-busy");
  EXPECT_EQ((*claude)["model"].text, "claude-sonnet-4-5-20250929");
  // tokens_input includes cache reads, 1000 + 20000, while tokens_total adds the 500 output
  // tokens.
  EXPECT_EQ((*claude)["tokens_input"].u(), 21000u);
  EXPECT_EQ((*claude)["tokens_cache_read"].u(), 20000u);
  EXPECT_EQ((*claude)["tokens_total"].u(), 21500u);
  EXPECT_GT((*claude)["cost_usd"].d(), 0.0);
  // tool_counts is an array of [name, count] pairs; the transcript's single Bash call gives one
  // pair.
  EXPECT_EQ((*claude)["tool_counts"].items.size(), 1u);
  EXPECT_EQ((*claude)["tool_counts"].items[0].items[0].text, "Bash");
  EXPECT_EQ((*claude)["tool_counts"].items[0].items[1].u(), 1u);
  EXPECT_EQ((*claude)["cmdline"].text, "claude");

  // The plans: the Codex rollout's windows; no Claude message in the last five hours.
  const Json& plan = doc["plan"];
  EXPECT_TRUE(plan["claude_block"].is_null());
  // Window lengths are named: 300 minutes shows as 5h and 10080 minutes as week.
  EXPECT_EQ(plan["codex"]["primary"]["window"].text, "5h");
  EXPECT_EQ(plan["codex"]["primary"]["used_percent"].d(), 37.0);
  // The rollout's resets_at, in seconds, is reported in milliseconds, so the value is the input
  // times 1000.
  EXPECT_EQ(plan["codex"]["primary"]["resets_at_ms"].u(), 4102444800000u);
  EXPECT_EQ(plan["codex"]["secondary"]["window"].text, "week");
  EXPECT_EQ(plan["codex"]["secondary"]["used_percent"].d(), 11.0);

  const Json* codex = agent_with_pid(doc, w().codex);
  ASSERT_NE(codex, nullptr);
  EXPECT_EQ((*codex)["tokens_total"].u(), 5300u);
  EXPECT_EQ((*codex)["model"].text, "gpt-5-codex");
  EXPECT_EQ((*codex)["current_task"].text, "refactor the parser");

  // An agent no reader knows: nulls, never missing keys.
  const Json* cursor = agent_with_pid(doc, w().cursor);
  ASSERT_NE(cursor, nullptr);
  // Same key list as the claude agent: the unknown agent's unfilled fields are present as nulls.
  EXPECT_EQ(cursor->keys(), agent_keys);
  EXPECT_TRUE((*cursor)["session_id"].is_null());
  EXPECT_TRUE((*cursor)["model"].is_null());
  EXPECT_TRUE((*cursor)["current_tool"].is_null());
  EXPECT_TRUE((*cursor)["session_age_ms"].is_null());
  EXPECT_EQ((*cursor)["tool_counts"].kind, Json::Array);
  EXPECT_TRUE((*cursor)["tool_counts"].items.empty());
  EXPECT_EQ((*cursor)["cmdline"].text, "cursor-agent --kv-plain");

  // Sessions of every reader, with their keys in order.
  const Json& sessions = doc["sessions"];
  EXPECT_EQ(sessions.keys(), (std::vector<std::string>{"sessions", "recent_tasks", "active",
                                                       "busy", "waiting", "completed"}));
  // Sessions are indexed by id, so presence checks do not depend on their order in the array.
  std::map<std::string, const Json*> by_id;
  for (const auto& s : sessions["sessions"].items) by_id[s["id"].text] = &s;
  for (const char* id : {"sess-busy", "sess-idle", "rollout-kv", "kv-goose", "kv-gemini"})
    ASSERT_TRUE(by_id.count(id)) << id;
  // An aider session's id is "aider-" followed by the live pid, since its history file carries no
  // id.
  ASSERT_TRUE(by_id.count("aider-" + std::to_string(w().aider)));
  const Json& s = *by_id["sess-busy"];
  EXPECT_EQ(s.keys().front(), "id");
  EXPECT_EQ(s.keys().back(), "tool_counts");
  EXPECT_EQ(s.keys().size(), 30u);
  EXPECT_EQ((*by_id["aider-" + std::to_string(w().aider)])["attention"].text, "your_turn");
  // live_pid ties the transcript to the sleeper running in its cwd.
  EXPECT_EQ(s["live_pid"].u(), static_cast<uint64_t>(w().claude));
  // The project directory's name is decoded for display, hyphens turning into separators.
  std::string decoded = w().claude_cwd;
  // The reverse of World's encoding also turns the hyphens inside directory names into slashes, so
  // "kv-claude" appears as "kv/claude".
  std::replace(decoded.begin(), decoded.end(), '-', '/');
  EXPECT_EQ(s["project"].text, decoded);
  EXPECT_EQ((*by_id["kv-gemini"])["live_pid"].u(), static_cast<uint64_t>(w().gemini));

  const Json& history = doc["history"];
  EXPECT_EQ(history.keys(),
            (std::vector<std::string>{"total", "active", "busy", "cpu", "mem", "tokens_rate"}));
  EXPECT_EQ(history["total"].items.size(), 2u);  // priming pass + printed pass

  bool spawned = false;
  for (const auto& e : doc["activity"].items) {
    EXPECT_EQ(e.keys(), (std::vector<std::string>{"t", "kind", "label", "pid", "cwd"}));
    // The goose sleeper must appear in the activity log as a spawn event carrying its cwd.
    if (e["pid"].u() == static_cast<uint64_t>(w().goose) && e["kind"].text == "spawn") {
      spawned = true;
      EXPECT_EQ(e["cwd"].text, w().goose_cwd);
    }
  }
  EXPECT_TRUE(spawned);

  bool project_seen = false;
  for (const auto& p : doc["projects"].items) {
    EXPECT_EQ(p.keys(), (std::vector<std::string>{"project", "agents", "cpu", "rss", "subagents",
                                                  "tokens_total", "cost_usd", "statuses", "cwd"}));
    // Only statuses with a positive count may appear in a project's statuses object.
    for (const auto& [status, count] : p["statuses"].members) EXPECT_GT(count.u(), 0u) << status;
    if (p["project"].text == "kv-goose") project_seen = true;
  }
  EXPECT_TRUE(project_seen);
}

TEST_F(Output, JsonIterationsStreamOneCompactLineEach) {
  // An interval below 0.1 s is raised to 0.1 s: the passes are at least 100 ms apart.
  RunResult r = w().korvo({"--json", "-n", "3", "-i", "0.01", "--filter", w().tag});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  // Three iterations give three lines, each one compact JSON document.
  ASSERT_EQ(lines.size(), 3u) << r.out;
  uint64_t prev_now = 0;
  for (const auto& l : lines) {
    EXPECT_EQ(l.rfind("{\"now\":", 0), 0u);
    Json doc = parse_json(l);
    EXPECT_EQ(doc.keys(), kTopKeys);
    EXPECT_EQ(doc["agents"].items.size(), 7u);  // the filter applies to JSON too
    if (prev_now != 0) {
      // now must advance by at least the raised 100 ms interval between consecutive passes.
      EXPECT_GE(doc["now"].u(), prev_now + 100);
    }
    prev_now = doc["now"].u();
  }
  // No priming pass with several iterations: histories grow 1, 2, 3.
  EXPECT_EQ(parse_json(lines[2])["history"]["total"].items.size(), 3u);

  // --once together with --json writes JSON.
  RunResult both = w().korvo({"--once", "--json", "-i", "0.1", "--filter", w().tag});
  ASSERT_EQ(both.status, 0);
  EXPECT_EQ(parse_json(both.out).keys(), kTopKeys);
}

TEST_F(Output, ClosedPipeEndsTheStreamQuietly) {
  // A thousand iterations would run for 100 s; the pipe closing after the first line must
  // end korvo long before the 60 s guard kills the pipeline.
  RunResult r = run({"sh", "-c", "'" + korvo_bin() + "' --json -n 1000 -i 0.1 | head -1"},
                    {{"HOME", w().home}}, "", 60);
  // The pipeline's status is head's, so the check on stderr is what shows korvo ended without
  // complaint; only HOME is passed in this run.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(lines_of(r.out).size(), 1u);
  // The single line head kept is a complete document, not a fragment.
  EXPECT_EQ(parse_json(r.out).keys(), kTopKeys);
}

TEST_F(Output, AnOutputThatRefusesWritesIsReported) {
  const std::vector<std::string> modes[] = {
      {"--once"}, {"--json"}, {"--json", "-n", "3"}, {"--once", "-n", "3"}, {"--watch"}, {"--watch", "--json"}};
  for (const auto& mode : modes) {
    std::string line = "exec '" + korvo_bin() + "' -i 0.1 --filter " + w().tag;
    for (const auto& m : mode) line += " " + m;
    // `>/dev/full` makes every write fail with ENOSPC, and `>&-` closes stdout so writes fail with
    // EBADF; every mode must turn either into status 2 with one "writing output" message.
    for (const std::string redirect : {" >/dev/full", " >&-"}) {
      SCOPED_TRACE(line + redirect);
      RunResult r = run({"sh", "-c", line + redirect}, {{"HOME", w().home}}, "", 30);
      EXPECT_EQ(r.status, 2);
      EXPECT_TRUE(std::regex_match(r.err, std::regex("korvo: writing output: .+\n"))) << r.err;
    }
  }
  // A reader that goes away still ends korvo by SIGPIPE, as with any filter.
  RunResult piped = run({"bash", "-c", "'" + korvo_bin() + "' --watch -i 0.1 | true; echo ${PIPESTATUS[0]}"},
                        {{"HOME", w().home}}, "", 30);
  // 141 is 128 plus SIGPIPE's number 13, the status bash records in PIPESTATUS for a process
  // killed by that signal.
  EXPECT_EQ(piped.out, "141\n");
  EXPECT_EQ(piped.err, "");
}

TEST_F(Output, WatchThresholdsEndWithTheirStatus) {
  // Something to trip on: an agent that keeps a CPU busy, and a session that keeps spending
  // tokens while korvo watches.
  Child spinner(fake_agent_bin(), {"claude"}, w().claude_cwd, {{"FAKE_AGENT_SPIN", "1"}});
  // The spinning fake agent runs in the busy claude cwd to drive CPU above zero; the feed file
  // sits in the same project directory.
  const std::string feed = w().home + "/.claude/projects/" + w().claude_project + "/sess-feed.jsonl";
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      // Each appended message carries 5500 tokens, and one is added every 50 ms, so the token rate
      // stays above zero while korvo watches.
      append_file(feed, R"({"type":"assistant","message":{"id":"f)" + std::to_string(i) +
                            R"(","model":"claude-sonnet-4-5-20250929","role":"assistant","usage":{"input_tokens":5000,"output_tokens":500}}})" "\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // regular expression
  };
  // Exit statuses: 3 for CPU, 4 for token rate, 5 for cost, 6 for plan; when several thresholds
  // trip, the earlier in that order decides.
  const Case cases[] = {
      {{"--threshold-cpu=0"}, 3, "korvo: cpu \\d+\\.\\d% > threshold 0\\.0%\n"},
      {{"--threshold-tokens-rate=0"}, 4, "korvo: token rate \\S+/min > threshold 0/min\n"},
      {{"--threshold-cpu=0", "--threshold-tokens-rate=0"}, 3, "korvo: cpu .*\n"},
      {{"--once", "--json", "--threshold-cpu=0"}, 3, "korvo: cpu .*\n"},  // watch wins
      // The fixture's Claude session is priced, so any budget of $0 is exceeded; CPU and
      // token rate are checked first.
      {{"--threshold-cost", "0"}, 5, "korvo: cost (<\\$0\\.01|\\$\\S+) > threshold \u2014\n"},
      {{"--threshold-cost", "0", "--threshold-tokens-rate=0"}, 4, "korvo: token rate .*\n"},
      // The fixture's Codex rollout has used 37 % of its five-hour window.
      {{"--threshold-plan", "36"}, 6, "korvo: plan window codex 5h at 37% > threshold 36%\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--watch", "-i", "0.1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = w().korvo(args, {}, 30);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
    // The tick that tripped was printed first.
    std::vector<std::string> lines = lines_of(r.out);
    // Exactly one line: the tick that tripped is printed, then korvo exits.
    ASSERT_EQ(lines.size(), 1u) << r.out;
    bool json = std::find(c.args.begin(), c.args.end(), "--json") != c.args.end();
    if (json) {
      // Nine keys: even with `--once`, watch mode prints its summary object, not the full
      // document.
      EXPECT_EQ(parse_json(lines[0]).keys().size(), 9u) << lines[0];
    } else {
      EXPECT_TRUE(std::regex_match(
          lines[0], std::regex("\\d\\d:\\d\\d:\\d\\d  active=\\d+  busy=\\d+  need_you=[1-9]\\d*  cpu=\\d+\\.\\d%  "
                               "mem=\\S+  tokens=\\S+  tok/min=\\S+(  cost \\S+)?")))
          << lines[0];
    }
  }
  // The writer is stopped and joined before the feed is removed, so no append can recreate the
  // file afterwards.
  stop = true;
  writer.join();
  std::filesystem::remove(feed);  // the busy session is the newest again for the other tests
}

TEST_F(Output, ThresholdsThatCouldNeverOrAlwaysTripAreUsageErrors) {
  for (const char* option : {"--threshold-cpu", "--threshold-tokens-rate", "--threshold-cost"}) {
    // A negative value, NaN and infinity each give status 2, an empty stdout and the exact usage
    // message.
    for (const char* bad : {"-1", "nan", "inf"}) {
      RunResult r = w().korvo({"--watch", std::string(option) + "=" + bad}, {}, 10);
      EXPECT_EQ(r.status, 2) << option << "=" << bad;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, std::string(option) + ": not a finite non-negative amount: " + bad +
                           "\nRun with --help for more information.\n");
    }
  }
}

TEST_F(Output, WatchJsonSummaryObjects) {
  // A cost threshold of zero trips on the first tick, so exactly one summary object is printed
  // before exit status 5.
  RunResult r = w().korvo({"--watch", "--json", "-i", "0.1", "--threshold-cost=0"}, {}, 30);
  EXPECT_EQ(r.status, 5);
  Json obj = parse_json(r.out);
  EXPECT_EQ(obj.keys(), (std::vector<std::string>{"active", "busy", "cost_usd", "cpu", "mem_bytes",
                                                  "needs_you", "tok_per_min", "tokens_total", "ts"}));
  EXPECT_GE(obj["needs_you"].u(), 1u);  // the answered Aider
  EXPECT_GE(obj["active"].u(), 7u);
  EXPECT_GT(obj["cost_usd"].d(), 0.0);  // the Claude session is priced
  // tok_per_min is exactly "0.0" because nothing appends to a transcript during this run.
  EXPECT_EQ(obj["tok_per_min"].text, "0.0");
  EXPECT_GT(obj["ts"].u(), 1700000000000u);
  // No space anywhere: the summary object is written compact.
  EXPECT_EQ(r.out.find(' '), std::string::npos);

  // Without a threshold the stream runs until the reader goes away.
  RunResult piped = run({"sh", "-c", "'" + korvo_bin() + "' --watch --json -i 0.1 | head -2"},
                        {{"HOME", w().home}}, "", 30);
  // head exits after two lines and the pipeline's status is head's; korvo must add nothing to
  // stderr.
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(lines_of(piped.out).size(), 2u);
}

TEST_F(Output, PromFileFromOneShotAndWatch) {
  TempDir out;
  // A separate temp directory, so the final listing sees only what korvo wrote there.
  const std::string once_file = out.sub("once.prom");
  RunResult r = w().once({"--no-color", "--prom-file", once_file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Writing the metrics file leaves stdout's seven rows as they were.
  EXPECT_EQ(table_rows(r.out).size(), 7u);  // the table is unchanged
  auto fs = PromReader::parse(read_file(once_file));
  // The file describes the whole machine, not the filtered table.
  EXPECT_GE(PromReader::family(fs, "korvo_agents").samples.at(0).value, 7);
  EXPECT_GT(PromReader::family(fs, "korvo_cost_dollars_total").samples.at(0).value, 0);
  EXPECT_GE(PromReader::family(fs, "korvo_tokens_total").at("kind", "input"), 1000 + 5000 + 1000);
  // At least: the same suite may be running elsewhere on the machine with its own kv-claude.
  EXPECT_GE(PromReader::family(fs, "korvo_project_agents").at("project", "kv-claude"), 1);
  // Build info is an info-style metric whose sample value is 1, with the version as a label.
  EXPECT_EQ(PromReader::family(fs, "korvo_build_info").at("version", "2.5.0"), 1);
  EXPECT_GE(PromReader::family(fs, "korvo_agents_by_attention").at("attention", "your_turn"), 1);

  // Watch writes the tick that trips a threshold before ending.
  const std::string watch_file = out.sub("watch.prom");
  // The threshold ends watch mode after its first tick, so the file holds the tripping tick.
  RunResult wr = w().korvo({"--watch", "-i", "0.1", "--threshold-cost=0", "--prom-file", watch_file});
  EXPECT_EQ(wr.status, 5);
  fs = PromReader::parse(read_file(watch_file));
  EXPECT_GE(PromReader::family(fs, "korvo_agents").samples.at(0).value, 7);

  // Only the files themselves are left behind.
  std::vector<std::string> names;
  // The listing must hold only the two target files, with no helper file left over from writing
  // them.
  for (const auto& e : std::filesystem::directory_iterator(out.path()))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"once.prom", "watch.prom"}));
}

TEST_F(Output, LineSaysWhoNeedsYouBusyAndCost) {
  // One agent needs its user, the aider agent, named by its full project name; the cost is a
  // dollar amount below one.
  RunResult r = w().korvo({"--line", "--filter", w().tag});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::regex_match(r.out, std::regex(
                  "1 need you \\(kv-aider-project-long-name: your turn\\) · \\d busy · \\$0\\.\\d\\d\n")))
      << r.out;
  RunResult tmux = w().korvo({"--line=tmux", "--filter", w().tag});
  // The tmux form wraps the counts in tmux style markup: red for need-you, green for busy.
  EXPECT_TRUE(std::regex_match(tmux.out, std::regex(
                  "#\\[fg=red,bold\\]1 need you#\\[default\\] \\(kv-aider-project-long-name: your turn\\) · "
                  "#\\[fg=green,bold\\]\\d busy#\\[default\\] · \\$0\\.\\d\\d\n")))
      << tmux.out;
  RunResult none = w().korvo({"--line", "--filter", "no-agent-is-called-this"});
  // A filter that matches nothing prints "0 agents" rather than an empty line.
  EXPECT_EQ(none.out, "0 agents\n");
  // An unknown `--line` style is a usage error with status 2.
  EXPECT_EQ(w().korvo({"--line=rainbow"}).status, 2);
}

TEST_F(Output, PromFileIsNeverSeenHalfWritten) {
  TempDir out;
  const std::string path = out.sub("korvo.prom");
  // This run starts korvo directly instead of through World::korvo, so the transcripts are
  // restamped here.
  for (const auto& f : w().fresh_files) set_mtime_ms(f, now_ms());
  // Started in watch mode with a 100 ms interval, so the file is rewritten many times while the
  // loop reads it.
  Child korvo(korvo_bin(), {"korvo", "--watch", "-i", "0.1", "--prom-file", path}, "",
              {{"HOME", w().home}});
  std::set<std::string> versions;
  int reads = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  // Reads as fast as possible for four seconds; every successful open must parse in full and end
  // with the build_info family, which a file read part-way through writing would fail.
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(path);
    if (!in) continue;  // not written yet
    std::stringstream text;
    text << in.rdbuf();
    ++reads;
    try {
      auto fs = PromReader::parse(text.str());
      EXPECT_EQ(fs.back().name, "korvo_build_info");
    } catch (const std::exception& e) {
      ADD_FAILURE() << "read " << reads << ": " << e.what();
      break;
    }
    // Distinct nanosecond mtimes count how many rewrites the loop observed.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
      versions.insert(std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
  }
  // The watcher runs until it is killed, so the test stops it once reading is done.
  korvo.kill_now();
  EXPECT_GT(reads, 100);
  // Over four seconds at 100 ms per tick, at least five distinct versions must have been seen.
  EXPECT_GE(versions.size(), 5u);  // rewritten every 100 ms while being read
}

TEST_F(Output, UnwritablePromFileIsReportedOnceAndTheRunGoesOn) {
  const std::string path = "/nonexistent-korvo-dir/korvo.prom";
  // The parent directory does not exist, so every attempt to write the file fails.
  RunResult r = w().once({"--no-color", "-n", "3", "--prom-file", path});
  EXPECT_EQ(r.status, 0);
  // Three iterations report the failure once, and the exit status stays 0.
  EXPECT_EQ(r.err, "korvo: --prom-file " + path + ": No such file or directory\n");
  const auto lines = lines_of(r.out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "---"), 2);  // all three snapshots printed
}

}  // namespace
}  // namespace korvo::test
