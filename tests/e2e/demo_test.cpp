// korvo-demo, the program behind `make demo`: korvo sees its fake agents and their growing
// transcripts the way it sees real ones, and however the demo ends — q on korvo's screen,
// Ctrl-C in a real terminal, or a signal to the demo — no fake agent and no temporary file is
// left, and the terminal is given back.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/json_reader.hpp"
#include "support/test_support.hpp"
#include "support/tmux.hpp"

namespace korvo::test {
namespace {

const std::string kDemo = KORVO_DEMO_BIN;

std::string real(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

// Processes (of this user) whose working directory lies under `dir`: the fake agents.
std::vector<pid_t> processes_under(const std::string& dir) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code lec;
    const std::string cwd = std::filesystem::read_symlink(e.path() / "cwd", lec).string();
    if (!lec && cwd.rfind(dir + "/", 0) == 0) out.push_back(std::stoi(name));
  }
  return out;
}

size_t entries(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++n;
  return n;
}

// The demo's temporary home goes below `tmp`, whose unique name keeps other tests' agents
// out of korvo's table (--filter).
struct DemoDir {
  TempDir tmp;
  std::string path = real(tmp.path());
  std::string tag = path.substr(path.rfind('/') + 1);
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"TMPDIR", path}, {"XDG_CONFIG_HOME", path + "/no-config"}, {"NO_COLOR", std::nullopt}};
  }
};

TEST(Demo, KorvoSeesTheFakeAgentsAndNothingIsLeftBehind) {
  DemoDir d;
  RunResult r = run({kDemo, korvo_bin(), "--once", "--no-color", "-i", "0.1", "--filter", d.tag},
                    d.env(), "", 60);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The finished session of an hour ago and the one abandoned mid-tool-call are listed too.
  // (Agent and project counts are the machine's: other tests' agents may be running.)
  EXPECT_NE(r.out.find("  waiting=1  completed=1  "), std::string::npos) << r.out;
  const std::vector<std::string> expected = {
      R"(● BUSY   codex +\d+ .* api-server +shell: add rate limiting to the public API)",
      R"(● BUSY   aider +\d+ .* - +docs-site +document the install steps for Windows)",
      R"(● BUSY   claude +\d+ .* webshop +Read: Let me look at the current code first\.)",
      R"(● SPWN   claude +\d+ .* \+1 +[0-9.]+k +\S+ +ml-pipeline +Task: profile the data loader)",
  };
  std::istringstream in(r.out);
  std::vector<std::string> rows;
  for (std::string l; std::getline(in, l);)
    if (l.rfind("●", 0) == 0) rows.push_back(l);
  ASSERT_EQ(rows.size(), expected.size()) << r.out;
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_TRUE(std::regex_match(rows[i], std::regex(expected[i]))) << rows[i];

  EXPECT_EQ(entries(d.path), 0u);
  EXPECT_TRUE(processes_under(d.path).empty());
}

// A newcomer sees every kind of "needs you" within a minute: a snapshot a second for 58 s,
// and each kind shows on one of the demo's agents.
TEST(Demo, EveryKindOfNeedWithinAMinute) {
  DemoDir d;
  RunResult r = run({kDemo, korvo_bin(), "--json", "-n", "58", "-i", "1", "--filter", d.tag}, d.env(), "",
                    120);
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<std::string> seen;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    Json doc = parse_json(line);
    for (const Json& a : doc["agents"].items) {
      seen.insert(a["attention"].text);
      if (a["attention"].text == "limit") {
        EXPECT_FALSE(a["limit_resets_at"].is_null()) << line;
      }
    }
  }
  for (const char* kind : {"approval", "limit", "login", "your_turn", "none"})
    EXPECT_TRUE(seen.count(kind)) << kind;
}

TEST(Demo, SignalsToTheDemoEndEverything) {
  for (const char* sig : {"TERM", "INT", "HUP"}) {
    SCOPED_TRACE(sig);
    DemoDir d;
    // The fake agents are up before korvo starts; a second is plenty to see them all.
    const std::string script = "'" + kDemo + "' '" + korvo_bin() +
                               "' --watch -i 0.2 & pid=$!; sleep 1; ls \"$TMPDIR\"; "
                               "kill -" + sig + " $pid; wait $pid; echo status=$?";
    RunResult r = run({"sh", "-c", script}, d.env(), "", 30);
    EXPECT_NE(r.out.find("korvo-demo-"), std::string::npos) << r.out;  // the home existed
    EXPECT_NE(r.out.find("status=143"), std::string::npos) << r.out << r.err;  // korvo got SIGTERM
    EXPECT_EQ(entries(d.path), 0u);
    EXPECT_TRUE(processes_under(d.path).empty());
  }
}

TEST(Demo, CtrlCInATerminalEndsEverything) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  DemoDir d;
  Tmux t("korvo-demo-test");
  t.start("TMPDIR='" + d.path + "' '" + kDemo + "' '" + korvo_bin() +
          "' --watch -i 0.2; echo EXIT=$?; exec sleep 60");
  ASSERT_TRUE(t.shows("tok/min=")) << t.screen();
  EXPECT_EQ(processes_under(d.path).size(), 4u);
  t.keys("C-c");
  ASSERT_TRUE(t.shows("EXIT=")) << t.screen();
  EXPECT_EQ(entries(d.path), 0u);
  EXPECT_TRUE(processes_under(d.path).empty());
}

TEST(Demo, QuittingTheScreenOrEndingTheDemoLeavesNothing) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* name;
    const char* end;  // tmux keys, or "TERM" for a signal to the demo itself
    const char* exit_line;
  };
  const Case cases[] = {{"q on the screen", "q", "EXIT=0"},
                        {"SIGTERM to the demo", "TERM", "EXIT=143"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DemoDir d;
    Tmux t("korvo-demo-test");
    TempDir aux;  // outside the demo's directory, which must end up empty
    const std::string pidfile = aux.sub("pid");
    t.start("TMPDIR='" + d.path + "' '" + kDemo + "' '" + korvo_bin() + "' --filter '" + d.tag +
            "' -i 0.2 & echo $! > '" + pidfile + "'; wait $!; echo EXIT=$?; exec sleep 60");
    ASSERT_TRUE(t.wait_for([&] { return t.flags() == "1 1 1 0"; })) << t.screen();
    ASSERT_TRUE(t.shows("korvo v")) << t.screen();
    EXPECT_EQ(processes_under(d.path).size(), 4u);
    if (std::string(c.end) == "TERM")
      ::kill(std::stoi(read_file(pidfile)), SIGTERM);
    else
      t.keys(c.end);
    ASSERT_TRUE(t.shows(c.exit_line)) << t.screen();
    EXPECT_EQ(t.flags(), "0 0 0 1");  // the terminal is given back
    EXPECT_EQ(entries(d.path), 0u);
    EXPECT_TRUE(processes_under(d.path).empty());
  }
}

}  // namespace
}  // namespace korvo::test
