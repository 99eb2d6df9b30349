// The real screen in tmux against input that must not act: pasted text that holds a
// paste-end sequence followed by keys (through tmux's bracketed paste-buffer and as raw
// bytes) never opens the kill question nor signals the agent, and a paste-start whose end
// never comes gives the keys back after a while. And suspending: Ctrl-Z or SIGTSTP gives the
// shell its terminal back, and fg brings the screen back whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/test_support.hpp"
#include "support/tmux.hpp"

namespace korvo::test {
namespace {

bool alive(pid_t pid) {
  // A killed child stays a zombie until its Child reaps it; read its state.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(stat)), {});
  const size_t close = s.rfind(')');
  return close != std::string::npos && close + 2 < s.size() && s[close + 2] != 'Z';
}

// One fake claude agent in a tagged directory of a temporary home, and korvo filtered to it
// in a tmux pane that prints korvo's exit status when it ends.
struct Screen {
  TempDir tmp;
  std::string home = real_path(tmp.path());
  std::string tag = home.substr(home.rfind('/') + 1);
  std::string cwd = home + "/work/kv-safety";
  Child agent = [&] {
    make_dirs(cwd);
    return spawn_sleeper("claude", cwd);
  }();
  Tmux t{"korvo-safety-test"};

  void start() {
    const std::string korvo = "env -u KORVO_EXTRA_HOMES -u KORVO_MATCH HOME=" + shell_quote(home) +
                              " XDG_CONFIG_HOME=" + shell_quote(home + "/.config") + " " +
                              shell_quote(korvo_bin()) + " --no-config --filter " +
                              shell_quote(tag) + " -i 0.3";
    ASSERT_EQ(t.start("sh -c " + shell_quote(korvo + "; echo EXIT=$?; exec sleep 120"), 120, 40).status, 0);
    ASSERT_TRUE(t.shows(" " + std::to_string(agent.pid()) + " ")) << t.screen();
  }
};

TEST(ScreenInput, PastedTextNeverTypesKeys) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  Screen s;
  s.start();
  const std::string payload = "text\x1b[201~Ky";
  // tmux's paste-buffer -p wraps the buffer in paste marks and keeps its ESC as it is.
  s.t.cmd({"set-buffer", payload});
  s.t.cmd({"paste-buffer", "-p", "-t", "t"});
  // The same bytes straight from the terminal, and split across writes that come together
  // (one tmux invocation, so the gaps between them do not hang on how fast this test forks).
  s.t.cmd({"send-keys", "-t", "t", "-l", "\x1b[200~" + payload + "\x1b[201~"});
  s.t.cmd({"send-keys", "-t", "t", "-l", "\x1b[200~text\x1b[201~", ";",  //
           "send-keys", "-t", "t", "-l", "K", ";",                            //
           "send-keys", "-t", "t", "-l", "y"});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(alive(s.agent.pid())) << "the pasted y sent SIGTERM";
  EXPECT_EQ(s.t.screen().find("Stop agent?"), std::string::npos) << s.t.screen();

  // Typed keys still work once the paste is over.
  s.t.keys("K");
  EXPECT_TRUE(s.t.shows("Stop agent?")) << s.t.screen();
  s.t.keys("Escape");
  EXPECT_TRUE(s.t.wait_for([&] { return s.t.screen().find("Stop agent?") == std::string::npos; }))
      << s.t.screen();
  s.t.keys("q");
  EXPECT_TRUE(s.t.shows("EXIT=0")) << s.t.screen();
}

TEST(ScreenInput, APasteWithoutItsEndGivesTheKeysBack) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  Screen s;
  s.start();
  s.t.cmd({"send-keys", "-t", "t", "-l", "\x1b[200~lost"});
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  s.t.keys("q");
  EXPECT_TRUE(s.t.shows("EXIT=0", 5)) << "q ignored after an unterminated paste\n" << s.t.screen();
}

TEST(ScreenSuspend, CtrlZAndSigtstpGiveTheTerminalBackAndFgTakesItAgain) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  Screen s;
  // An interactive shell with job control, as korvo is run from.
  ASSERT_EQ(s.t.start("env PS1='$ ' bash --norc --noprofile -i", 120, 40).status, 0);
  const std::string pidfile = s.home + "/pid";
  s.t.cmd({"send-keys", "-t", "t", "-l",
           "sh -c 'echo $$ > " + pidfile + "; exec env HOME=" + shell_quote(s.home) + " " +
               shell_quote(korvo_bin()) + " --no-config --filter " + shell_quote(s.tag) + "'"});
  s.t.keys("Enter");
  const std::string running = "1 1 1 0", given_back = "0 0 0 1";
  ASSERT_TRUE(s.t.wait_for([&] { return s.t.flags() == running; })) << s.t.flags();
  ASSERT_TRUE(s.t.shows(" korvo v")) << s.t.screen();
  const pid_t pid = static_cast<pid_t>(std::stol(read_file(pidfile)));

  auto stopped = [&](const char* how) {
    SCOPED_TRACE(how);
    EXPECT_TRUE(s.t.wait_for([&] { return s.t.flags() == given_back; }))
        << "main screen, no mouse reporting, cursor shown while stopped: " << s.t.flags();
    EXPECT_TRUE(s.t.shows("Stopped")) << s.t.screen();
    EXPECT_EQ(s.t.screen().find(" korvo v"), std::string::npos) << s.t.screen();
  };
  auto back = [&](const char* how) {
    SCOPED_TRACE(how);
    s.t.cmd({"send-keys", "-t", "t", "-l", "fg"});
    s.t.keys("Enter");
    EXPECT_TRUE(s.t.wait_for([&] { return s.t.flags() == running; })) << s.t.flags();
    // The whole frame, not only what changed since the stop.
    EXPECT_TRUE(s.t.shows(" korvo v")) << s.t.screen();
    EXPECT_TRUE(s.t.shows(" " + std::to_string(s.agent.pid()) + " ")) << s.t.screen();
    // Raw mode: a key acts without Enter.
    s.t.keys("?");
    EXPECT_TRUE(s.t.shows("╭ Help ─")) << s.t.screen();
    s.t.keys("Escape");
    EXPECT_TRUE(s.t.wait_for([&] { return s.t.screen().find("╭ Help ─") == std::string::npos; }));
  };

  s.t.keys("C-z");
  stopped("Ctrl-Z");
  back("fg after Ctrl-Z");

  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  stopped("SIGTSTP");
  // Continued while the shell has the terminal: korvo waits for the foreground rather than
  // drawing over the prompt.
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(s.t.flags(), given_back);
  back("fg after SIGTSTP and SIGCONT");

  s.t.keys("q");
  EXPECT_TRUE(s.t.wait_for([&] { return s.t.flags() == given_back; })) << s.t.flags();
}

}  // namespace
}  // namespace korvo::test
