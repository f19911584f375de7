// Deadline waits on events, thread timing and the page size.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/Event.h"
#include "platform/PageSize.h"
#include "platform/ThreadTiming.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(EventWaitUntil, DeadlineSignalAndPastDeadline) {
  platform::Event manual(true);
  // Not signalled: the wait lasts until the deadline, not less.
  auto deadline = Clock::now() + std::chrono::microseconds(1500);
  EXPECT_FALSE(manual.WaitUntil(deadline));
  EXPECT_GE(Clock::now(), deadline);
  // A deadline already past only looks.
  EXPECT_FALSE(manual.WaitUntil(Clock::now() - std::chrono::seconds(1)));
  manual.Set();
  EXPECT_TRUE(manual.WaitUntil(Clock::now() - std::chrono::seconds(1)));
  EXPECT_TRUE(manual.WaitUntil(Clock::now() + std::chrono::seconds(1)));  // stays set

  platform::Event once(false);
  std::thread setter([&] { once.Set(); });
  EXPECT_TRUE(once.WaitUntil(Clock::now() + std::chrono::seconds(30)));
  setter.join();
  EXPECT_FALSE(once.IsSet());  // an automatic event is consumed by the wait
}

TEST(ThreadTiming, SlackAndProcessorTime) {
  EXPECT_TRUE(platform::SetCurrentThreadTimerSlack(1000));
  const uint64_t before = platform::CurrentThreadCpuNanoseconds();
  volatile uint64_t sink = 0;
  while (platform::CurrentThreadCpuNanoseconds() == before) sink = sink + 1;
  EXPECT_GT(platform::CurrentThreadCpuNanoseconds(), before);
  // Another thread's time is its own.
  uint64_t other = 0;
  std::thread([&] { other = platform::CurrentThreadCpuNanoseconds(); }).join();
  EXPECT_LT(other, platform::CurrentThreadCpuNanoseconds());
}

TEST(PageSize, PowerOfTwoOfAtLeastFourKibibytes) {
  const uint32_t page = platform::MemoryPageSize();
  EXPECT_GE(page, 4096u);
  EXPECT_EQ(page & (page - 1), 0u);
}

}  // namespace
