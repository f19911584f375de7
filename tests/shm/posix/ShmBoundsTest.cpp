// What the store does with what any user can do to its objects as Linux
// keeps them, in files: signalling users neither creates objects nor keeps
// descriptors, and an area cut short during use never faults.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/TestSupport.h"
#include "platform/NamedSemaphore.h"
#include "platform/ObjectName.h"
#include "platform/Text.h"
#include "shm/ShmTestSupport.h"
#include "shm/VRSharedMemArray.h"

namespace {

using Impl = VRSharedMemArray::VRImpl;
using shmtest::DebugReport;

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

// Counts this process's descriptors in /proc/self/fd and the signals'
// files in the store's folder.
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

// Cuts the area's file short with truncate. On Windows the area is a
// section that no other process can shrink.
//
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
  EXPECT_EQ(debug.Reports(), std::vector<std::wstring>{DebugReport(SMA_LINE_AREA_REPAIRED, SMA_TEXT_AREA_REPAIRED)});
}

}  // namespace
