// The side panels of the real screen in tmux: a fake claude agent with a transcript (tokens
// and a sub-agent in flight) and a dozen recent sessions beside it. Other tests' agents on
// this machine show up in the panels too, so only what this home alone decides is checked:
// the tokens figures, the CPU core count, the machine's memory, the spawning count, the
// sub-agent line, and the sessions panel scrolled by the mouse wheel within its range.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"
#include "support/tmux.hpp"
#include "util/format.hpp"

namespace korvo::test {
namespace {

std::string encoded(std::string dir) {
  for (char& c : dir)
    if (c == '/') c = '-';
  return dir;
}

uint64_t mem_total_bytes() {
  std::ifstream f("/proc/meminfo");
  std::string key;
  uint64_t kb = 0;
  while (f >> key >> kb)
    if (key == "MemTotal:") return kb * 1024;
  return 0;
}

// The rows of the sessions panel: each screen row's text right of the panel's left border.
std::vector<std::string> sessions_rows(const std::string& screen) {
  std::vector<std::string> rows;
  bool in = false;
  size_t pos = 0;
  while (pos < screen.size()) {
    size_t nl = screen.find('\n', pos);
    std::string line = screen.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? screen.size() : nl + 1;
    if (line.find("╭ Claude sessions") != std::string::npos) {
      in = true;
      continue;
    }
    if (in && line.find("╰") != std::string::npos && line.rfind("││") == std::string::npos) break;
    if (in) rows.push_back(line.substr(line.rfind("││") + std::string("││").size()));
  }
  return rows;
}

std::string utc_text(std::chrono::system_clock::time_point t) {
  const time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  gmtime_r(&secs, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The plans' line: a Claude session spending now and a Codex rollout reporting its windows.
TEST(PanelsInTmux, PlanLineHeaderItemAndDetail) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  TempDir tmp;
  const std::string home = std::filesystem::canonical(tmp.path()).string();
  const auto now = std::chrono::system_clock::now();
  write_file(home + "/.claude/projects/-w-kvplan/s.jsonl",
             R"({"type":"user","timestamp":")" + utc_text(now - std::chrono::minutes(8)) +
                 R"(","message":{"role":"user","content":"go"}})" "\n"
                 R"({"type":"assistant","timestamp":")" + utc_text(now - std::chrono::minutes(5)) +
                 R"(","message":{"id":"m1","model":"claude-sonnet-4-5","role":"assistant","usage":{"input_tokens":200000,"output_tokens":20000,"cache_read_input_tokens":0,"cache_creation_input_tokens":0},"content":[]}})" "\n");
  write_file(home + "/.codex/sessions/2026/12/13/rollout-plan.jsonl",
             R"({"type":"session_meta","payload":{"id":"p","cwd":"/w/kvplan"}})" "\n"
             R"({"type":"event_msg","payload":{"type":"token_count","info":null,"rate_limits":{"primary":{"used_percent":37.0,"window_minutes":300,"resets_at":4102444800},"secondary":{"used_percent":11.0,"window_minutes":10080,"resets_at":4102444800}}}})" "\n");

  Tmux t("korvo-plan-test");
  ASSERT_EQ(t.start("exec env -u KORVO_EXTRA_HOMES -u KORVO_MATCH -u KORVO_PRICES -u NO_COLOR HOME='" + home +
                        "' XDG_CONFIG_HOME='" + home + "/.config' '" + korvo_bin() + "' --no-config -i 0.5",
                    200, 45)
                .status,
            0);
  // sonnet: 200k in at $3/M and 20k out at $15/M make $0.90 so far.
  EXPECT_TRUE(t.shows("Plan Claude 5h block: $0.90 · 220.0k tok · ")) << t.screen();
  // The panel is too narrow for one line here: the windows take a line of their own.
  EXPECT_TRUE(t.shows("     Codex: 5h 37 % (resets ")) << t.screen();
  EXPECT_TRUE(t.shows(") · week 11 %")) << t.screen();
  EXPECT_TRUE(t.shows(" 5h 37% plan ")) << t.screen();

  // A Codex agent's detail popup shows its windows.
  make_dirs(home + "/w/kvplan");
  Child codex = spawn_sleeper("codex", home + "/w/kvplan");
  Tmux d("korvo-plan-detail-test");
  ASSERT_EQ(d.start("exec env -u KORVO_EXTRA_HOMES -u KORVO_MATCH -u KORVO_PRICES -u NO_COLOR HOME='" + home +
                        "' XDG_CONFIG_HOME='" + home + "/.config' '" + korvo_bin() + "' --no-config -i 0.5 --pid " +
                        std::to_string(codex.pid()),
                    200, 45)
                .status,
            0);
  EXPECT_TRUE(d.shows("plan      5h 37 % (resets ")) << d.screen();
}

TEST(PanelsInTmux, FiguresFromThisHomeAndTheWheelOverSessions) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  TempDir tmp;
  const std::string home = std::filesystem::canonical(tmp.path()).string();
  const std::string tag = home.substr(home.rfind('/') + 1);
  const std::string cwd = home + "/work/kvpanel";
  make_dirs(cwd);
  write_file(
      home + "/.claude/projects/" + encoded(cwd) + "/main.jsonl",
      R"({"type":"user","timestamp":"2026-01-01T00:00:00Z","message":{"role":"user","content":"tidy the panels"}})"
      "\n"
      R"({"type":"assistant","timestamp":"2026-01-01T00:00:05Z","message":{"id":"m1","model":"claude-sonnet-4-5-20250929","role":"assistant","usage":{"input_tokens":1000,"output_tokens":500,"cache_read_input_tokens":20000,"cache_creation_input_tokens":0},"content":[{"type":"text","text":"Looking"},{"type":"tool_use","id":"toolu_1","name":"Task","input":{"description":"survey the panel code","subagent_type":"Explore"}}]}})"
      "\n");
  // Sessions of agents that are gone: recent tasks enough to overflow the panel.
  for (int i = 1; i <= 12; ++i)
    write_file(
        home + "/.claude/projects/-w-kvextra" + std::to_string(i) + "/s.jsonl",
        R"({"type":"assistant","timestamp":"2026-01-01T00:00:00Z","message":{"id":"x","role":"assistant","content":[{"type":"text","text":"extra task )" +
            std::to_string(i) +
            R"("}]}})"
            "\n");
  Child agent = spawn_sleeper("claude", cwd);

  Tmux t("korvo-panels-test");
  ASSERT_EQ(
      t.start("exec env -u KORVO_EXTRA_HOMES -u KORVO_MATCH -u KORVO_PRICES -u NO_COLOR HOME='" +
                  home + "' XDG_CONFIG_HOME='" + home + "/.config' '" + korvo_bin() +
                  "' --no-config --filter '" + tag + "' -i 0.5",
              150, 40)
          .status,
      0);
  // Tokens: the title's total and the agent's row, a full bar as the only agent with tokens.
  ASSERT_TRUE(t.shows("╭ Tokens total 21.5k  rate ")) << t.screen();
  EXPECT_TRUE(t.shows("kvpanel    claude   ██████████████  21.5k")) << t.screen();
  EXPECT_TRUE(t.shows("╭ CPU " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores · now "))
      << t.screen();
  EXPECT_TRUE(t.shows(" / " + format_bytes(mem_total_bytes()))) << t.screen();
  EXPECT_TRUE(t.shows("╭ Memory by agent ")) << t.screen();
  EXPECT_TRUE(t.shows("● spawn  ")) << t.screen();
  EXPECT_TRUE(t.shows("╭ Projects ")) << t.screen();
  // The agent's pending sub-agent makes it spawning.
  EXPECT_TRUE(t.wait_for([&] {
    return std::regex_search(t.screen(), std::regex("● SPWN +[1-9][0-9]* █"));
  })) << t.screen();

  // Ten rows more give the sessions panel eight rows inside, fewer than its lines.
  t.cmd({"resize-window", "-t", "t", "-x", "150", "-y", "50"});
  ASSERT_TRUE(t.shows("╭ Claude sessions — recent tasks ")) << t.screen();
  auto top = [&] {
    auto r = sessions_rows(t.screen());
    return r.empty() ? std::string() : r[0];
  };
  ASSERT_TRUE(t.wait_for([&] {
    return sessions_rows(t.screen()).size() == 8 && top().find(" 1 Task subagent in flight ") == 0;
  })) << t.screen();

  // The panel spans columns 100-149 and rows 39-48; SGR wheel events count from 1. Each
  // wheel step moves two lines; stepping down to the end shows every line once, this home's
  // tasks among them (other tests' sessions may be newer and come first).
  auto wheel = [&](bool down) {
    t.cmd({"send-keys", "-t", "t", "-l", down ? "\x1b[<65;126;45M" : "\x1b[<64;126;45M"});
  };
  std::string seen;
  std::vector<std::string> rows = sessions_rows(t.screen());
  for (int i = 0; i < 25; ++i) {
    wheel(true);
    const bool moved = t.wait_for([&] { return sessions_rows(t.screen()) != rows; }, 1);
    rows = sessions_rows(t.screen());
    for (const std::string& r : rows) seen += r + "\n";
    if (!moved) break;  // the end
  }
  ASSERT_EQ(rows.size(), 8u) << t.screen();
  EXPECT_EQ(rows[0].find("Task subagent"), std::string::npos) << t.screen();
  EXPECT_NE(seen.find("survey the panel code"), std::string::npos) << seen;
  EXPECT_NE(seen.find("extra task 1 "), std::string::npos) << seen;
  // Far past the end the view stays on the last page, its bottom row filled and the thumb
  // at the bottom, so a single wheel up moves it at once.
  for (int i = 0; i < 10; ++i) wheel(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  rows = sessions_rows(t.screen());
  ASSERT_EQ(rows.size(), 8u) << t.screen();
  EXPECT_NE(rows[7].find_first_not_of(" │█"), std::string::npos) << t.screen();
  EXPECT_NE(rows[7].find("█"), std::string::npos) << t.screen();
  wheel(false);
  EXPECT_TRUE(t.wait_for([&] { return sessions_rows(t.screen()) != rows; })) << t.screen();
  for (int i = 0; i < 30; ++i) wheel(false);
  EXPECT_TRUE(t.wait_for([&] { return top().find(" 1 Task subagent in flight ") == 0; }))
      << t.screen();
  t.keys("q");
}

}  // namespace
}  // namespace korvo::test
