#include "util/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace korvo {

TEST(Channel, DeliversInOrderAndReportsDisconnection) {
  auto [tx, rx] = make_channel<int>();
  int v = 0;
  EXPECT_EQ(rx.try_recv(v), RecvStatus::empty);
  EXPECT_EQ(rx.recv_timeout(v, std::chrono::milliseconds(5)), RecvStatus::timeout);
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
  EXPECT_EQ(rx.recv_timeout(v, std::chrono::seconds(5)), RecvStatus::disconnected);
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
  auto [tx, rx] = make_channel<std::string>();
  EXPECT_TRUE(tx.send("a"));
  { auto dropped = std::move(rx); }
  EXPECT_FALSE(tx.send("b"));
}

}  // namespace korvo
