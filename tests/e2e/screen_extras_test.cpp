// What the real screen does beyond drawing, in tmux: the "waiting for you" alert (a fake
// claude agent whose session goes from a pending tool call to an ended turn rings the pane's
// bell once and sends one OSC 9 notification; with --no-notify nothing is sent), and the
// Prometheus file written from the screen, with an unwritable path shown in the header.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <chrono>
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
    EXPECT_EQ(count(sent, "\x1b]9;korvo: claude in kv-notify is waiting for you\a"), notify ? 1u : 0u);
    EXPECT_EQ(count(sent, "\x1b]9;"), notify ? 1u : 0u);
    t.keys("q");
  }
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
