// The interactive screen of the real binary in tmux (a private server per test): header
// totals from a real transcript and real fake-agent processes, keys that change the header
// and the footer, the size message on resize, the ways out (q, Ctrl-C, SIGTERM) and what
// they leave behind, quitting while a pass hangs in an outside tool, and the refusal to
// start without a terminal.
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "support/test_support.hpp"
#include "support/tmux.hpp"

namespace korvo::test {
namespace {

// Alternate screen, any-event mouse, SGR mouse, cursor shown.
std::string flags(Tmux& t) {
  return t.pane("#{alternate_on} #{mouse_any_flag} #{mouse_sgr_flag} #{cursor_flag}");
}

std::string read_all(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string real(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

std::string sh_quote(const std::string& s) { return "'" + s + "'"; }

// A temporary home with one busy Claude session and two fake agents whose working
// directories carry a unique tag, so --filter keeps other tests' agents out of the table.
struct World {
  TempDir tmp;
  std::string home, tag, claude_cwd;
  std::vector<Child> agents;

  World() {
    home = real(tmp.path());
    tag = home.substr(home.rfind('/') + 1);
    claude_cwd = home + "/work/kv-screen-claude";
    make_dirs(claude_cwd);
    make_dirs(home + "/work/kv-screen-aider");
    std::string encoded = claude_cwd;
    for (char& c : encoded)
      if (c == '/') c = '-';
    std::string transcript = home + "/.claude/projects/" + encoded + "/sess-screen.jsonl";
    write_file(
        transcript,
        R"({"type":"user","timestamp":"2026-12-13T00:00:00Z","message":{"role":"user","content":"please run the tests"}})"
        "\n"
        R"({"type":"assistant","timestamp":"2026-12-13T00:00:05Z","message":{"id":"m1","model":"claude-sonnet-4-5-20250929","role":"assistant","usage":{"input_tokens":1000,"output_tokens":500,"cache_read_input_tokens":20000,"cache_creation_input_tokens":0},"content":[{"type":"text","text":"Running the tests"}]}})"
        "\n");
    set_mtime_ms(transcript, now_ms());
    agents.push_back(spawn_sleeper("claude", claude_cwd));
    agents.push_back(spawn_sleeper("aider", home + "/work/kv-screen-aider"));
  }

  // A shell line that runs korvo in this home, writes its pid to `pidfile` and, once korvo
  // has ended, prints its status and the terminal modes.
  std::string script(const std::string& pidfile, const std::string& extra_env = "",
                     const std::string& args = "") const {
    std::string korvo =
        "exec env -u KORVO_EXTRA_HOMES -u KORVO_MATCH -u KORVO_PRICES -u NO_COLOR HOME=" +
        sh_quote(home) + " XDG_CONFIG_HOME=" + sh_quote(home + "/.config") + " " + extra_env + " " +
        sh_quote(korvo_bin()) + " --filter " + sh_quote(tag) + " " + args;
    return "sh -c " + sh_quote("echo $$ > " + pidfile + "; " + korvo) +
           "; echo EXIT=$?; stty -a; echo END; exec sleep 120";
  }
};

pid_t read_pid(Tmux& t, const std::string& pidfile) {
  EXPECT_TRUE(t.wait_for([&] { return !read_all(pidfile).empty(); })) << t.screen();
  std::string s = read_all(pidfile);
  return s.empty() ? 0 : static_cast<pid_t>(std::stol(s));
}

TEST(ScreenInTmux, HeaderKeysAndResize) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  World w;
  const std::string pidfile = w.tmp.sub("pid");
  Tmux t("korvo-screen-test");
  ASSERT_EQ(
      t.cmd({"new-session", "-d", "-s", "t", "-x", "260", "-y", "50", w.script(pidfile)}).status,
      0);
  read_pid(t, pidfile);

  EXPECT_TRUE(t.wait_for([&] { return flags(t) == "1 1 1 0"; })) << flags(t);
  // Tokens of the one transcript: 21 000 input (20 000 of them cached) and 500 output.
  ASSERT_TRUE(t.shows(" 21.5k tokens ")) << t.screen();
  EXPECT_TRUE(t.shows(" cost ")) << t.screen();
  EXPECT_TRUE(t.shows("cache-saved")) << t.screen();
  EXPECT_TRUE(t.shows("sort:smart▼  group:on")) << t.screen();
  EXPECT_TRUE(t.shows("filter:" + w.tag)) << t.screen();
  EXPECT_TRUE(t.shows("s sort(smart▼) · S rev · x tok(cumulative)")) << t.screen();

  t.keys("p");
  EXPECT_TRUE(t.shows(" PAUSED ")) << t.screen();
  EXPECT_TRUE(t.shows("p resume · ")) << t.screen();
  t.keys("p");
  EXPECT_TRUE(t.shows("p pause · ")) << t.screen();
  EXPECT_EQ(t.screen().find(" PAUSED "), std::string::npos);

  t.keys("s");
  EXPECT_TRUE(t.shows("sort:cpu▼")) << t.screen();
  EXPECT_TRUE(t.shows("s sort(cpu▼)")) << t.screen();
  t.keys("S");
  EXPECT_TRUE(t.shows("sort:cpu▲")) << t.screen();
  EXPECT_TRUE(t.shows("s sort(cpu▲)")) << t.screen();
  // Fresh: 1 000 uncached input plus 500 output.
  t.keys("x");
  EXPECT_TRUE(t.shows(" 1.5k tokens·fresh ")) << t.screen();
  EXPECT_TRUE(t.shows("x tok(fresh)")) << t.screen();

  t.cmd({"resize-window", "-t", "t", "-x", "59", "-y", "30"});
  EXPECT_TRUE(t.shows("korvo needs at least 60×16 (have 59×30).")) << t.screen();
  EXPECT_TRUE(t.shows("Resize the terminal or use `korvo --once`.")) << t.screen();
  t.cmd({"resize-window", "-t", "t", "-x", "80", "-y", "15"});
  EXPECT_TRUE(t.shows("(have 80×15)")) << t.screen();
  t.cmd({"resize-window", "-t", "t", "-x", "99", "-y", "30"});
  EXPECT_TRUE(t.shows("▸ charts hidden — need ≥100 cols")) << t.screen();
  EXPECT_EQ(t.screen().find("korvo needs"), std::string::npos) << t.screen();
  t.cmd({"resize-window", "-t", "t", "-x", "100", "-y", "40"});
  EXPECT_TRUE(t.shows("╭ CPU ")) << t.screen();
  EXPECT_EQ(t.screen().find("charts hidden"), std::string::npos) << t.screen();

  t.keys("q");
  EXPECT_TRUE(t.shows("END")) << t.screen();
  EXPECT_NE(t.screen().find("EXIT=0"), std::string::npos) << t.screen();
}

TEST(ScreenInTmux, OptionsConfigurationAndPaletteReachTheScreen) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  World w;
  write_file(w.home + "/.config/korvo/config.toml", "sort_desc = false\ncompact = true\n");
  struct Case {
    const char* name;
    std::string env, args;
    std::vector<std::string> shown;
    bool rgb;  // 24-bit colours on screen
  };
  const Case cases[] = {
      {"file settings and options",
       "",
       "--sort cpu --tokens fresh",
       {"s sort(cpu▲)", "x tok(fresh)", "C compact(on)", "1.5k tokens·fresh"},
       true},
      {"NO_COLOR wins over a theme", "NO_COLOR=1", "--theme nord", {"sort:smart▼"}, false},
      {"--no-color", "", "--no-color --theme dracula", {"sort:smart▼"}, false},
      {"a theme", "", "--theme light", {"sort:smart▲", "C compact(on)"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pidfile = w.tmp.sub(std::string("pid-opt-") + std::to_string(&c - cases));
    Tmux t("korvo-screen-test");
    // The colourless cases skip the file so its sort_desc does not hide what they check.
    std::string args = c.args + (c.rgb ? "" : " --no-config");
    ASSERT_EQ(t.cmd({"new-session", "-d", "-s", "t", "-x", "260", "-y", "40",
                     w.script(pidfile, c.env, args)})
                  .status,
              0);
    read_pid(t, pidfile);
    ASSERT_TRUE(t.shows(" korvo v")) << t.screen();
    for (const std::string& text : c.shown)
      EXPECT_TRUE(t.shows(text)) << text << "\n" << t.screen();
    std::string styled = t.cmd({"capture-pane", "-p", "-e", "-t", "t"}).out;
    EXPECT_EQ(styled.find("38;2;") != std::string::npos, c.rgb) << styled.substr(0, 400);
    t.keys("q");
    EXPECT_TRUE(t.shows("EXIT=0")) << t.screen();
  }
}

TEST(ScreenInTmux, EveryWayOutRestoresTheTerminal) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  World w;
  struct Case {
    const char* name;
    std::function<void(Tmux&, pid_t)> end;
    const char* exit_line;
  };
  const Case cases[] = {
      {"q", [](Tmux& t, pid_t) { t.keys("q"); }, "EXIT=0"},
      {"Ctrl-C", [](Tmux& t, pid_t) { t.keys("C-c"); }, "EXIT=0"},
      {"q from a popup first closes it, Ctrl-C from the kill question quits",
       [](Tmux& t, pid_t) {
         t.keys("?");
         EXPECT_TRUE(t.shows("╭ Help ─")) << t.screen();
         t.keys("q");
         EXPECT_TRUE(t.wait_for([&] { return t.screen().find("╭ Help ─") == std::string::npos; }))
             << t.screen();
         EXPECT_NE(t.screen().find("korvo v"), std::string::npos) << "still running\n"
                                                                  << t.screen();
         t.keys("C-c");
       },
       "EXIT=0"},
      {"SIGTERM", [](Tmux&, pid_t pid) { kill(pid, SIGTERM); }, "EXIT=143"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pidfile = w.tmp.sub(std::string("pid-") + std::to_string(&c - cases));
    Tmux t("korvo-screen-test");
    ASSERT_EQ(
        t.cmd({"new-session", "-d", "-s", "t", "-x", "120", "-y", "40", w.script(pidfile)}).status,
        0);
    pid_t pid = read_pid(t, pidfile);
    ASSERT_TRUE(t.shows(" korvo v")) << t.screen();
    EXPECT_TRUE(t.wait_for([&] { return flags(t) == "1 1 1 0"; })) << flags(t);
    c.end(t, pid);
    ASSERT_TRUE(t.shows("END")) << t.screen();
    std::string s = t.screen();
    EXPECT_NE(s.find(c.exit_line), std::string::npos) << s;
    EXPECT_TRUE(t.wait_for([&] { return flags(t) == "0 0 0 1"; }))
        << "main screen, no mouse reporting, cursor shown: " << flags(t);
    EXPECT_NE(s.find(" icanon"), std::string::npos) << s;
    EXPECT_NE(s.find(" echo "), std::string::npos) << s;
    EXPECT_EQ(s.find("korvo v"), std::string::npos) << "the screen went with the alternate screen\n"
                                                    << s;
  }
}

TEST(ScreenInTmux, QuitDoesNotWaitForAPassStuckInAnOutsideTool) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  World w;
  // An nvidia-smi that hangs: the pass that asks it waits until the runner's deadline
  // kills it. Its pid tells whether korvo waited for that pass before ending.
  const std::string bin = w.tmp.sub("bin");
  const std::string tool_pid = w.tmp.sub("tool-pid");
  write_file(bin + "/nvidia-smi", "#!/bin/sh\necho $$ > " + tool_pid + "\nexec sleep 20\n");
  chmod((bin + "/nvidia-smi").c_str(), 0755);
  const std::string pidfile = w.tmp.sub("pid");
  Tmux t("korvo-screen-test");
  std::string path = bin + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  ASSERT_EQ(t.cmd({"new-session", "-d", "-s", "t", "-x", "120", "-y", "40",
                   w.script(pidfile, "PATH=" + sh_quote(path))})
                .status,
            0);
  read_pid(t, pidfile);
  ASSERT_TRUE(t.wait_for([&] { return !read_all(tool_pid).empty(); }))
      << "the first pass asks the tool";
  const pid_t tool = static_cast<pid_t>(std::stol(read_all(tool_pid)));
  ASSERT_TRUE(t.shows(" korvo v")) << t.screen();
  t.keys("q");
  ASSERT_TRUE(t.shows("END")) << t.screen();
  EXPECT_NE(t.screen().find("EXIT=0"), std::string::npos) << t.screen();
  // Had korvo waited for the pass, the runner would have killed the tool on its way out.
  EXPECT_EQ(kill(tool, 0), 0) << "korvo ended while the pass was still waiting for the tool";
  kill(tool, SIGKILL);
}

TEST(Screen, NoTerminalIsAnErrorBeforeAnyOutput) {
  World w;
  RunResult r = run({korvo_bin(), "--filter", w.tag}, {{"HOME", w.home}}, "", 30);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("korvo: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("terminal"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace korvo::test
