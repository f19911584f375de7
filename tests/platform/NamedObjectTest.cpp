// The named objects of the platform layer that every OS has: shared memory
// with its holders, semaphores, events and robust locks. Every object name
// carries a prefix of this test process. (NamedObjectFilesTest.cpp checks
// the files that stand for them on Linux.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "common/TestObjectPrefix.h"
#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"
#include "platform/NamedSemaphore.h"
#include "platform/ObjectName.h"
#include "platform/SharedMemory.h"

namespace {

using platform::ObjectAccess;
using platform::ObjectKind;

const bool gPrefixed = vrtest::UseTestObjectPrefix();

// True as soon as `cond` holds, false when it has not within `deadline`.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

// A prefix from the environment is taken only when it cannot name another
// folder or name space.
TEST(ObjectName, OnlyPlainPrefixesAreSafe) {
  const struct {
    const char* prefix;
    bool safe;
  } cases[] = {
      {"", true},          {"tp01ab", true},    {"A-Z_09", true},     {"..", false},       {"a/b", false},
      {"a\\b", false},     {"Global\\x", false}, {"a.b", false},     {"a b", false},      {"\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::IsSafeObjectPrefix(c.prefix), c.safe) << c.prefix;
}

TEST(SharedMemory, HoldersShareAndTheLastOneTakesTheObjectAlong) {
  const std::wstring name = L"Global\\vrtest-memory";
  int initialised = 0;
  auto init = [&](void* data, size_t size) {
    ++initialised;
    EXPECT_EQ(size, 64u);
    static_cast<char*>(data)[0] = 'I';
    return true;
  };
  {
    platform::SharedMemory first, second;
    ASSERT_TRUE(first.Open(name, ObjectKind::SharedMemory, 64, ObjectAccess::Everyone, init));
    EXPECT_TRUE(first.created());
    static_cast<char*>(first.data())[1] = 'x';
    // A second open, even in the same process, is another holder.
    ASSERT_TRUE(second.Open(name, ObjectKind::SharedMemory, 64, ObjectAccess::Everyone, init));
    EXPECT_FALSE(second.created());
    EXPECT_EQ(static_cast<char*>(second.data())[0], 'I');
    EXPECT_EQ(static_cast<char*>(second.data())[1], 'x');
    EXPECT_EQ(initialised, 1);
    first.Close();
    // One holder left: the object lives on.
    platform::SharedMemory third;
    ASSERT_TRUE(third.Open(name, ObjectKind::SharedMemory, 64, ObjectAccess::Everyone, init));
    EXPECT_FALSE(third.created());
    EXPECT_EQ(static_cast<char*>(third.data())[1], 'x');
  }
  // Nobody holds it: the next opener starts afresh (its file is still there).
  platform::SharedMemory again;
  ASSERT_TRUE(again.Open(name, ObjectKind::SharedMemory, 64, ObjectAccess::Everyone, init));
  EXPECT_TRUE(again.created());
  EXPECT_EQ(static_cast<char*>(again.data())[1], 0);
  EXPECT_EQ(initialised, 2);
}

TEST(NamedSemaphore, CountsMaximumAndWaits) {
  platform::NamedSemaphore a, b;
  ASSERT_TRUE(a.Open(L"Global\\vrtest-sem", ObjectAccess::Everyone, 1, 3));
  EXPECT_TRUE(a.created());
  // Opening an existing one keeps its counts whatever is asked.
  ASSERT_TRUE(b.Open(L"Global\\vrtest-sem", ObjectAccess::Everyone, 0, 1));
  EXPECT_FALSE(b.created());
  EXPECT_EQ(b.Count(), 1u);
  EXPECT_TRUE(b.Wait(0));
  EXPECT_FALSE(a.Wait(0));
  EXPECT_FALSE(a.Wait(20)) << "time-out";
  EXPECT_TRUE(a.Release(3));
  platform::Error error;
  EXPECT_FALSE(a.Release(1, &error)) << "past the maximum";
  EXPECT_EQ(error.kind(), platform::ErrorKind::TooLarge);
  EXPECT_EQ(a.Count(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(b.Wait(0));
  EXPECT_FALSE(b.Wait(0));

  std::thread releaser([&] { EXPECT_TRUE(WaitFor([&] { return a.Release(1); })); });
  EXPECT_TRUE(b.Wait(platform::NamedSemaphore::kInfinite));
  releaser.join();

  platform::NamedSemaphore invalid;
  EXPECT_FALSE(invalid.Open(L"Global\\vrtest-bad", ObjectAccess::Everyone, 2, 1));
  EXPECT_FALSE(invalid.Wait(0));
  EXPECT_FALSE(invalid.Release(1));
}

TEST(NamedEvent, AutomaticAndManualReset) {
  platform::NamedEvent autoA, autoB, manual, manualAgain;
  ASSERT_TRUE(autoA.Open(L"vrtest-auto", ObjectAccess::CurrentUser, false, false));
  ASSERT_TRUE(autoB.Open(L"vrtest-auto", ObjectAccess::CurrentUser, true, true));  // kind and state kept
  EXPECT_FALSE(autoB.Wait(0));
  autoA.Set();
  autoA.Set();
  EXPECT_TRUE(autoB.Wait(0));
  EXPECT_FALSE(autoA.Wait(0)) << "one Set lets one wait through";

  ASSERT_TRUE(manual.Open(L"Global\\vrtest-manual", ObjectAccess::Everyone, true, true));
  ASSERT_TRUE(manualAgain.Open(L"Global\\vrtest-manual", ObjectAccess::Everyone, false, false));
  EXPECT_TRUE(manualAgain.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  manualAgain.Reset();
  EXPECT_FALSE(manual.Wait(10));

  std::thread setter([&] { autoB.Set(); });
  EXPECT_TRUE(autoA.Wait(platform::NamedEvent::kInfinite));
  setter.join();
}

TEST(NamedMutex, ExcludesAndSurvivesAHolderThatEnds) {
  platform::NamedMutex a, b;
  ASSERT_TRUE(a.Open(L"Global\\vrtest-mutex", ObjectAccess::Everyone));
  ASSERT_TRUE(b.Open(L"Global\\vrtest-mutex", ObjectAccess::Everyone));
  ASSERT_EQ(a.Lock(platform::NamedMutex::kInfinite), platform::NamedMutex::LockResult::Acquired);
  EXPECT_EQ(a.Lock(platform::NamedMutex::kInfinite), platform::NamedMutex::LockResult::Failed) << "not recursive";
  std::atomic<bool> taken{false};
  std::thread other([&] {
    EXPECT_EQ(b.Lock(platform::NamedMutex::kInfinite), platform::NamedMutex::LockResult::Acquired);
    taken = true;
    b.Unlock();
  });
  EXPECT_FALSE(WaitFor([&] { return taken.load(); }, std::chrono::milliseconds(30)));
  a.Unlock();
  other.join();
  EXPECT_TRUE(taken);

  // A thread that ends holding the lock: the next one gets it, and is told.
  std::thread dying([&] { EXPECT_EQ(b.Lock(platform::NamedMutex::kInfinite), platform::NamedMutex::LockResult::Acquired); });
  dying.join();
  EXPECT_EQ(a.Lock(platform::NamedMutex::kInfinite), platform::NamedMutex::LockResult::AcquiredOwnerDied);
  a.Unlock();
  EXPECT_EQ(a.Lock(platform::NamedMutex::kInfinite), platform::NamedMutex::LockResult::Acquired);
  a.Unlock();
}

}  // namespace
