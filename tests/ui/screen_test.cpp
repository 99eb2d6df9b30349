// The main loop in-process: keys from a pipe, frames into a string, snapshots and commands
// over real channels. Only the newest queued snapshot is drawn, a collector that has gone
// leaves a note, key effects reach the collector, a failed write ends the loop with the
// drawing error, and an idle loop sleeps until a key, a snapshot or a resize wakes it.
#include "ui/screen.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "util/process.hpp"

namespace korvo::ui {
namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  void type(const std::string& s) {
    EXPECT_EQ(write(fds[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
};

struct Loop {
  Pipe keys;
  std::string written;
  std::error_code write_error;
  tk::Terminal terminal{[] {
                          return tk::Size{250, 40};
                        },  // wide enough for the note
                        [this](std::string_view d) {
                          written += d;
                          return write_error;
                        }};
  tk::Input input{keys.fds[0]};
  UiState st = initial_state(UiOptions{});
};

Snapshot at(uint64_t now) {
  Snapshot s;
  s.now = now;
  s.aggregates.busy = static_cast<uint32_t>(now);
  return s;
}

TEST(ScreenLoop, DrawsTheNewestSnapshotAndSendsCommands) {
  Loop l;
  auto [snap_tx, snap_rx] = make_channel<Snapshot>();
  auto [cmd_tx, cmd_rx] = make_channel<CollectorCommand>();
  for (uint64_t n : {1, 2, 7}) snap_tx.send(at(n));
  l.keys.type("prq");
  run_screen(l.st, l.terminal, l.input, snap_rx, cmd_tx);
  EXPECT_EQ(l.st.snapshot.now, 7u);
  EXPECT_TRUE(l.st.quit);
  EXPECT_TRUE(l.st.paused);
  EXPECT_NE(l.written.find(" 7 "), std::string::npos);
  CollectorCommand c;
  ASSERT_EQ(cmd_rx.try_recv(c), RecvStatus::ok);
  EXPECT_EQ(c, CollectorCommand::Pause);
  ASSERT_EQ(cmd_rx.try_recv(c), RecvStatus::ok);
  EXPECT_EQ(c, CollectorCommand::RefreshNow);
  EXPECT_EQ(cmd_rx.try_recv(c), RecvStatus::empty);
}

TEST(ScreenLoop, CollectorGoneKeepsTheDataAndSaysSo) {
  Loop l;
  auto [snap_tx, snap_rx] = make_channel<Snapshot>();
  auto [cmd_tx, cmd_rx] = make_channel<CollectorCommand>();
  snap_tx.send(at(5));
  { Sender<Snapshot> gone = std::move(snap_tx); }
  { Receiver<CollectorCommand> gone = std::move(cmd_rx); }  // sends to it are ignored
  l.keys.type("pq");
  run_screen(l.st, l.terminal, l.input, snap_rx, cmd_tx);
  EXPECT_EQ(l.st.snapshot.now, 5u);
  EXPECT_EQ(l.st.snapshot.note, std::string(kCollectorGoneNote));
  EXPECT_NE(l.written.find("collector thread died"), std::string::npos);
}

TEST(ScreenLoop, AFailedDrawEndsTheLoop) {
  Loop l;
  l.write_error = std::make_error_code(std::errc::io_error);
  auto [snap_tx, snap_rx] = make_channel<Snapshot>();
  auto [cmd_tx, cmd_rx] = make_channel<CollectorCommand>();
  try {
    run_screen(l.st, l.terminal, l.input, snap_rx, cmd_tx);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "drawing the screen: " + l.write_error.message());
  }
}


// A process that waits to be killed.
pid_t sleeper() {
  pid_t pid = fork();
  if (pid == 0) {
    for (;;) pause();
  }
  return pid;
}

// Runs in a fresh PID namespace (as its pid 1, with its own /proc) so that a pid can be
// handed out again on purpose: the agent the question is about exits, a newcomer takes its
// pid, the collector's next snapshot shows the newcomer, and y is pressed. Exit status 0
// when nothing reached the newcomer, 77 when pid reuse could not be arranged.
int confirm_after_pid_reuse() {
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    std::perror("mounting /proc");
    return 77;
  }
  const pid_t chosen = sleeper();
  const auto chosen_start = process_start_ticks(chosen);
  if (!chosen_start) return 1;
  auto agent = [](pid_t pid, uint64_t start, const char* project) {
    AgentRecord a;
    a.pid = static_cast<uint32_t>(pid);
    a.label = "claude";
    a.project = project;
    a.start_time_ticks = start;
    return a;
  };
  UiState st = initial_state(UiOptions{});
  st.snapshot.agents = {agent(chosen, *chosen_start, "chosen")};
  st.selected_pid = static_cast<uint32_t>(chosen);
  on_key(st, tk::chr('K'));

  kill(chosen, SIGKILL);
  waitpid(chosen, nullptr, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a later start time
  FILE* last = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
  if (last == nullptr) return 77;
  std::fprintf(last, "%d", chosen - 1);
  std::fclose(last);
  const pid_t newcomer = sleeper();
  if (newcomer != chosen) {
    std::fprintf(stderr, "pid %d not handed out again (got %d)\n", chosen, newcomer);
    return 77;
  }
  st.snapshot.agents = {agent(newcomer, process_start_ticks(newcomer).value_or(0), "newcomer")};

  auto [cmd_tx, cmd_rx] = make_channel<CollectorCommand>();
  Effects fx = on_key(st, tk::chr('y'));
  carry_out(fx, cmd_tx);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int status = 0;
  if (waitpid(newcomer, &status, WNOHANG) != 0) {
    std::fprintf(stderr, "the newcomer was signalled\n");
    return 1;
  }
  return 0;
}

TEST(KillConfirm, AnswerAfterThePidPassedToAnotherProcessSendsNothing) {
  const pid_t outer = fork();
  ASSERT_GE(outer, 0);
  if (outer == 0) {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(77);
    const pid_t inner = fork();  // pid 1 of the new namespace
    if (inner == 0) _exit(confirm_after_pid_reuse());
    int st = 0;
    waitpid(inner, &st, 0);
    _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(outer, &status, 0), outer);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "no private PID namespace here (needs root): pid reuse cannot be forced";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// How often the thread `tid` of this process has gone to sleep, and whether it sleeps now.
struct Sleeps {
  long count = -1;
  bool asleep = false;
};
Sleeps sleeps_of(pid_t tid) {
  Sleeps s;
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("State:")) s.asleep = line.find("S (sleeping)") != std::string::npos;
    if (line.starts_with("voluntary_ctxt_switches:")) s.count = std::stol(line.substr(24));
  }
  return s;
}

// Polls `done` every 10 ms for at most 5 s.
bool within_5s(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(ScreenLoop, IdleLoopSleepsUntilAKeyASnapshotOrAResize) {
  Pipe keys;
  std::mutex mu;
  std::string written;
  std::atomic<int> width{100};
  tk::Terminal terminal{[&] { return tk::Size{static_cast<uint16_t>(width.load()), 30}; },
                        [&](std::string_view d) {
                          std::lock_guard lk(mu);
                          written += d;
                          return std::error_code{};
                        }};
  tk::Input input{keys.fds[0]};
  UiState st = initial_state(UiOptions{});
  auto [snap_tx, snap_rx] = make_channel<Snapshot>();
  auto [cmd_tx, cmd_rx] = make_channel<CollectorCommand>();
  std::atomic<pid_t> tid{0};
  std::thread loop([&] {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    run_screen(st, terminal, input, snap_rx, cmd_tx);
  });
  auto bytes = [&] {
    std::lock_guard lk(mu);
    return written.size();
  };
  // The loop asleep, and still asleep a while later without having woken in between.
  auto sleeps_on = [&] {
    Sleeps before;
    if (!within_5s([&] { return (before = sleeps_of(tid)).asleep; })) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    Sleeps after = sleeps_of(tid);
    EXPECT_EQ(after.count, before.count) << "the idle loop woke with nothing to do";
    return after.asleep;
  };
  ASSERT_TRUE(within_5s([&] { return tid != 0 && bytes() > 0; }));  // the first frame

  struct Wake {
    const char* what;
    std::function<void()> cause;
    std::function<bool(size_t bytes_before)> seen;
  };
  CollectorCommand cmd{};
  const Wake wakes[] = {
      {"key", [&] { keys.type("p"); },
       [&](size_t) {
         return cmd_rx.try_recv(cmd) == RecvStatus::ok && cmd == CollectorCommand::Pause;
       }},
      {"snapshot", [&] { snap_tx.send(at(4242)); },
       [&](size_t before) {
         std::lock_guard lk(mu);
         return written.find("4242", before) != std::string::npos;
       }},
      {"resize",
       [&] {
         width = 120;
         kill(getpid(), SIGWINCH);
       },
       [&](size_t before) { return bytes() > before; }},  // the frame at the new size
  };
  for (const Wake& w : wakes) {
    SCOPED_TRACE(w.what);
    ASSERT_TRUE(sleeps_on());
    size_t before = bytes();
    w.cause();
    EXPECT_TRUE(within_5s([&] { return w.seen(before); }));
  }
  EXPECT_TRUE(sleeps_on());
  keys.type("q");
  loop.join();
  EXPECT_TRUE(st.quit);
}

}  // namespace
}  // namespace korvo::ui
