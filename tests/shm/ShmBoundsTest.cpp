// What the store does with what any user can do to it: locks held by
// another process end in bounded time, the user list read from the area is
// validated before any name is made of it, and signalling users neither
// creates objects nor keeps descriptors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "ShmChildRoles.h"
#include "ShmTestSupport.h"
#include "common/ChildProcess.h"
#include "common/TestSupport.h"
#include "platform/LastError.h"
#include "platform/NamedSemaphore.h"
#include "platform/ObjectName.h"
#include "platform/Text.h"
#include "shm/VRSharedMemArray.h"
#include "util/FormatText.h"

namespace {

using shmtest::ChildProcess;
using Impl = VRSharedMemArray::VRImpl;

int OpenDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// The user signal files present in the store's folder.
int UserSignalFiles() {
  const std::string path = platform::ObjectPath(std::wstring(SMA_BASE_NAME) + SMA_USER_SIGNAL_INFIX + L"0",
                                                platform::ObjectKind::Semaphore);
  const std::string folder = path.substr(0, path.rfind('/'));
  const std::string marker = platform::WideToUtf8(SMA_USER_SIGNAL_INFIX);
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().find(marker) != std::string::npos) ++count;
  }
  return count;
}

std::wstring Report(unsigned line, const wchar_t* text) {
  return FormatText(SMA_DEBUG_FORMAT, SMA_DEBUG_SOURCE, line, text) + L"\r\n";
}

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

TEST(SharedMemArray, ARemovalSignalsOnlyHeldSignalsAndKeepsNoDescriptor) {
  Impl store;
  ASSERT_TRUE(store.ready());
  const std::wstring base = SMA_BASE_NAME;
  // User 5 holds its signal; user 7's was left behind by a process that
  // ended; every other user of a long list has none.
  platform::NamedSemaphore held, left;
  ASSERT_TRUE(held.Open(base + SMA_USER_SIGNAL_INFIX + L"5", platform::ObjectAccess::Everyone, 0,
                        SMA_USER_SIGNAL_MAXIMUM));
  ASSERT_TRUE(left.Open(base + SMA_USER_SIGNAL_INFIX + L"7", platform::ObjectAccess::Everyone, 0,
                        SMA_USER_SIGNAL_MAXIMUM));
  left.Close();
  std::wstring names;
  for (int i = 0; i < 1000; ++i) names += (i == 0 ? L"" : L";") + std::to_wstring(i);
  ASSERT_TRUE(store.WriteUserNames(names));
  ASSERT_TRUE(store.SetValue(L"x", "1", 1));
  const int files = UserSignalFiles();
  const int descriptors = OpenDescriptors();

  ASSERT_TRUE(store.RemoveValue(L"x"));
  EXPECT_EQ(held.Count(), 1u);
  EXPECT_EQ(UserSignalFiles(), files) << "no signal is made for a user";
  EXPECT_EQ(OpenDescriptors(), descriptors) << "none is kept open";
  ASSERT_TRUE(left.Open(base + SMA_USER_SIGNAL_INFIX + L"7", platform::ObjectAccess::Everyone, 0,
                        SMA_USER_SIGNAL_MAXIMUM));
  EXPECT_EQ(left.Count(), 0u) << "nobody held it: nobody was there to count for";
  // A signal first opened after the release has missed it.
  platform::NamedSemaphore late;
  EXPECT_FALSE(late.OpenExisting(base + SMA_USER_SIGNAL_INFIX + L"9")) << "OpenExisting creates nothing";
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
    EXPECT_NE(std::find(reports.begin(), reports.end(), Report(SMA_LINE_LOCK_TIMED_OUT, SMA_TEXT_LOCK_TIMED_OUT)),
              reports.end());
    if (std::string(lock) == "area") {
      // Its opening could not take the area lock: not ready, as a store
      // that could not be opened.
      EXPECT_EQ(value, "<error " + std::to_string(SMA_ERROR_NOT_READY) + ">");
      EXPECT_EQ(platform::LastError(), SMA_ERROR_NOT_READY);
    } else {
      EXPECT_NE(std::find(reports.begin(), reports.end(),
                          Report(SMA_LINE_REGISTRATION_SKIPPED, SMA_TEXT_REGISTRATION_SKIPPED)),
                reports.end());
      EXPECT_EQ(value, "1234") << "the area itself is free";
    }
    holder.WriteLine("end");
    EXPECT_EQ(holder.Wait(), 0);
    EXPECT_EQ(shmtest::ValueOf(store, L"keep"), "1234") << "usable again once it is let go";
  }
}

// Cut short and grown again by another process during use: the store's
// operations work or fail, this process never faults.
TEST(SharedMemArray, AnAreaCutShortDuringUseNeverFaults) {
  Impl store;
  ASSERT_TRUE(store.ready());
  const std::string path = platform::ObjectPath(SMA_BASE_NAME, platform::ObjectKind::SharedMemory);
  std::atomic<bool> stop{false};
  std::thread cutter([&] {
    while (!stop) {
      truncate(path.c_str(), 0);
      truncate(path.c_str(), SMA_AREA_SIZE);
    }
  });
  int failed = 0, done = 0;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
       std::chrono::steady_clock::now() < end; ++done) {
    vrtest::DebugCapture quiet;
    if (!store.SetValue(L"k", "value", 5)) ++failed;
    shmtest::ValueOf(store, L"k");
    store.RemoveValue(L"k");
  }
  stop = true;
  cutter.join();
  EXPECT_GT(done, 50);
  EXPECT_GT(failed, 0) << "the cuts were seen";
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  vrtest::DebugCapture debug;
  EXPECT_FALSE(store.SetValue(L"k", "value", 5));
  EXPECT_EQ(store.lastError(), SMA_ERROR_NOT_READY);
  EXPECT_EQ(debug.Reports(), std::vector<std::wstring>{Report(SMA_LINE_AREA_REPAIRED, SMA_TEXT_AREA_REPAIRED)});
}

}  // namespace
