// End-to-end checks on session files in the layouts today's agents write: Claude project
// directories named the way Claude Code spells them, sub-agent transcripts in both layouts,
// configured Claude and Codex homes, a long Codex first line, Gemini CLI chats, Goose's
// sessions database (also while Goose holds a lock on it), gateway model names and a
// transcript longer than one pass's read budget. Real fake-agent processes, the real binary.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "e2e/json_reader.hpp"
#include "sessions/goose_db_fixture.hpp"
#include "support/test_support.hpp"

namespace korvo::test {
namespace {

std::string real(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

// The project directory name Claude Code writes for a cwd.
std::string claude_code_dir(std::string cwd) {
  for (char& c : cwd)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '-';
  return cwd;
}

std::string sha256(const std::string& text) {
  RunResult r = run({"sha256sum"}, {}, text);
  return r.out.substr(0, 64);
}

std::string reply(const std::string& id, const std::string& model, uint64_t input, uint64_t output,
                  const std::string& text, const std::string& sidechain_of = "") {
  std::string side = sidechain_of.empty()
                         ? R"("isSidechain":false,"sessionId":"unused")"
                         : R"("isSidechain":true,"agentId":"a1","sessionId":")" + sidechain_of + "\"";
  return R"({"parentUuid":null,)" + side +
         R"(,"type":"assistant","timestamp":"2026-12-13T00:00:05Z","message":{"id":")" + id +
         R"(","model":")" + model + R"(","role":"assistant","usage":{"input_tokens":)" +
         std::to_string(input) + R"(,"output_tokens":)" + std::to_string(output) +
         R"(},"content":[{"type":"text","text":")" + text + R"("}]}})" + "\n";
}

std::string codex_line(const std::string& type, const std::string& payload) {
  return R"({"timestamp":"2026-12-13T00:10:00.123Z","type":")" + type + R"(","payload":)" + payload +
         "}\n";
}

struct World {
  TempDir tmp;
  std::string home, tag;
  std::string dotted_cwd, sub_old_cwd, sub_new_cwd, config_cwd, big_cwd, codex_cwd, gemini_cwd,
      goose_cwd, locked_goose_cwd;
  std::vector<std::string> fresh_files;
  std::vector<std::pair<std::string, unsigned long long>> aged_files;  // path, age in ms
  uint64_t big_replies = 0;
  std::vector<Child> agents;
  pid_t dotted = 0, sub_old = 0, sub_new = 0, config = 0, big = 0, codex = 0, gemini = 0, goose = 0,
        locked_goose = 0;

  std::string dir(const std::string& name) {
    std::string d = home + "/work/" + name;
    make_dirs(d);
    return d;
  }
  std::string file(const std::string& path, const std::string& content, unsigned long long age_ms = 0) {
    write_file(path, content);
    if (age_ms == 0) {
      fresh_files.push_back(path);
    } else {
      aged_files.emplace_back(path, age_ms);
    }
    return path;
  }
  std::string claude_file(const std::string& cwd, const std::string& rel) {
    return home + "/.claude/projects/" + claude_code_dir(cwd) + "/" + rel;
  }

  World() {
    home = real(tmp.path());
    tag = home.substr(home.rfind('/') + 1);

    // Claude: a cwd with ".", "_" and a space, and a model name a gateway passes through.
    dotted_cwd = dir("kv_dotted.app v2");
    file(claude_file(dotted_cwd, "sess-dotted.jsonl"),
         reply("d1", "converse/jp.anthropic.claude-haiku-4-5-20251001-v1:0", 1000, 100, "Dotted"));

    // Sub-agents, written after their parent, in the layout before Claude Code 2.1 and since.
    sub_old_cwd = dir("kv-sub-old");
    file(claude_file(sub_old_cwd, "parent-old.jsonl"),
         reply("p1", "claude-sonnet-4-5", 100, 10, "Delegating"), 60'000);
    file(claude_file(sub_old_cwd, "agent-x1.jsonl"),
         reply("s1", "claude-haiku-4-5", 1000, 100, "Exploring", "parent-old"));
    sub_new_cwd = dir("kv-sub-new");
    file(claude_file(sub_new_cwd, "parent-new.jsonl"),
         reply("p2", "claude-sonnet-4-5", 100, 10, "Delegating"), 60'000);
    file(claude_file(sub_new_cwd, "parent-new/subagents/agent-y1.jsonl"),
         reply("s2", "claude-haiku-4-5", 1000, 100, "Exploring", "parent-new"));

    // A configured Claude directory.
    config_cwd = dir("kv-config");
    file(home + "/alt-claude/projects/" + claude_code_dir(config_cwd) + "/sess-config.jsonl",
         reply("c1", "claude-sonnet-4-5", 10, 1, "Configured"));

    // A transcript longer than a pass's 32 MiB read budget.
    big_cwd = dir("kv-big");
    std::string backlog;
    while (backlog.size() < (40u << 20)) {
      backlog += R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":")" +
                 std::string(1'000'000, 'x') + "\"}]}}\n";
      backlog += reply("b" + std::to_string(big_replies++), "claude-sonnet-4-5", 1, 1, "step");
    }
    file(claude_file(big_cwd, "sess-big.jsonl"), backlog);

    // Codex under $CODEX_HOME: a 30 KB first line, the model only in an early turn, then
    // more than the 256 KiB tail of tool output. An archived rollout of the same directory.
    codex_cwd = dir("kv-codex-long");
    std::string rollout =
        codex_line("session_meta", R"({"id":"r1","instructions":")" + std::string(30'000, 'i') +
                                       R"(","cwd":")" + codex_cwd + R"(","cli_version":"0.46.0"})") +
        codex_line("turn_context", R"({"cwd":")" + codex_cwd + R"(","model":"gpt-5-codex"})") +
        codex_line("response_item", R"({"type":"message","role":"user","content":[{"type":"input_text","text":"refactor the parser"}]})") +
        codex_line("event_msg", R"({"type":"token_count","info":{"total_token_usage":{"input_tokens":5000,"cached_input_tokens":4000,"output_tokens":300},"last_token_usage":{"input_tokens":3000}}})");
    while (rollout.size() < 400'000)
      rollout += codex_line("response_item", R"({"type":"function_call_output","call_id":"c","output":")" +
                                                 std::string(1000, 'o') + "\"}");
    file(home + "/codex-alt/sessions/2026/12/13/rollout-long.jsonl", rollout);
    file(home + "/.codex/archived_sessions/rollout-archived.jsonl",
         codex_line("session_meta", R"({"id":"r0","cwd":")" + codex_cwd + R"("})"));

    // A Gemini CLI chat under the hash of the agent's cwd.
    gemini_cwd = dir("kv-gemini-chat");
    file(home + "/.gemini/tmp/" + sha256(gemini_cwd) + "/chats/session-2026-12-13T00-00-kv.json",
         R"({"sessionId":"kv","projectHash":"h","startTime":"2026-12-13T00:00:00.000Z",)"
         R"("lastUpdated":"2026-12-13T00:01:00.000Z","messages":[)"
         R"({"id":"1","timestamp":"2026-12-13T00:00:00.000Z","type":"user","content":"explain the code"},)"
         R"({"id":"2","timestamp":"2026-12-13T00:00:09.000Z","type":"gemini","content":"It parses logs.",)"
         R"("tokens":{"input":3000,"output":100,"cached":2000,"thoughts":20,"tool":0,"total":3120},)"
         R"("model":"gemini-2.5-pro"}]})");

    // Goose's sessions database, and a second one in the older journal mode.
    goose_cwd = dir("kv-goose-db");
    locked_goose_cwd = dir("kv-goose-locked");
    make_dirs(home + "/.local/share/goose/sessions");
    make_dirs(home + "/.config/goose/sessions");
    {
      GooseDb db(home + "/.local/share/goose/sessions/sessions.db");
      uint64_t now = now_ms();
      db.session("20261213_kv", goose_cwd, now, 1200, 300, "gpt-4o");
      db.message("20261213_kv", "user", GooseDb::text("write the docs"), now);
      db.message("20261213_kv", "assistant", GooseDb::text("Docs written"), now);
      GooseDb locked(home + "/.config/goose/sessions/sessions.db", false);
      locked.session("20261213_locked", locked_goose_cwd, now, 7, 7, "gpt-4o");
    }

    auto start = [&](const std::string& argv0, const std::string& cwd) {
      agents.push_back(spawn_sleeper(argv0, cwd));
      return agents.back().pid();
    };
    dotted = start("claude", dotted_cwd);
    sub_old = start("claude", sub_old_cwd);
    sub_new = start("claude", sub_new_cwd);
    config = start("claude", config_cwd);
    big = start("claude", big_cwd);
    codex = start("codex", codex_cwd);
    gemini = start("gemini", gemini_cwd);
    goose = start("goose", goose_cwd);
    locked_goose = start("goose", locked_goose_cwd);
  }

  Json json() {
    unsigned long long now = now_ms();
    for (const auto& f : fresh_files) set_mtime_ms(f, now - 2000);
    for (const auto& [f, age] : aged_files) set_mtime_ms(f, now - age);
    RunResult r = run({korvo_bin(), "--json", "--filter", tag, "-i", "0.1"},
                      {{"HOME", home},
                       {"XDG_CONFIG_HOME", home + "/.config"},
                       {"KORVO_EXTRA_HOMES", std::nullopt},
                       {"KORVO_MATCH", std::nullopt},
                       {"KORVO_PRICES", std::nullopt},
                       {"CLAUDE_CONFIG_DIR", home + "/alt-claude"},
                       {"CODEX_HOME", home + "/codex-alt"}});
    EXPECT_EQ(r.status, 0) << r.err;
    return parse_json(r.out);
  }
};

const Json* agent(const Json& doc, pid_t pid) {
  for (const Json& a : doc["agents"].items)
    if (a["pid"].u() == static_cast<uint64_t>(pid)) return &a;
  ADD_FAILURE() << "no agent " << pid;
  return nullptr;
}

std::vector<std::string> session_ids(const Json& doc) {
  std::vector<std::string> ids;
  for (const Json& s : doc["sessions"]["sessions"].items) ids.push_back(s["id"].text);
  return ids;
}

bool listed(const Json& doc, const std::string& id) {
  auto ids = session_ids(doc);
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

class RealSessions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { world_ = new World(); }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }
  static World& w() { return *world_; }
  static World* world_;
};
World* RealSessions::world_ = nullptr;

TEST_F(RealSessions, ClaudeLayoutsOfTodaysAgents) {
  Json doc = w().json();

  // Tied under the name Claude Code writes, and priced through the gateway's model name.
  const Json* dotted = agent(doc, w().dotted);
  ASSERT_TRUE(dotted);
  EXPECT_EQ((*dotted)["session_id"].text, "sess-dotted");
  EXPECT_EQ((*dotted)["tokens_total"].u(), 1100u);
  EXPECT_EQ((*dotted)["cost_basis"].text, "api");
  EXPECT_NEAR((*dotted)["cost_usd"].d(), 1000 * 1.1e-6 + 100 * 5.5e-6, 1e-9);

  // Sub-agents never take the tie or a line of their own; their usage is the parent's.
  for (pid_t pid : {w().sub_old, w().sub_new}) {
    const Json* a = agent(doc, pid);
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["session_id"].text, pid == w().sub_old ? "parent-old" : "parent-new");
    EXPECT_EQ((*a)["tokens_input"].u(), 1100u);
    EXPECT_EQ((*a)["tokens_output"].u(), 110u);
    EXPECT_NEAR((*a)["cost_usd"].d(), (100 * 3 + 10 * 15 + 1000 * 1 + 100 * 5) / 1e6, 1e-9);
    EXPECT_EQ((*a)["model"].text, "claude-sonnet-4-5");
  }
  EXPECT_FALSE(listed(doc, "agent-x1"));
  EXPECT_FALSE(listed(doc, "agent-y1"));
  EXPECT_TRUE(listed(doc, "parent-old"));

  const Json* config = agent(doc, w().config);
  ASSERT_TRUE(config);
  EXPECT_EQ((*config)["session_id"].text, "sess-config");

  // Longer than one pass's budget, yet exact in the only snapshot printed.
  const Json* big = agent(doc, w().big);
  ASSERT_TRUE(big);
  EXPECT_EQ((*big)["tokens_output"].u(), w().big_replies);
}

TEST_F(RealSessions, CodexGeminiAndGoose) {
  // Goose is writing: a transaction is open on its database while korvo reads, and the
  // older journal-mode database is locked outright.
  GooseDb writer(w().home + "/.local/share/goose/sessions/sessions.db");
  writer.exec("BEGIN IMMEDIATE");
  writer.session("20261213_uncommitted", w().goose_cwd, now_ms() + 1000, 1, 1, "gpt-4o");
  GooseDb locker(w().home + "/.config/goose/sessions/sessions.db", false);
  locker.exec("BEGIN EXCLUSIVE");
  Json doc = w().json();
  writer.exec("ROLLBACK");
  locker.exec("ROLLBACK");

  const Json* codex = agent(doc, w().codex);
  ASSERT_TRUE(codex);
  EXPECT_EQ((*codex)["session_id"].text, "rollout-long");
  EXPECT_EQ((*codex)["model"].text, "gpt-5-codex");
  EXPECT_EQ((*codex)["tokens_total"].u(), 5300u);
  EXPECT_TRUE(listed(doc, "rollout-archived"));  // listed, never tied

  const Json* gemini = agent(doc, w().gemini);
  ASSERT_TRUE(gemini);
  EXPECT_EQ((*gemini)["session_id"].text, "session-2026-12-13T00-00-kv");
  EXPECT_EQ((*gemini)["tokens_input"].u(), 3000u);
  EXPECT_EQ((*gemini)["tokens_cache_read"].u(), 2000u);
  EXPECT_EQ((*gemini)["tokens_output"].u(), 120u);
  EXPECT_EQ((*gemini)["model"].text, "gemini-2.5-pro");
  EXPECT_EQ((*gemini)["current_task"].text, "It parses logs.");
  EXPECT_NEAR((*gemini)["cost_usd"].d(), (1000 * 1.25 + 2000 * 0.125 + 120 * 10) / 1e6, 1e-9);

  const Json* goose = agent(doc, w().goose);
  ASSERT_TRUE(goose);
  EXPECT_EQ((*goose)["session_id"].text, "20261213_kv");
  EXPECT_EQ((*goose)["tokens_total"].u(), 1500u);
  EXPECT_EQ((*goose)["model"].text, "gpt-4o");
  EXPECT_EQ((*goose)["current_task"].text, "Docs written");
  const Json* locked = agent(doc, w().locked_goose);
  ASSERT_TRUE(locked);
  EXPECT_TRUE((*locked)["session_id"].is_null());
}

}  // namespace
}  // namespace korvo::test
