// The server loop's wait: a stop ends it at once, a waiting connection is
// noted without ending it early, and is reported once until taken.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/LoopWait.h"
#include "platform/Socket.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(LoopWait, StopEndsTheWaitAndStaysRequested) {
  platform::LoopWait wait;
  EXPECT_FALSE(wait.Stopped());
  std::thread stopper([&] { wait.RequestStop(); });
  const auto start = Clock::now();
  EXPECT_TRUE(wait.WaitUntil(start + std::chrono::seconds(30)));
  // Woken by the stop, not by the deadline.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  stopper.join();
  EXPECT_TRUE(wait.Stopped());
  EXPECT_TRUE(wait.WaitUntil(Clock::now() + std::chrono::seconds(30)));
  // A deadline already past only looks at the stop.
  EXPECT_TRUE(wait.WaitUntil(Clock::now() - std::chrono::seconds(1)));
}

TEST(LoopWait, WaitingConnectionIsNotedWithoutEndingTheWaitEarly) {
  platform::SocketHandle listener = platform::SocketOpenTcp(nullptr);
  ASSERT_NE(listener, platform::INVALID_SOCKET_HANDLE);
  ASSERT_TRUE(platform::SocketBindLoopback(listener, 0, nullptr));
  ASSERT_TRUE(platform::SocketListen(listener, 5, nullptr));
  platform::LoopWait wait;
  ASSERT_TRUE(wait.WatchListener(listener));
  EXPECT_FALSE(wait.ListenerReady());

  platform::SocketHandle peer = platform::SocketOpenTcp(nullptr);
  ASSERT_TRUE(platform::SocketConnectLoopback(peer, static_cast<uint16_t>(platform::SocketLocalPort(listener)), nullptr));
  // The connection is already waiting: the wait still lasts to its deadline.
  const auto deadline = Clock::now() + std::chrono::milliseconds(50);
  EXPECT_FALSE(wait.WaitUntil(deadline));
  EXPECT_GE(Clock::now(), deadline);
  EXPECT_TRUE(wait.ListenerReady());
  EXPECT_FALSE(wait.ListenerReady());  // taken

  // Not accepted and watched again: noted again by the next wait.
  wait.RearmListener();
  EXPECT_FALSE(wait.WaitUntil(Clock::now() + std::chrono::milliseconds(2)));
  EXPECT_TRUE(wait.ListenerReady());

  platform::SocketHandle accepted = platform::SocketAccept(listener, true, nullptr);
  EXPECT_NE(accepted, platform::INVALID_SOCKET_HANDLE);
  wait.RearmListener();
  EXPECT_FALSE(wait.WaitUntil(Clock::now() + std::chrono::milliseconds(2)));
  EXPECT_FALSE(wait.ListenerReady());  // nothing waits any more
  platform::SocketClose(accepted);
  platform::SocketClose(peer);
  platform::SocketClose(listener);
}

}  // namespace
