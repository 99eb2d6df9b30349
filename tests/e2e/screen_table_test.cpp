// The agents table and its popups on the real binary in tmux, with real fake-agent
// processes and Claude, Codex and Aider transcripts in a temporary home: rows and their
// columns, selecting with keys and the mouse, the detail popup, filtering, sorting, help,
// ending exactly the selected agent, --pid, and the charts column from 100 columns on.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "support/tmux.hpp"

namespace korvo::test {
namespace {

// A home with a Claude transcript running a tool, a Codex rollout and an Aider history,
// and one fake agent for each, in directories that carry a unique tag.
struct World {
  TempDir tmp;
  std::string home, tag;
  std::vector<Child> agents;
  pid_t claude = 0, codex = 0, aider = 0;

  World() {
    home = real_path(tmp.path());
    tag = home.substr(home.rfind('/') + 1);
    auto dir = [&](const std::string& name) {
      std::string d = home + "/work/" + name;
      make_dirs(d);
      return d;
    };
    const std::string claude_cwd = dir("kv-tbl-claude"), codex_cwd = dir("kv-tbl-codex"),
                      aider_cwd = dir("kv-tbl-aider");
    std::string encoded = claude_cwd;
    for (char& c : encoded)
      if (c == '/') c = '-';
    const unsigned long long now = now_ms();
    const std::string claude_file = home + "/.claude/projects/" + encoded + "/sess-tbl.jsonl";
    write_file(
        claude_file,
        R"({"type":"user","timestamp":"2026-12-13T00:00:00Z","message":{"role":"user","content":"please run the tests"}})"
        "\n"
        R"({"type":"assistant","timestamp":"2026-12-13T00:00:05Z","message":{"id":"m1","model":"claude-sonnet-4-5-20250929","role":"assistant","usage":{"input_tokens":1000,"output_tokens":500,"cache_read_input_tokens":20000,"cache_creation_input_tokens":0},"content":[{"type":"tool_use","id":"tu1","name":"Bash","input":{"command":"make test"}}]}})"
        "\n");
    set_mtime_ms(claude_file, now);
    const std::string codex_file = home + "/.codex/sessions/2026/12/13/rollout-tbl.jsonl";
    write_file(
        codex_file,
        R"({"type":"session_meta","payload":{"id":"tbl","cwd":")" + codex_cwd + R"("}})"
        "\n"
        R"({"type":"turn_context","payload":{"model":"gpt-5-codex"}})"
        "\n"
        R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"refactor the parser"}]}})"
        "\n"
        R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":5000,"cached_input_tokens":4000,"output_tokens":300}}}})"
        "\n");
    set_mtime_ms(codex_file, now);
    const std::string aider_file = aider_cwd + "/.aider.chat.history.md";
    write_file(aider_file,
               "# aider chat started at 2026-12-13 00:00:00\n\n#### add a login page\n\nSure.\n");
    set_mtime_ms(aider_file, now);
    auto start = [&](const std::string& argv0, const std::string& cwd) {
      agents.push_back(spawn_sleeper(argv0, cwd));
      return agents.back().pid();
    };
    claude = start("claude", claude_cwd);
    codex = start("codex", codex_cwd);
    aider = start("aider", aider_cwd);
  }

  // The label and pid cells of an agent's table row, as only the table shows them.
  std::string cells(pid_t pid) const {
    std::string label = pid == claude ? "claude" : pid == codex ? "codex" : "aider";
    std::string p = std::to_string(pid);
    return label + std::string(9 - label.size(), ' ') + " " + std::string(7 - p.size(), ' ') + p;
  }

  // Runs korvo in this home, filtered to this world's agents, then keeps the pane open.
  std::string script(const std::string& args = "") const {
    return "sh -c " +
           shell_quote("exec env -u KORVO_EXTRA_HOMES -u KORVO_MATCH -u KORVO_PRICES -u NO_COLOR HOME=" +
                    shell_quote(home) + " XDG_CONFIG_HOME=" + shell_quote(home + "/.config") + " " +
                    shell_quote(korvo_bin()) + " --no-config --filter " + shell_quote(tag) + " " + args) +
           "; echo EXIT=$?; exec sleep 120";
  }
};

std::vector<std::string> lines_of(const std::string& screen) {
  std::vector<std::string> out;
  std::istringstream in(screen);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The screen row (0-based) that shows `text`, or -1.
int row_with(const std::string& screen, const std::string& text) {
  const std::vector<std::string> lines = lines_of(screen);
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}


// Opens the detail popup of the selected row and returns the pid in its title.
std::string popup_pid(Tmux& t) {
  t.keys("Enter");
  std::string pid;
  t.wait_for([&] {
    for (const std::string& l : lines_of(t.screen())) {
      const size_t at = l.find(" pid ");
      if (l.find("╭ ") == std::string::npos || at == std::string::npos ||
          l.find(" · kv-tbl-") == std::string::npos)
        continue;
      pid = l.substr(at + 5, l.find(' ', at + 5) - at - 5);
      return true;
    }
    return false;
  });
  t.keys("Escape");
  t.wait_for([&] { return t.screen().find("─ Live preview") == std::string::npos; });
  return pid;
}

// A left click at a 0-based screen cell, as SGR mouse reports it.
void click(Tmux& t, int col, int row) {
  const std::string at = std::to_string(col + 1) + ";" + std::to_string(row + 1);
  t.cmd({"send-keys", "-t", "t", "-l", "\x1b[<0;" + at + "M"});
  t.cmd({"send-keys", "-t", "t", "-l", "\x1b[<0;" + at + "m"});
}

bool alive(pid_t pid) {
  // A killed child stays a zombie until its Child reaps it; read its state.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(stat)), {});
  const size_t close = s.rfind(')');
  return close != std::string::npos && close + 2 < s.size() && s[close + 2] != 'Z';
}

TEST(TableInTmux, RowsSelectionPopupFilterSortHelpAndKill) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  World w;
  Tmux t("korvo-table-test");
  ASSERT_EQ(t.start(w.script(), 260, 45).status, 0);

  // Every agent's row: label, pid and what it is doing.
  ASSERT_TRUE(t.shows(" Bash")) << t.screen();
  ASSERT_TRUE(t.shows("refactor the parser")) << t.screen();
  ASSERT_TRUE(t.shows("add a login page")) << t.screen();
  std::string s = t.screen();
  for (auto [label, pid] : {std::pair<std::string, pid_t>{"claude", w.claude},
                            {"codex", w.codex},
                            {"aider", w.aider}}) {
    const int r = row_with(s, w.cells(pid));
    ASSERT_GE(r, 0) << label << "\n" << s;
    EXPECT_NE(lines_of(s)[r].find(label), std::string::npos) << lines_of(s)[r];
  }
  // Claude's row ends in its 21.5k cumulative tokens, its cost and the tool it runs.
  const std::string claude_row = lines_of(s)[row_with(s, w.cells(w.claude))];
  EXPECT_TRUE(std::regex_search(claude_row, std::regex(R"( 21\.5k +\$\d+\.\d\d Bash)"))) << claude_row;
  EXPECT_TRUE(t.shows("● kv-tbl-claude  1 agent · ")) << "group lines\n" << t.screen();

  // Agent order without groups: aider, claude, codex; 'S' turns it around.
  t.keys("g");
  for (int i = 0; i < 6; ++i) t.keys("s");
  ASSERT_TRUE(t.shows("sort:agent▲")) << t.screen();
  ASSERT_TRUE(t.wait_for([&] {
    s = t.screen();
    return row_with(s, w.cells(w.aider)) < row_with(s, w.cells(w.claude)) &&
           row_with(s, w.cells(w.claude)) < row_with(s, w.cells(w.codex)) &&
           row_with(s, "kv-tbl-claude  1 agent") < 0;
  })) << s;
  t.keys("S");
  ASSERT_TRUE(t.wait_for([&] {
    s = t.screen();
    return row_with(s, w.cells(w.codex)) < row_with(s, w.cells(w.aider));
  })) << s;
  t.keys("S");

  // Keys move the selection; Enter opens the popup of the selected pid.
  t.keys("Home");
  EXPECT_EQ(popup_pid(t), std::to_string(w.aider));
  t.keys("j");
  EXPECT_EQ(popup_pid(t), std::to_string(w.claude));
  t.keys("j");
  t.keys("k");
  EXPECT_EQ(popup_pid(t), std::to_string(w.claude));

  // A click selects a row; a second click on it opens its popup.
  s = t.screen();
  const int codex_row = row_with(s, w.cells(w.codex));
  ASSERT_GE(codex_row, 0) << s;
  click(t, 20, codex_row);
  t.wait_for([&] { return false; }, 0.3);
  EXPECT_EQ(t.screen().find("─ Live preview"), std::string::npos) << "one click only selects";
  click(t, 20, codex_row);
  ASSERT_TRUE(t.shows("─ Live preview")) << t.screen();
  EXPECT_TRUE(t.shows("pid " + std::to_string(w.codex) + " ")) << t.screen();
  EXPECT_TRUE(t.shows("gpt-5-codex")) << t.screen();
  t.keys("Escape");
  ASSERT_TRUE(t.wait_for([&] { return t.screen().find("─ Live preview") == std::string::npos; }));

  // '/' filters the rows; Esc clears the filter, while editing it and after. The tag goes
  // back in each time so other tests' agents stay out of the table.
  auto type = [&](const std::string& text) { t.cmd({"send-keys", "-t", "t", "-l", text}); };
  auto retag = [&] {
    t.keys("/");
    type(w.tag);
    t.keys("Enter");
    ASSERT_TRUE(t.shows("filter:" + w.tag + "  ")) << t.screen();
  };
  auto cleared = [&] {
    return t.wait_for([&] {
      const std::vector<std::string> l = lines_of(t.screen());
      return l.size() > 1 && l[1].find("filter:") == std::string::npos;
    });
  };
  t.keys("/");
  type(w.tag + "/work/kv-tbl-aider");
  ASSERT_TRUE(t.shows(" filter:  " + w.tag + "/work/kv-tbl-aider█")) << t.screen();
  ASSERT_TRUE(t.wait_for([&] { return row_with(t.screen(), w.cells(w.claude)) < 0; }))
      << t.screen();
  EXPECT_GE(row_with(t.screen(), w.cells(w.aider)), 0) << t.screen();
  t.keys("Escape");
  EXPECT_TRUE(cleared()) << t.screen();
  retag();
  t.keys("/");
  type("nothing-here");
  t.keys("Enter");
  ASSERT_TRUE(t.shows("(no agents match \"nothing-here\" — Esc to clear)")) << t.screen();
  t.keys("Escape");
  EXPECT_TRUE(cleared()) << t.screen();
  retag();
  ASSERT_TRUE(t.wait_for([&] { return row_with(t.screen(), w.cells(w.codex)) >= 0; }));

  // Help.
  t.keys("?");
  ASSERT_TRUE(t.shows("╭ Help ─")) << t.screen();
  EXPECT_TRUE(t.shows("toggle columns: 1 PID")) << t.screen();
  t.keys("Escape");
  ASSERT_TRUE(t.wait_for([&] { return t.screen().find("╭ Help ─") == std::string::npos; }));

  // K then y ends the selected agent, and only that one.
  t.keys("Home");
  t.keys("j");
  ASSERT_EQ(popup_pid(t), std::to_string(w.claude));
  t.keys("K");
  ASSERT_TRUE(t.shows("╭ Stop agent? ")) << t.screen();
  EXPECT_TRUE(t.shows("pid " + std::to_string(w.claude) + " · kv-tbl-claude")) << t.screen();
  t.keys("y");
  EXPECT_TRUE(t.wait_for([&] { return !alive(w.claude); })) << "the selected agent ends";
  ASSERT_TRUE(t.wait_for([&] { return row_with(t.screen(), w.cells(w.claude)) < 0; }))
      << t.screen();
  EXPECT_TRUE(alive(w.codex));
  EXPECT_TRUE(alive(w.aider));
  EXPECT_GE(row_with(t.screen(), w.cells(w.codex)), 0) << t.screen();

  t.keys("q");
  EXPECT_TRUE(t.shows("EXIT=0")) << t.screen();
}

TEST(TableInTmux, PidOptionOpensItsPopupAndTheChartsNeedOneHundredColumns) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  World w;
  Tmux t("korvo-table-test");
  ASSERT_EQ(t.start(w.script("--pid " + std::to_string(w.codex)), 100, 30).status, 0);
  ASSERT_TRUE(t.shows("─ Live preview")) << t.screen();
  EXPECT_TRUE(t.shows("codex pid " + std::to_string(w.codex) + " · kv-tbl-codex")) << t.screen();
  EXPECT_TRUE(t.shows("refactor the parser")) << t.screen();
  t.keys("Escape");
  ASSERT_TRUE(t.wait_for([&] { return t.screen().find("─ Live preview") == std::string::npos; }));
  EXPECT_TRUE(t.shows("╭ CPU ")) << t.screen();
  EXPECT_EQ(t.screen().find("charts hidden"), std::string::npos);

  t.cmd({"resize-window", "-t", "t", "-x", "99", "-y", "30"});
  ASSERT_TRUE(t.shows("╭ Agents ▸ charts hidden — need ≥100 cols ─")) << t.screen();
  EXPECT_EQ(t.screen().find("╭ CPU "), std::string::npos) << t.screen();
  // The rows are still there, with every column that fits.
  EXPECT_GE(row_with(t.screen(), w.cells(w.codex)), 0) << t.screen();
  t.keys("q");
  EXPECT_TRUE(t.shows("EXIT=0")) << t.screen();
}

}  // namespace
}  // namespace korvo::test
