// What the store does with what any user can do to it: locks held by
// another process end in bounded time, the user list read from the area is
// validated before any name is made of it. (posix/ShmBoundsTest.cpp: the
// cases that count this process's descriptors and cut the area's file.)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "common/TestSupport.h"
#include "platform/ResultCode.h"
#include "platform/Text.h"
#include "shm/ShmChildRoles.h"
#include "shm/ShmTestSupport.h"
#include "shm/VRSharedMemArray.h"
#include "util/FormatText.h"

namespace {

using shmtest::ChildProcess;
using Impl = VRSharedMemArray::VRImpl;
using shmtest::DebugReport;

TEST(SharedMemArray, SignalledUsersAreValidatedAndBounded) {
  struct Case {
    std::wstring names;
    std::vector<int32_t> users;
  };
  std::wstring many;
  std::vector<int32_t> first;
  for (int i = 0; i < 5000; ++i) {
    many += (i == 0 ? L"" : L";") + std::to_wstring(i);
    if (first.size() < SMA_NOTIFY_USERS_MAXIMUM) first.push_back(i);
  }
  const std::vector<Case> cases = {
      {L"", {}},
      {L"0", {0}},
      {L"0;1;2", {0, 1, 2}},
      {L"3;3;0;3", {3, 0}},
      {L"2147483647;2147483648;99999999999", {2147483647}},
      {L"-1;+2;1 ;x;;1e3;0x10;../../etc;5", {5}},
      {L"007;7", {7}},
      {many, first},
      {std::wstring(4000, L';') + L"9", {9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.names.substr(0, 60)));
    EXPECT_EQ(SignalledUsers(c.names), c.users);
  }
}

bool StartRole(ChildProcess& child, const std::vector<std::string>& args) {
  shmtest::ChildOptions options;
  options.arguments = {"--child"};
  options.arguments.insert(options.arguments.end(), args.begin(), args.end());
  return child.Start(options);
}

// Another process holds a lock of the store (and does not end): the
// operation that needs it fails in bounded time, as a store that cannot be
// used fails, and says so on the debug channel.
TEST(ShmMultiProcess, ALockHeldByAnotherProcessFailsInBoundedTime) {
  for (const char* lock : {"area", "registration"}) {
    SCOPED_TRACE(lock);
    Impl store;
    ASSERT_TRUE(store.ready());
    ASSERT_TRUE(store.SetValue(L"keep", "1234", 4));
    ChildProcess holder;
    ASSERT_TRUE(StartRole(holder, {"hold-lock", lock}));
    ASSERT_TRUE(holder.ExpectLine("locked"));

    vrtest::DebugCapture debug;
    const auto start = std::chrono::steady_clock::now();
    bool registered = true;
    std::string value;
    {
      VRSharedMemArray user;
      registered = user.registered();
      value = shmtest::ValueOf(store, L"keep");
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(registered);
    EXPECT_LT(took, std::chrono::milliseconds(4 * SMA_LOCK_WAIT_MS + 1000));
    const std::vector<std::wstring> reports = debug.Reports();
    EXPECT_NE(std::find(reports.begin(), reports.end(), DebugReport(SMA_LINE_LOCK_TIMED_OUT, SMA_TEXT_LOCK_TIMED_OUT)),
              reports.end());
    if (std::string(lock) == "area") {
      // Its opening could not take the area lock: not ready, as a store
      // that could not be opened.
      EXPECT_EQ(value, "<error " + std::to_string(SMA_ERROR_NOT_READY) + ">");
      EXPECT_EQ(platform::ResultCode(), SMA_ERROR_NOT_READY);
    } else {
      EXPECT_NE(std::find(reports.begin(), reports.end(),
                          DebugReport(SMA_LINE_REGISTRATION_SKIPPED, SMA_TEXT_REGISTRATION_SKIPPED)),
                reports.end());
      EXPECT_EQ(value, "1234") << "the area itself is free";
    }
    holder.WriteLine("end");
    EXPECT_EQ(holder.Wait(), 0);
    EXPECT_EQ(shmtest::ValueOf(store, L"keep"), "1234") << "usable again once it is let go";
  }
}

}  // namespace
