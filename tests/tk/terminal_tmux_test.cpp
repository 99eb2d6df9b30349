// The demo program in a real terminal (tmux on a private socket): the terminal is taken
// over while it runs and given back after a normal quit, SIGTERM, an uncaught exception
// on the UI thread and a fatal signal; keys reach it with standard input redirected;
// and, with no terminal at all, a set-up that fails cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "support/test_support.hpp"
#include "support/tmux.hpp"

namespace korvo::tk {
namespace {

using korvo::test::run;
using korvo::test::RunResult;
using korvo::test::TempDir;
using korvo::test::Tmux;

std::string read_all(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(TkTerminalInTmux, TerminalIsGivenBackHoweverTheProgramEnds) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  const std::string demo = std::string(KORVO_TEST_HELPERS_DIR) + "/korvo_tk_demo";

  struct Case {
    const char* name;
    std::function<void(Tmux&, pid_t)> end;
    const char* exit_line;
  };
  const Case cases[] = {
      {"normal quit", [](Tmux& t, pid_t) { t.cmd({"send-keys", "-t", "t", "q"}); }, "EXIT=0"},
      {"SIGTERM", [](Tmux&, pid_t pid) { kill(pid, SIGTERM); }, "EXIT=143"},
      {"exception escaping the UI thread", [](Tmux& t, pid_t) { t.cmd({"send-keys", "-t", "t", "x"}); },
       "EXIT=134"},
      {"fatal signal", [](Tmux& t, pid_t) { t.cmd({"send-keys", "-t", "t", "s"}); }, "EXIT=139"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string pidfile = dir.sub("pid");
    Tmux t;
    std::string script = "'" + demo + "' '" + pidfile + "'; echo EXIT=$?; stty -a; echo END; exec sleep 120";
    ASSERT_EQ(t.cmd({"new-session", "-d", "-s", "t", "-x", "100", "-y", "30", "sh", "-c", script}).status, 0);
    ASSERT_TRUE(t.wait_for([&] { return !read_all(pidfile).empty(); })) << t.screen();
    pid_t pid = static_cast<pid_t>(std::stol(read_all(pidfile)));

    // tmux takes the program's output in its own time: every look waits for it.
    EXPECT_TRUE(t.wait_for([&] { return t.flags() == "1 1 1 0"; }))
        << "alternate screen, mouse reporting, hidden cursor while running: " << t.flags();
    EXPECT_TRUE(t.wait_for([&] { return t.screen().find("╭ tk demo ─") != std::string::npos; })) << t.screen();
    t.cmd({"send-keys", "-t", "t", "Up"});
    EXPECT_TRUE(t.wait_for([&] { return t.screen().find("last: key up") != std::string::npos; })) << t.screen();
    t.cmd({"set-buffer", "pasted text"});
    t.cmd({"paste-buffer", "-p", "-t", "t"});
    EXPECT_TRUE(t.wait_for([&] { return t.screen().find("last: paste pasted text") != std::string::npos; }))
        << "bracketed paste arrives as one event\n" << t.screen();
    // Keys that follow a paste without a pause are taken for its tail and dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    c.end(t, pid);
    ASSERT_TRUE(t.wait_for([&] { return t.screen().find("END") != std::string::npos; })) << t.screen();
    std::string s = t.screen();
    EXPECT_NE(s.find(c.exit_line), std::string::npos) << s;
    EXPECT_TRUE(t.wait_for([&] { return t.flags() == "0 0 0 1"; }))
        << "main screen, no mouse reporting, cursor shown: " << t.flags();
    EXPECT_NE(s.find(" icanon"), std::string::npos) << "line editing is back\n" << s;
    EXPECT_NE(s.find(" echo "), std::string::npos) << "echo is back\n" << s;
    EXPECT_EQ(s.find("tk demo"), std::string::npos) << "the demo's screen is gone with the alternate screen\n" << s;
  }
}

TEST(TkTerminalInTmux, KeysStillArriveWhenStandardInputIsRedirected) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  const std::string demo = std::string(KORVO_TEST_HELPERS_DIR) + "/korvo_tk_demo";
  TempDir dir;
  const std::string pidfile = dir.sub("pid");
  Tmux t;
  std::string script = "'" + demo + "' '" + pidfile + "' </dev/null; echo EXIT=$?; exec sleep 120";
  ASSERT_EQ(t.cmd({"new-session", "-d", "-s", "t", "-x", "100", "-y", "30", "sh", "-c", script}).status, 0);
  ASSERT_TRUE(t.wait_for([&] { return !read_all(pidfile).empty(); })) << t.screen();
  t.cmd({"send-keys", "-t", "t", "Up"});
  EXPECT_TRUE(t.wait_for([&] { return t.screen().find("last: key up") != std::string::npos; })) << t.screen();
  t.cmd({"send-keys", "-t", "t", "q"});
  EXPECT_TRUE(t.wait_for([&] { return t.screen().find("EXIT=0") != std::string::npos; })) << t.screen();
}

// Standard output is a pipe here: raw mode cannot be enabled, and the error comes back
// before a single escape sequence is written.
TEST(TkTerminal, SetupOnANonTerminalFailsBeforeWritingAnything) {
  RunResult r = run({std::string(KORVO_TEST_HELPERS_DIR) + "/korvo_tk_demo"}, {}, "", 20.0);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("korvo_tk_demo: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace korvo::tk
