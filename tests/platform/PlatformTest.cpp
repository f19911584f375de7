#include <gtest/gtest.h>

#include <thread>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/LastError.h"

namespace {

TEST(Event, ManualResetStaysSetUntilReset) {
  platform::Event e(true);
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  e.Set();  // a second Set changes nothing
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(10));
  e.Reset();
  EXPECT_FALSE(e.IsSet());
  EXPECT_FALSE(e.Wait(5));
}

TEST(Event, AutoResetIsConsumedByOneWait) {
  platform::Event e(false, true);
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
}

TEST(Event, WakesAWaiterOnAnotherThread) {
  platform::Event e(false);
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    e.Set();
  });
  EXPECT_TRUE(e.Wait(platform::Event::kInfinite));
  t.join();
}

TEST(Event, WaitAnyAnswersTheSignalledIndex) {
  platform::Event stop(true), queue(false);
  EXPECT_EQ(platform::Event::WaitAny({&stop, &queue}, 5), -1);
  queue.Set();
  EXPECT_EQ(platform::Event::WaitAny({&stop, &queue}, 100), 1);
  EXPECT_FALSE(queue.IsSet());
  stop.Set();
  queue.Set();
  EXPECT_EQ(platform::Event::WaitAny({&stop, &queue}, 100), 0);  // list order decides
  EXPECT_TRUE(queue.IsSet());
}

TEST(Event, TimeoutIsHonoured) {
  platform::Event e(true);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(e.Wait(30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

uint32_t FixedTick() { return 0xFFFFFFF0u; }

TEST(Clock, TickSeamAndLocalTime) {
  uint32_t a = platform::TickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(platform::TickCount() - a, 4u);
  platform::SetTickSourceForTest(&FixedTick);
  EXPECT_EQ(platform::TickCount(), 0xFFFFFFF0u);
  platform::SetTickSourceForTest(nullptr);
  EXPECT_NE(platform::TickCount(), 0xFFFFFFF0u);
  platform::LocalTime t = platform::LocalTimeNow();
  EXPECT_GE(t.year, 2024);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_LT(t.millisecond, 1000);
  EXPECT_NE(platform::CurrentThreadId(), 0u);
}

TEST(LastError, IsPerThread) {
  platform::SetLastError(183);
  uint32_t other = 1;
  std::thread([&] { other = platform::LastError(); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(platform::LastError(), 183u);
  EXPECT_FALSE(platform::SystemErrorText(2).empty());
}

}  // namespace
