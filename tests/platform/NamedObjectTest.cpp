// The named objects of the platform layer: name mapping, shared memory with
// its holders lock, semaphores, events, robust locks, and local datagram
// sockets. Every object name carries a prefix of this test process.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "common/TestSupport.h"
#include "platform/Guid.h"
#include "platform/LastError.h"
#include "platform/LocalDatagram.h"
#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"
#include "platform/NamedSemaphore.h"
#include "platform/ObjectName.h"
#include "platform/SharedMemory.h"

namespace {

using platform::ObjectAccess;
using platform::ObjectKind;

class NamedObjectEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    uint8_t g[16] = {};
    platform::NewGuid(g);
    char tag[16];
    std::snprintf(tag, sizeof(tag), "tp%02x%02x%02x%02x", g[0], g[1], g[2], g[3]);
    platform::SetObjectNamePrefixForTest(tag);
  }
  void TearDown() override {
    platform::RemoveTestObjects();
    platform::SetObjectNamePrefixForTest("");
  }
};
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new NamedObjectEnvironment);

std::string WithoutPrefix(const std::wstring& name, ObjectKind kind) {
  const std::string prefix = platform::ObjectNamePrefixForTest();
  platform::SetObjectNamePrefixForTest("");
  std::string mapped = platform::PosixObjectName(name, kind);
  platform::SetObjectNamePrefixForTest(prefix);
  return mapped;
}

TEST(ObjectName, ScopeKindEscapingAndLength) {
  const std::string uid = std::to_string(platform::CurrentUserId());
  EXPECT_EQ(WithoutPrefix(L"Global\\{970197C5}", ObjectKind::SharedMemory), "/VR.G.shm.{970197C5}");
  EXPECT_EQ(WithoutPrefix(L"color_Event", ObjectKind::Event), "/VR.U" + uid + ".evt.color_Event");
  EXPECT_EQ(WithoutPrefix(L"Local\\x", ObjectKind::Semaphore), "/VR.U" + uid + ".sem.x");
  EXPECT_EQ(WithoutPrefix(L"Global\\a/b%c", ObjectKind::Mutex), "/VR.G.mtx.a%2Fb%25c");
  EXPECT_EQ(WithoutPrefix(L"Global\\ch", ObjectKind::Channel), "VR.G.chn.ch") << "abstract names have no '/'";
  EXPECT_EQ(WithoutPrefix(L"Global\\名前", ObjectKind::Event), "/VR.G.evt.名前");
  EXPECT_NE(WithoutPrefix(L"Global\\a", ObjectKind::Event), WithoutPrefix(L"Global\\a", ObjectKind::Semaphore));
  EXPECT_NE(WithoutPrefix(L"Global\\a/b", ObjectKind::Event), WithoutPrefix(L"Global\\a%2Fb", ObjectKind::Event));
  EXPECT_EQ(platform::PosixObjectName(L"Global\\x", ObjectKind::Event),
            "/" + platform::ObjectNamePrefixForTest() + ".VR.G.evt.x");

  // Too long: cut, and told apart by a hash of the whole name.
  const std::wstring longA = L"Global\\" + std::wstring(300, L'a') + L"1";
  const std::wstring longB = L"Global\\" + std::wstring(300, L'a') + L"2";
  for (ObjectKind kind : {ObjectKind::SharedMemory, ObjectKind::Channel}) {
    std::string a = platform::PosixObjectName(longA, kind), b = platform::PosixObjectName(longB, kind);
    EXPECT_LE(a.size(), kind == ObjectKind::Channel ? 107u : 256u);
    EXPECT_NE(a, b);
  }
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
    EXPECT_EQ(platform::LastError(), 0u);
    static_cast<char*>(first.data())[1] = 'x';
    // A second open, even in the same process, is another holder.
    ASSERT_TRUE(second.Open(name, ObjectKind::SharedMemory, 64, ObjectAccess::Everyone, init));
    EXPECT_FALSE(second.created());
    EXPECT_EQ(platform::LastError(), platform::ERROR_ALREADY_EXISTS_CODE);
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

TEST(SharedMemory, ModesAndRefusals) {
  using std::filesystem::perms;
  platform::SharedMemory everyone, mine, bigger, failing;
  ASSERT_TRUE(everyone.Open(L"Global\\vrtest-everyone", ObjectKind::SharedMemory, 8, ObjectAccess::Everyone));
  ASSERT_TRUE(mine.Open(L"vrtest-mine", ObjectKind::SharedMemory, 8, ObjectAccess::CurrentUser));
  auto mode = [](const std::wstring& name) {
    return std::filesystem::status("/dev/shm" + platform::PosixObjectName(name, ObjectKind::SharedMemory)).permissions();
  };
  // 0666 although the umask would take the write bits of group and others.
  EXPECT_EQ(mode(L"Global\\vrtest-everyone"), perms::owner_read | perms::owner_write | perms::group_read |
                                                  perms::group_write | perms::others_read | perms::others_write);
  EXPECT_EQ(mode(L"vrtest-mine"), perms::owner_read | perms::owner_write);
  // An object held by others that is smaller than asked for is refused.
  EXPECT_FALSE(bigger.Open(L"Global\\vrtest-everyone", ObjectKind::SharedMemory, 4096, ObjectAccess::Everyone));
  EXPECT_EQ(platform::LastError(), 22u);
  // So is one whose content its initialiser refused.
  EXPECT_FALSE(failing.Open(L"Global\\vrtest-refused", ObjectKind::SharedMemory, 8, ObjectAccess::Everyone,
                            [](void*, size_t) { return false; }));
  EXPECT_FALSE(failing.IsOpen());
}

TEST(NamedSemaphore, CountsMaximumAndWaits) {
  platform::NamedSemaphore a, b;
  ASSERT_TRUE(a.Open(L"Global\\vrtest-sem", ObjectAccess::Everyone, 1, 3));
  EXPECT_TRUE(a.created());
  // Opening an existing one keeps its counts whatever is asked.
  ASSERT_TRUE(b.Open(L"Global\\vrtest-sem", ObjectAccess::Everyone, 0, 1));
  EXPECT_EQ(platform::LastError(), platform::ERROR_ALREADY_EXISTS_CODE);
  EXPECT_EQ(b.Count(), 1u);
  EXPECT_TRUE(b.Wait(0));
  EXPECT_FALSE(a.Wait(0));
  EXPECT_FALSE(a.Wait(20)) << "time-out";
  EXPECT_TRUE(a.Release(3));
  EXPECT_FALSE(a.Release(1)) << "past the maximum";
  EXPECT_EQ(platform::LastError(), platform::ERROR_TOO_MANY_POSTS_CODE);
  EXPECT_EQ(a.Count(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(b.Wait(0));
  EXPECT_FALSE(b.Wait(0));

  std::thread releaser([&] { EXPECT_TRUE(vrtest::WaitFor([&] { return a.Release(1); })); });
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
  ASSERT_EQ(a.Lock(), platform::NamedMutex::LockResult::Acquired);
  EXPECT_EQ(a.Lock(), platform::NamedMutex::LockResult::Failed) << "not recursive";
  std::atomic<bool> taken{false};
  std::thread other([&] {
    EXPECT_EQ(b.Lock(), platform::NamedMutex::LockResult::Acquired);
    taken = true;
    b.Unlock();
  });
  EXPECT_FALSE(vrtest::WaitFor([&] { return taken.load(); }, std::chrono::milliseconds(30)));
  a.Unlock();
  other.join();
  EXPECT_TRUE(taken);

  // A thread that ends holding the lock: the next one gets it, and is told.
  std::thread dying([&] { EXPECT_EQ(b.Lock(), platform::NamedMutex::LockResult::Acquired); });
  dying.join();
  EXPECT_EQ(a.Lock(), platform::NamedMutex::LockResult::AcquiredOwnerDied);
  a.Unlock();
  EXPECT_EQ(a.Lock(), platform::NamedMutex::LockResult::Acquired);
  a.Unlock();
}

TEST(LocalDatagram, SendReceiveAndTheName) {
  const std::string name = platform::PosixObjectName(L"Global\\vrtest-dgram", ObjectKind::Channel);
  EXPECT_FALSE(platform::LocalDatagramBound(name));
  EXPECT_EQ(platform::LocalDatagramSend(name, "x", 1, 100), 111) << "ECONNREFUSED: nobody bound";
  platform::LocalDatagramReceiver receiver, second;
  ASSERT_EQ(receiver.Bind(name), 0);
  EXPECT_EQ(second.Bind(name), 98) << "EADDRINUSE";
  EXPECT_TRUE(platform::LocalDatagramBound(name));

  const std::string message("a\0b\xff", 4);
  ASSERT_EQ(platform::LocalDatagramSend(name, message.data(), message.size(), 100), 0);
  ASSERT_EQ(platform::LocalDatagramSend(name, std::string(100, 'z').data(), 100, 100), 0);
  char buffer[16];
  ASSERT_EQ(receiver.Receive(buffer, sizeof(buffer)), 4);
  EXPECT_EQ(std::string(buffer, 4), message);
  // A datagram larger than the buffer: its whole length is told.
  EXPECT_EQ(receiver.Receive(buffer, sizeof(buffer)), 100);

  std::thread interrupter([&] { receiver.Interrupt(); });
  EXPECT_EQ(receiver.Receive(buffer, sizeof(buffer)), -1);
  interrupter.join();
  receiver.Close();
  EXPECT_FALSE(platform::LocalDatagramBound(name));
  EXPECT_EQ(second.Bind(name), 0) << "the name is free once closed";
  EXPECT_EQ(second.Bind(std::string(200, 'n')), 36) << "ENAMETOOLONG";
}

}  // namespace
