// The mini-game on the real screen: the real binary in tmux (a private server), with one
// fake agent whose working directory carries this test's tag.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.hpp"
#include "support/tmux.hpp"

namespace korvo::test {
namespace {

// Runs the real binary inside a private tmux server, with one fake claude agent whose working
// directory holds a tag derived from the temp directory, so `--filter` shows only that agent. The
// test presses backtick to replace the Status distribution and Claude sessions panels with the
// game. It then presses Z to zoom the game over the Agents and CPU panels, Escape to unzoom only,
// backtick again to restore the panels, and q to quit. sh_quote wraps text in single quotes so
// paths and the whole command pass through the pane's shell as single words.
std::string sh_quote(const std::string& s) { return "'" + s + "'"; }

TEST(GameInTmux, BacktickShowsTheGameInPlaceOfTwoPanelsZoomAndBack) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  TempDir tmp;
  // The tag is "kvgame" followed by the temp directory's last path component, so it differs
  // between runs and appears only in this agent's cwd.
  const std::string tag = "kvgame" + tmp.path().substr(tmp.path().rfind('/') + 1);
  const std::string cwd = tmp.path() + "/work/" + tag;
  make_dirs(cwd);
  Child agent = spawn_sleeper("claude", cwd);
  // The three override variables are removed, and HOME and XDG_CONFIG_HOME point into the temp
  // directory, so no configuration from the machine's user reaches the binary.
  const std::string korvo = "env -u KORVO_EXTRA_HOMES -u KORVO_MATCH -u KORVO_PRICES HOME=" +
                            sh_quote(tmp.path()) + " XDG_CONFIG_HOME=" +
                            sh_quote(tmp.path() + "/.config") + " " + sh_quote(korvo_bin()) +
                            " --filter " + sh_quote(tag);
  Tmux t("korvo-game-test");
  // After korvo exits, the shell prints its exit status and then sleeps, which keeps the pane open
  // so the final check can still read EXIT= on screen.
  ASSERT_EQ(t.start("sh -c " + sh_quote(korvo + "; echo EXIT=$?; exec sleep 60"), 160, 45).status,
            0);

  ASSERT_TRUE(t.shows("Status distribution")) << t.screen();
  EXPECT_TRUE(t.shows("Claude sessions")) << t.screen();
  EXPECT_EQ(t.screen().find("korvo:dodge"), std::string::npos);

  t.keys("`");
  ASSERT_TRUE(t.shows("╭ korvo:dodge — score ")) << t.screen();
  EXPECT_TRUE(t.shows("SPC fire  b bomb  Z zoom")) << t.screen();
  EXPECT_TRUE(t.shows(">=>")) << t.screen();
  std::string s = t.screen();
  EXPECT_EQ(s.find("Status distribution"), std::string::npos) << s;
  EXPECT_EQ(s.find("Claude sessions"), std::string::npos) << s;
  EXPECT_NE(s.find("╭ Agents"), std::string::npos) << s;
  EXPECT_NE(s.find("╭ CPU "), std::string::npos) << s;

  t.keys("Z");
  ASSERT_TRUE(t.shows("Z window` exit")) << t.screen();
  // wait_for polls until the Agents panel is gone instead of judging a single snapshot taken right
  // after the key.
  EXPECT_TRUE(t.wait_for([&] { return t.screen().find("╭ Agents") == std::string::npos; }))
      << t.screen();
  s = t.screen();
  EXPECT_EQ(s.find("╭ CPU "), std::string::npos) << s;
  EXPECT_NE(s.find(" korvo v"), std::string::npos) << "the header stays: " << s;

  t.keys("Escape");
  ASSERT_TRUE(t.shows("b bomb  Z zoom")) << t.screen();
  EXPECT_TRUE(t.shows("╭ Agents")) << t.screen();
  // The game box still being drawn shows that Escape left game mode on and only undid the zoom.
  EXPECT_NE(t.screen().find("korvo:dodge"), std::string::npos) << "Esc only unzoomed";

  t.keys("`");
  EXPECT_TRUE(t.shows("Status distribution")) << t.screen();
  EXPECT_TRUE(t.shows("Claude sessions")) << t.screen();
  EXPECT_TRUE(t.wait_for([&] { return t.screen().find("korvo:dodge") == std::string::npos; }))
      << t.screen();

  t.keys("q");
  EXPECT_TRUE(t.shows("EXIT=0")) << t.screen();
}

}  // namespace
}  // namespace korvo::test
