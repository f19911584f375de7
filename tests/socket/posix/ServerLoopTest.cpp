// The server loop's cases that need Linux's descriptors: numbers above
// select's limit, made by raising the descriptor limit (setrlimit) and
// filling the low numbers with duplicates.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ServerLoopFixture.h"
#include "common/TestSupport.h"

namespace looptest {
namespace {

TEST_F(ServerLoop, DescriptorNumbersAboveTheSelectLimitAreServed) {
  // Occupy the low descriptor numbers so that the listener and every
  // accepted socket get numbers above 1023.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 1400) GTEST_SKIP() << "descriptor limit too low";
  rlimit raised = saved;
  if (raised.rlim_cur == RLIM_INFINITY || raised.rlim_cur < 1400) raised.rlim_cur = 1400;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  const int model = platform::SocketOpenTcp(nullptr);
  ASSERT_GE(model, 0);
  std::vector<int> fillers;
  for (;;) {
    int fd = fcntl(model, F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    fillers.push_back(fd);
    if (fd >= 1100) break;
  }

  Start();
  Peer a, b;
  ASSERT_TRUE(ConnectInOrder(server, port, a, b));
  EXPECT_GT(a.handle(), 1023);
  ASSERT_TRUE(a.SendBytes(FrameOf("high a")));
  ASSERT_TRUE(b.SendBytes(FrameOf("high b")));
  std::string back;
  ASSERT_TRUE(a.ReadFrame(back));
  EXPECT_EQ(back, "high a");
  ASSERT_TRUE(b.ReadFrame(back));
  EXPECT_EQ(back, "high b");
  Stop();
  a.Close();
  b.Close();
  for (int fd : fillers) close(fd);
  close(model);
  setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace looptest
