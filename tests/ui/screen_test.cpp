// The main loop in-process: keys from a pipe, frames into a string, snapshots and commands
// over real channels. Only the newest queued snapshot is drawn, a collector that has gone
// leaves a note, key effects reach the collector, and a failed write ends the loop with
// the drawing error.
#include "ui/screen.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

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

}  // namespace
}  // namespace korvo::ui
