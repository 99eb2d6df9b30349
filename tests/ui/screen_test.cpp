// The main loop in-process: keys from a pipe, frames into a string, snapshots and commands
// over real channels. Only the newest queued snapshot is drawn, a collector that has gone
// leaves a note, key effects reach the collector, a failed write ends the loop with the
// drawing error, and an idle loop sleeps until a key, a snapshot or a resize wakes it.
#include "ui/screen.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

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
