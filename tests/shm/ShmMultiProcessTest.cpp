// The store shared by several processes: registration and unregistration,
// a holder killed while it holds a lock, a store left behind by processes
// that have all ended (processes of different users: ShmOtherUserTest.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>

#include "ShmChildRoles.h"
#include "ShmTestSupport.h"
#include "common/ChildProcess.h"
#include "common/TestSupport.h"
#include "shm/VRSharedMemArray.h"
#include "util/FormatText.h"

namespace {

using shmtest::ChildProcess;
using shmtest::ChildOptions;
using Impl = VRSharedMemArray::VRImpl;

int32_t NextIndex(Impl& store) {
  std::string raw = shmtest::ValueOf(store, SMA_KEY_USER_INDEX);
  if (raw.size() != 4) return -1;
  return static_cast<int32_t>(static_cast<uint8_t>(raw[0]) | (static_cast<uint8_t>(raw[1]) << 8) |
                              (static_cast<uint8_t>(raw[2]) << 16) | (static_cast<uint8_t>(raw[3]) << 24));
}

bool StartRole(ChildProcess& child, const std::vector<std::string>& args) {
  ChildOptions options;
  options.arguments = {"--child"};
  options.arguments.insert(options.arguments.end(), args.begin(), args.end());
  return child.Start(options);
}

TEST(ShmMultiProcess, RegistrationAndLeavingInEitherOrder) {
  struct Order {
    const char* name;
    bool firstLeavesFirst;
    const wchar_t* namesAfterOneLeft;
  };
  for (const Order& order : {Order{"first leaves first", true, L"1"}, Order{"second leaves first", false, L"0"}}) {
    SCOPED_TRACE(order.name);
    Impl observer;  // holds the store open between the children; not a user
    ASSERT_TRUE(observer.creator());
    ChildProcess first, second;
    ASSERT_TRUE(StartRole(first, {"register"}));
    ASSERT_TRUE(first.ExpectLine("index=0"));
    EXPECT_EQ(NextIndex(observer), 1);
    EXPECT_EQ(shmtest::NamesOf(observer), L"0");

    ASSERT_TRUE(StartRole(second, {"register"}));
    ASSERT_TRUE(second.ExpectLine("index=1"));
    EXPECT_EQ(NextIndex(observer), 2);
    EXPECT_EQ(shmtest::NamesOf(observer), L"0;1");

    ChildProcess& leaver = order.firstLeavesFirst ? first : second;
    ChildProcess& stayer = order.firstLeavesFirst ? second : first;
    leaver.WriteLine("leave");
    ASSERT_EQ(leaver.Wait(), 0);
    EXPECT_EQ(shmtest::NamesOf(observer), order.namesAfterOneLeft);
    stayer.WriteLine("leave");
    ASSERT_EQ(stayer.Wait(), 0);
    std::wstring names = L"x";
    EXPECT_FALSE(observer.ReadUserNames(names));
    EXPECT_EQ(names, L"");
    EXPECT_EQ(shmtest::ValueOf(observer, SMA_KEY_USER_NAMES), "<error 2>") << "the last one removes the key";
    EXPECT_EQ(NextIndex(observer), 2) << "indices are never reused";
  }
}

TEST(ShmMultiProcess, AStoreLeftByEndedProcessesIsNotInherited) {
  {
    ChildProcess child;
    ASSERT_TRUE(StartRole(child, {"register"}));
    ASSERT_TRUE(child.ExpectLine("index=0"));
    child.Kill();  // no unregistration: its index stays in the list
    child.Wait();
  }
  Impl store;
  EXPECT_TRUE(store.creator());
  EXPECT_EQ(shmtest::ValueOf(store, SMA_KEY_USER_NAMES), "<error 2>");
  VRSharedMemArray user;
  EXPECT_EQ(user.userIndex(), 0);
}

// Runs `operation` on another thread and answers whether it finished in time;
// a store that never recovers would otherwise hang the whole test run.
bool CompletesInTime(const std::function<void()>& operation) {
  auto done = std::async(std::launch::async, operation);
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
  ADD_FAILURE() << "still blocked: the lock of a dead holder was never recovered";
  std::_Exit(1);
}

TEST(ShmMultiProcess, AHolderKilledWithALockDoesNotBlockTheOthers) {
  struct Case {
    const char* lock;
    bool damage;
  };
  for (const Case& c : {Case{"area", false}, Case{"area", true}, Case{"registration", false}}) {
    SCOPED_TRACE(std::string(c.lock) + (c.damage ? " with a damaged area" : ""));
    Impl store;
    ASSERT_TRUE(store.ready());
    ASSERT_TRUE(store.SetValue(L"keep", "1234", 4));
    ChildProcess child;
    std::vector<std::string> args{"hold-lock", c.lock};
    if (c.damage) args.push_back("damage");
    ASSERT_TRUE(StartRole(child, args));
    ASSERT_TRUE(child.ExpectLine("locked"));
    child.Kill();
    ASSERT_EQ(child.Wait(), 128 + 9);

    vrtest::DebugCapture debug;
    std::string value;
    ASSERT_TRUE(CompletesInTime([&] {
      value = shmtest::ValueOf(store, L"keep");
      VRSharedMemArray user;  // registration takes both locks
    }));
    EXPECT_EQ(value, "1234");
    const std::wstring recovered =
        FormatText(SMA_DEBUG_FORMAT, SMA_DEBUG_SOURCE, SMA_LINE_LOCK_RECOVERED, SMA_TEXT_LOCK_RECOVERED) + L"\r\n";
    const std::wstring repaired =
        FormatText(SMA_DEBUG_FORMAT, SMA_DEBUG_SOURCE, SMA_LINE_AREA_REPAIRED, SMA_TEXT_AREA_REPAIRED) + L"\r\n";
    std::vector<std::wstring> reports = debug.Reports();
    EXPECT_EQ(std::count(reports.begin(), reports.end(), recovered), 1);
    EXPECT_EQ(std::count(reports.begin(), reports.end(), repaired), c.damage ? 1 : 0);
    shmtest::RawArea raw;
    ASSERT_TRUE(raw.Open());
    bool tailZero = false;
    std::vector<shmtest::RawEntry> entries = raw.Entries(&tailZero);
    // The killed holder's own garbage is cut away, what was stored stays
    // (and the index that the registration above left).
    const std::vector<shmtest::RawEntry> expected = {{u"keep", "1234"},
                                                     {shmtest::U16(SMA_KEY_USER_INDEX), std::string("\x01\0\0\0", 4)}};
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(raw.U32(0), 2u);
    EXPECT_TRUE(tailZero);
  }
}

}  // namespace
