// What the real screen does beyond drawing, in tmux: the "waiting for you" alert (a fake
// claude agent whose session goes from a pending tool call to an ended turn rings the pane's
// bell once and sends one OSC 9 notification; with --no-notify nothing is sent), and the
// Prometheus file written from the screen, with an unwritable path shown in the header.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <chrono>
#include <vector>
#include <sstream>
#include <regex>
#include <string>
#include <thread>

#include "support/prom_text.hpp"
#include "support/test_support.hpp"
#include "support/tmux.hpp"

namespace korvo::test {
namespace {

std::string real(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1)) ++n;
  return n;
}

TEST(Notify, BellOnceWhenTheAgentsTurnEnds) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  for (bool notify : {true, false}) {
    SCOPED_TRACE(notify ? "notifications on" : "--no-notify");
    TempDir tmp;
    const std::string home = real(tmp.path());
    const std::string tag = home.substr(home.rfind('/') + 1);
    const std::string cwd = home + "/work/kv-notify";
    make_dirs(cwd);
    std::string project = cwd;
    for (char& c : project)
      if (c == '/') c = '-';
    const std::string transcript = home + "/.claude/projects/" + project + "/s.jsonl";
    write_file(transcript,
               R"({"type":"user","message":{"role":"user","content":"run the tests"}})" "\n"
               R"({"type":"assistant","message":{"id":"m1","model":"claude-sonnet-4-5-20250929","role":"assistant","content":[{"type":"tool_use","id":"tu1","name":"Bash","input":{"command":"make test"}}],"stop_reason":"tool_use","usage":{"input_tokens":10,"output_tokens":5}}})" "\n");
    Child agent = spawn_sleeper("claude", cwd);

    Tmux t("korvo-notify-test");
    const std::string go = home + "/go", bells = home + "/bells", raw = home + "/pane.raw";
    // korvo starts once the bell hook and the pane capture are in place.
    ASSERT_EQ(t.start("while [ ! -e '" + go + "' ]; do sleep 0.05; done; HOME='" + home +
                      "' XDG_CONFIG_HOME='" + home + "/.config' exec '" + korvo_bin() +
                      "' --filter '" + tag + "' -i 0.2" + (notify ? "" : " --no-notify"))
                  .status,
              0);
    t.cmd({"set-hook", "-g", "alert-bell", "run-shell \"echo bell >> '" + bells + "'\""});
    t.cmd({"pipe-pane", "-o", "-t", "t", "cat >> '" + raw + "'"});
    write_file(go, "");
    // The agent and its transcript exist before korvo starts, so every pass from the first
    // one on sees the tool call pending; let a few go by.
    ASSERT_TRUE(t.shows("korvo v")) << t.screen();
    std::this_thread::sleep_for(std::chrono::seconds(1));

    append_file(transcript,
                R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"tu1","content":"ok"}]}})" "\n"
                R"({"type":"assistant","message":{"id":"m2","model":"claude-sonnet-4-5-20250929","role":"assistant","content":[{"type":"text","text":"All tests pass."}],"stop_reason":"end_turn","usage":{"input_tokens":12,"output_tokens":7}}})" "\n");
    if (notify) {
      EXPECT_TRUE(t.wait_for([&] { return read_file(bells) == "bell\n"; }, 10)) << read_file(bells);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // ten more passes: nothing more
    EXPECT_EQ(read_file(bells), notify ? "bell\n" : "");
    const std::string sent = read_file(raw);
    EXPECT_EQ(count(sent, "\x1b]9;korvo: claude in kv-notify finished its turn\a"), notify ? 1u : 0u);
    EXPECT_EQ(count(sent, "\x1b]9;"), notify ? 1u : 0u);
    t.keys("q");
  }
}

// Two kinds on the real screen: an Aider agent back at its prompt and a Claude agent whose
// Bash call nothing runs. The header counts both first, their rows come first with their
// badges (approval before your turn), and the one alert names the agent whose row shows it.
TEST(NeedsYou, HeaderRowsAndNotificationAgree) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  TempDir tmp;
  const std::string home = real(tmp.path());
  const std::string tag = home.substr(home.rfind('/') + 1);
  const std::string perm_cwd = home + "/work/kv-perm", aider_cwd = home + "/work/kv-aider",
                    busy_cwd = home + "/work/kv-busy";
  for (const std::string& d : {perm_cwd, aider_cwd, busy_cwd}) make_dirs(d);
  auto transcript_of = [&](std::string cwd) {
    for (char& c : cwd)
      if (c == '/') c = '-';
    return home + "/.claude/projects/" + cwd + "/s.jsonl";
  };
  const std::string perm = transcript_of(perm_cwd), busy = transcript_of(busy_cwd);
  write_file(perm, R"({"type":"user","message":{"role":"user","content":"clean the build"}})" "\n");
  write_file(busy, R"({"type":"user","message":{"role":"user","content":"refactor"}})" "\n");
  write_file(aider_cwd + "/.aider.chat.history.md",
             "# aider chat started at 2026-12-13 10:00:00\n\n#### add a test\n\nAdded it.\n");
  set_mtime_ms(aider_cwd + "/.aider.chat.history.md", now_ms() - 60'000);
  Child a = spawn_sleeper("claude", perm_cwd);
  Child b = spawn_sleeper("aider", aider_cwd);
  Child c = spawn_sleeper("claude", busy_cwd);

  Tmux t("korvo-needs-you-test");
  const std::string go = home + "/go", raw = home + "/pane.raw";
  ASSERT_EQ(t.start("while [ ! -e '" + go + "' ]; do sleep 0.05; done; HOME='" + home +
                    "' XDG_CONFIG_HOME='" + home + "/.config' exec '" + korvo_bin() +
                    "' --filter '" + tag + "' -i 0.2", 160, 45)
                .status,
            0);
  t.cmd({"pipe-pane", "-o", "-t", "t", "cat >> '" + raw + "'"});
  write_file(go, "");
  ASSERT_TRUE(t.shows(" 1 need you ")) << t.screen();  // the Aider

  // Claude asks to run a command and nothing runs it: a permission prompt.
  append_file(perm,
              R"({"type":"assistant","message":{"id":"m1","model":"claude-sonnet-4-5","role":"assistant","content":[{"type":"tool_use","id":"tu1","name":"Bash","input":{"command":"rm -rf build"}}],"stop_reason":"tool_use","usage":{"input_tokens":10,"output_tokens":5}}})" "\n");
  set_mtime_ms(perm, now_ms() - 5000);
  ASSERT_TRUE(t.shows(" 2 need you ")) << t.screen();
  ASSERT_TRUE(t.wait_for([&] { return count(read_file(raw), "\x1b]9;") >= 1; }, 10));
  const std::string screen = t.screen();
  // The header's count comes first after the version.
  EXPECT_TRUE(std::regex_search(screen, std::regex("korvo v[0-9.]+ +2 need you +(filter:\\S+ +)?[0-9]+ busy"))) << screen;
  std::vector<std::string> order;
  std::istringstream in(screen);
  for (std::string l; std::getline(in, l);) {
    if (l.find("! PERM") != std::string::npos && l.find("claude") != std::string::npos) order.push_back("perm");
    if (l.find("◌ YOU") != std::string::npos && l.find("aider") != std::string::npos) order.push_back("you");
    if (l.find("● BUSY") != std::string::npos && l.find("claude") != std::string::npos) order.push_back("busy");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"perm", "you", "busy"})) << screen;
  EXPECT_NE(screen.find("needs approval: Bash: rm -rf"), std::string::npos) << screen;
  const std::string sent = read_file(raw);
  EXPECT_EQ(count(sent, "\x1b]9;korvo: claude in kv-perm needs your approval (Bash)\a"), 1u) << sent;
  EXPECT_EQ(count(sent, "\x1b]9;"), 1u);  // the Aider was already waiting when korvo started
  t.keys("q");
}

TEST(ScreenPromFile, WrittenEveryPassAndAFailureShownInTheHeader) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  TempDir tmp;
  const std::string home = real(tmp.path());
  const std::string path = home + "/korvo.prom";
  Tmux t("korvo-prom-test");
  ASSERT_EQ(t.start("HOME='" + home + "' exec '" + korvo_bin() + "' --no-config -i 0.2 --prom-file '" +
                    path + "'")
                .status,
            0);
  ASSERT_TRUE(t.wait_for([&] { return !read_file(path).empty(); })) << t.screen();
  auto fs = PromReader::parse(read_file(path));
  EXPECT_EQ(fs.back().name, "korvo_build_info");
  t.keys("q");

  Tmux bad("korvo-prom-test");
  ASSERT_EQ(bad.start("HOME='" + home + "' exec '" + korvo_bin() +
                      "' --no-config -i 0.2 --prom-file /nonexistent-korvo-dir/k.prom",
                      320)  // wide enough for the header to keep its note
                .status,
            0);
  EXPECT_TRUE(bad.shows("korvo: --prom-file /nonexistent-korvo-dir/k.prom: No such file or directory"))
      << bad.screen();
  bad.keys("q");
}

}  // namespace
}  // namespace korvo::test
