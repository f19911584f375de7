/*
 * Checks the basic pieces of the platform layer: events within one process, the tick and local
 * clocks, the per-thread result code and the error values. The event tests contrast manual reset,
 * where a signal stays until Reset, with automatic reset, where a successful wait consumes it. The
 * error tests take each listed kind to a system code and back.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Error.h"
#include "platform/ResultCode.h"
#include "platform/Text.h"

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
  // The second argument makes the event start set, so the first wait succeeds without a Set.
  platform::Event e(false, true);
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
  // Signals do not add up: two Sets before a wait let one wait through.
  e.Set();
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
}

TEST(Event, WakesAWaiterOnAnotherThread) {
  platform::Event e(false);
  std::thread t([&] {
    // The pause gives the main thread time to block first. The result holds in either order, as a
    // Set with no waiter is kept for the next wait.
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
  // Only queue is set, so the answer is its index, 1, and the wait consumes its automatic signal.
  EXPECT_EQ(platform::Event::WaitAny({&stop, &queue}, 100), 1);
  EXPECT_FALSE(queue.IsSet());
  stop.Set();
  queue.Set();
  EXPECT_EQ(platform::Event::WaitAny({&stop, &queue}, 100), 0);  // list order decides
  // The wait answered stop, so queue keeps its signal for a later wait.
  EXPECT_TRUE(queue.IsSet());
}

TEST(Event, TimeoutIsHonoured) {
  platform::Event e(true);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(e.Wait(30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

// A fixed tick 16 short of the 32-bit wrap.
uint32_t FixedTick() { return 0xFFFFFFF0u; }

TEST(Clock, TickSeamAndLocalTime) {
  uint32_t a = platform::TickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Unsigned subtraction holds across a wrap: from 0xFFFFFFFE to 3 gives 5.
  EXPECT_GE(platform::TickCount() - a, 4u);
  platform::SetTickSourceForTest(&FixedTick);
  EXPECT_EQ(platform::TickCount(), 0xFFFFFFF0u);
  // Null brings the real source back; without this, later TickCount calls would keep getting the
  // fixed value.
  platform::SetTickSourceForTest(nullptr);
  EXPECT_NE(platform::TickCount(), 0xFFFFFFF0u);
  platform::LocalTime t = platform::LocalTimeNow();
  EXPECT_GE(t.year, 2024);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_LT(t.millisecond, 1000);
  EXPECT_NE(platform::CurrentThreadId(), 0u);
}

TEST(ResultCode, IsPerThread) {
  platform::SetResultCode(183);
  // Starts at 1 so that the 0 expected below must come from the new thread, which has set no code.
  uint32_t other = 1;
  std::thread([&] { other = platform::ResultCode(); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(platform::ResultCode(), 183u);
  EXPECT_FALSE(platform::ErrorOf(platform::ErrorKind::NotFound).Text().empty());
}

// Every kind the platform layer makes survives the trip through the system's
// code, so that a caller deciding on the kind of a system failure decides as
// it would on the kind the layer made itself.
TEST(Error, KindsRoundTripThroughTheSystemCode) {
  using platform::ErrorKind;
  const ErrorKind kinds[] = {ErrorKind::NotFound,   ErrorKind::AlreadyExists, ErrorKind::AccessDenied,
                             ErrorKind::Unsafe,     ErrorKind::NotAFolder,    ErrorKind::InUse,
                             ErrorKind::Refused,    ErrorKind::TooLarge,      ErrorKind::WouldBlock,
                             ErrorKind::Interrupted, ErrorKind::NoSpace, ErrorKind::NoMemory,      ErrorKind::Invalid,  ErrorKind::NotOpen,
                             ErrorKind::Unsupported, ErrorKind::Other};
  for (ErrorKind kind : kinds) {
    const platform::Error e = platform::ErrorOf(kind);
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_FALSE(e.ok());
    EXPECT_EQ(e.kind(), kind);
    // Code 0 stands for success, as SystemError(0) shows below, so a failure kind must not map to
    // it.
    EXPECT_NE(e.code(), 0);
    EXPECT_EQ(platform::SystemError(e.code()), e);
    EXPECT_FALSE(e.Text().empty());
  }
  EXPECT_TRUE(platform::Error().ok());
  EXPECT_TRUE(platform::SystemError(0).ok());
  EXPECT_TRUE(platform::ErrorOf(ErrorKind::None).ok());
}

TEST(Error, FailStoresOnlyWhereAsked) {
  platform::Error error;
  // Fail returns its last argument, so a caller can store the error and return in one statement;
  // with a null pointer it just returns the value.
  EXPECT_EQ(platform::Fail(&error, platform::ErrorOf(platform::ErrorKind::Invalid), -1), -1);
  EXPECT_EQ(error.kind(), platform::ErrorKind::Invalid);
  EXPECT_FALSE(platform::Fail(nullptr, platform::ErrorOf(platform::ErrorKind::Invalid), false));
}

}  // namespace
