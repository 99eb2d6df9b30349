// Signals that only reach the process that was sampled: real child processes that exit and
// are replaced, and the start-time field read from real and awkward stat lines.
#include "util/process.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "support/test_support.hpp"

namespace korvo {
namespace {

using test::Child;
using test::spawn_sleeper;

// How the child ended, without reaping it (the Child still owns that): 0 while it runs.
int ended_by_signal(pid_t pid, bool wait) {
  siginfo_t info{};
  int flags = WEXITED | WNOWAIT | (wait ? 0 : WNOHANG);
  if (waitid(P_PID, static_cast<id_t>(pid), &info, flags) != 0 || info.si_pid == 0) return 0;
  return info.si_code == CLD_KILLED ? info.si_status : -1;
}

TEST(ProcessStartTime, ParsedAfterTheLastParenthesis) {
  EXPECT_EQ(stat_start_ticks("1 (init) S 0 1 1 0 -1 4194560 1 2 3 4 5 6 7 8 20 0 1 0 77 1000 5"),
            77u);
  // A command name holding ") " and spaces must not shift the fields.
  EXPECT_EQ(stat_start_ticks("42 (a) b c) S 1 42 42 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 123456 0 0\n"),
            123456u);
  EXPECT_FALSE(stat_start_ticks("42 (short) S 1 2"));
  EXPECT_FALSE(stat_start_ticks("no parenthesis at all"));
  EXPECT_FALSE(stat_start_ticks("1 (x) S 0 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 12x 0"));
}

TEST(SignalSameProcess, OnlyTheSampledProcessIsSignalled) {
  Child first = spawn_sleeper("kv-kill-first");
  const pid_t first_pid = first.pid();
  auto first_ticks = process_start_ticks(first_pid);
  ASSERT_TRUE(first_ticks);

  // The sampled process exits; a new one takes its place under watch.
  first.kill_now();
  EXPECT_FALSE(process_start_ticks(first_pid) && *process_start_ticks(first_pid) == *first_ticks);
  EXPECT_FALSE(signal_same_process(static_cast<uint32_t>(first_pid), *first_ticks, SIGTERM));

  // Let the clock tick so the new process cannot share the old start time.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  Child second = spawn_sleeper("kv-kill-second");
  auto second_ticks = process_start_ticks(second.pid());
  ASSERT_TRUE(second_ticks);
  ASSERT_NE(*second_ticks, *first_ticks);

  // The old sample's start time against the new process (as after a pid reuse): refused.
  EXPECT_FALSE(signal_same_process(static_cast<uint32_t>(second.pid()), *first_ticks, SIGTERM));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ended_by_signal(second.pid(), false), 0) << "the new process must still run";

  // Its own start time: delivered.
  EXPECT_TRUE(signal_same_process(static_cast<uint32_t>(second.pid()), *second_ticks, SIGTERM));
  EXPECT_EQ(ended_by_signal(second.pid(), true), SIGTERM);

  // Nothing to check against: nothing is sent.
  Child third = spawn_sleeper("kv-kill-third");
  EXPECT_FALSE(signal_same_process(static_cast<uint32_t>(third.pid()), 0, SIGKILL));
  EXPECT_FALSE(signal_same_process(0, 5, SIGKILL));
  EXPECT_FALSE(signal_same_process(0xFFFFFFFFu, 5, SIGKILL));
  EXPECT_EQ(ended_by_signal(third.pid(), false), 0);
}

}  // namespace
}  // namespace korvo
