// The bounded command runner, with real shell scripts.
#include "util/subprocess.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "support/test_support.hpp"

namespace korvo {
namespace {

using test::TempDir;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Writes an executable shell script.
std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
  std::string path = dir.sub(name);
  test::write_file(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
  return path;
}

TEST(CommandRunner, OutputFailuresAndDeadline) {
  TempDir dir;
  auto out = run_with_deadline({"sh", "-c", "printf 'a\\377b'"});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "a\xef\xbf\xbd" "b");
  EXPECT_FALSE(run_with_deadline({dir.sub("no-such-program")}));
  EXPECT_FALSE(run_with_deadline({"sh", "-c", "kill -9 $$"}));

  // A hanging tool is killed at the limit.
  std::string hang = script(dir, "hang", "echo partial\nexec sleep 30\n");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_with_deadline({hang}));
  double took = seconds_since(t0);
  EXPECT_GE(took, 1.4);
  EXPECT_LT(took, 3.0);

  // A child that exits but leaves a grandchild holding its output open does not hold the
  // pass past the limit.
  // Orphans come to us while this runs, so the grandchild can be reaped below.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::string pidfile = dir.sub("grandchild");
  t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_with_deadline({"sh", "-c", "sleep 30 & echo $! > " + pidfile + "; echo hi"},
                                 std::chrono::milliseconds(300)));
  EXPECT_LT(seconds_since(t0), 2.0);
  int grandchild = std::atoi(test::read_file(pidfile).c_str());
  if (grandchild > 0) {
    kill(grandchild, SIGKILL);
    waitpid(grandchild, nullptr, 0);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace korvo
