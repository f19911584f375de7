// platform/ThreadUsage: another thread's processor time, read from outside.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Clock.h"
#include "platform/ThreadTiming.h"
#include "platform/ThreadUsage.h"

namespace {

TEST(ThreadUsage, ReadsAnotherThreadsProcessorTimeAndNothingForAThreadThatIsGone) {
  std::atomic<uint32_t> id{0};
  std::atomic<uint64_t> ownBefore{0};
  std::atomic<bool> measured{false};
  std::atomic<bool> release{false};
  std::thread busy([&] {
    // Some processor time of its own, as the thread itself sees it.
    volatile uint64_t sink = 0;
    while (platform::CurrentThreadCpuNanoseconds() < 20'000'000) sink = sink + 1;
    ownBefore = platform::CurrentThreadCpuNanoseconds();
    id = platform::CurrentThreadId();
    while (!release.load()) std::this_thread::yield();
    measured = true;
  });
  while (id.load() == 0) std::this_thread::yield();
  uint64_t ns = 0;
  ASSERT_TRUE(platform::ThreadCpuNanoseconds(id.load(), ns));
  // At least what it had used when it published its id; not this thread's.
  EXPECT_GE(ns, ownBefore.load());
  EXPECT_NE(id.load(), platform::CurrentThreadId());
  release = true;
  busy.join();
  EXPECT_TRUE(measured.load());

  // join returns once the thread has cleared its id, which the kernel does
  // a moment before it lets go of the thread's clock: wait for that.
  uint64_t untouched = 12345;
  bool stillAnswers = true;
  for (int i = 0; i < 5000 && stillAnswers; ++i) {
    untouched = 12345;
    stillAnswers = platform::ThreadCpuNanoseconds(id.load(), untouched);
    if (stillAnswers) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(stillAnswers);  // ended
  EXPECT_EQ(untouched, 12345u);
  EXPECT_FALSE(platform::ThreadCpuNanoseconds(0, untouched));
  EXPECT_EQ(untouched, 12345u);
}

}  // namespace
