/*
 * Checks the channel pair from make_channel. A sender, or a copy of it, feeds the receiver in
 * order. try_recv and recv_timeout report ok, empty, timeout or disconnected. send returns false
 * once the receiver is dropped. The receiver's wake descriptor polls readable while a receive
 * would have something new to report.
 */
#include "util/channel.hpp"

#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace korvo {

TEST(Channel, DeliversInOrderAndReportsDisconnection) {
  auto [tx, rx] = make_channel<int>();
  int v = 0;
  EXPECT_EQ(rx.try_recv(v), RecvStatus::empty);
  EXPECT_EQ(rx.recv_timeout(v, std::chrono::milliseconds(5)), RecvStatus::timeout);
  // The thread sends through a copy, so tx still counts as a sender afterwards. After join all
  // three values are queued, and the reads below find them without racing the producer.
  std::jthread producer([tx2 = Sender<int>(tx)]() mutable {
    for (int i = 1; i <= 3; ++i) tx2.send(i);
  });
  producer.join();
  for (int want = 1; want <= 3; ++want) {
    ASSERT_EQ(rx.recv_timeout(v, std::chrono::seconds(1)), RecvStatus::ok);
    EXPECT_EQ(v, want);
  }
  {
    auto gone = std::move(tx);
  }
  // Every sender dropped and nothing queued: disconnected, not empty.
  EXPECT_EQ(rx.try_recv(v), RecvStatus::disconnected);
  // An empty queue with no sender left reports disconnected here, not timeout.
  EXPECT_EQ(rx.recv_timeout(v, std::chrono::seconds(5)), RecvStatus::disconnected);
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
  auto [tx, rx] = make_channel<std::string>();
  EXPECT_TRUE(tx.send("a"));
  { auto dropped = std::move(rx); }
  EXPECT_FALSE(tx.send("b"));
}

TEST(Channel, WakeDescriptorIsReadableWhileThereIsSomethingToReceive) {
  auto readable = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  };
  auto [tx, rx] = make_channel<int>();
  tx.send(1);  // queued before the descriptor is asked for
  int fd = rx.wake_fd();
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(readable(fd));
  int v = 0;
  EXPECT_EQ(rx.try_recv(v), RecvStatus::ok);
  EXPECT_TRUE(readable(fd)) << "cleared only once the receiver has seen the queue empty";
  EXPECT_EQ(rx.try_recv(v), RecvStatus::empty);
  EXPECT_FALSE(readable(fd));
  for (int i = 0; i < 3; ++i) tx.send(i);
  EXPECT_TRUE(readable(fd));
  while (rx.try_recv(v) == RecvStatus::ok) {
  }
  EXPECT_FALSE(readable(fd));
  { Sender<int> gone = std::move(tx); }
  EXPECT_TRUE(readable(fd)) << "the last sender leaving is news too";
  EXPECT_EQ(rx.try_recv(v), RecvStatus::disconnected);
  EXPECT_FALSE(readable(fd));
}

}  // namespace korvo
