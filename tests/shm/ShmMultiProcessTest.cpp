// The store shared by several processes: registration and unregistration,
// a holder killed while it holds a lock, a store left behind by processes
// that have all ended, and processes of different users.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include <sys/stat.h>

#include "common/ChildProcess.h"
#include "ShmChildRoles.h"
#include "ShmTestSupport.h"
#include "common/TestSupport.h"
#include "platform/ObjectName.h"
#include "shm/VRSharedMemArray.h"
#include "util/ComUtility.h"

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

bool StartRole(ChildProcess& child, const std::vector<std::string>& args, int uid = -1, int umask = -1,
               const std::string& executable = "") {
  ChildOptions options;
  options.executable = executable;
  options.arguments = {"--child"};
  options.arguments.insert(options.arguments.end(), args.begin(), args.end());
  options.uid = uid;
  options.umask = umask;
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

std::filesystem::perms ModeOf(const std::wstring& name, platform::ObjectKind kind) {
  return std::filesystem::status(platform::ObjectPath(name, kind)).permissions();
}

// The build folder may be closed to other users: a copy of this binary in
// a folder that everyone may enter.
struct RunnableCopy {
  RunnableCopy() {
    path = dir.path() + "/shm_test";
    std::filesystem::copy_file(shmtest::SelfPath(), path);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all & ~std::filesystem::perms::group_write &
                                                 ~std::filesystem::perms::others_write);
  }
  vrtest::TempDir dir;
  std::string path;
};

constexpr int NOBODY = 65534;

TEST(ShmMultiProcess, ProcessesOfDifferentUsersShareTheStore) {
  if (platform::CurrentUserId() != 0) GTEST_SKIP() << "needs root to start a child as another user";
  const std::string fromNobody = shmtest::Hex("hello from 65534");
  RunnableCopy copy;
  ChildProcess child;
  auto root = std::make_unique<VRSharedMemArray>();
  ASSERT_TRUE(root->impl().creator());
  // A restrictive umask must not keep other users out.
  ASSERT_TRUE(StartRole(child, {"store-user"}, NOBODY, 077, copy.path));
  std::string line;
  ASSERT_TRUE(child.ExpectLine("index=", &line)) << child.ErrorOutput();
  EXPECT_EQ(line, "index=1 creator=0");
  ASSERT_TRUE(child.ExpectLine("set=1"));
  EXPECT_EQ(shmtest::Hex(shmtest::ValueOf(root->impl(), L"child")), fromNobody);
  ASSERT_TRUE(root->SetValue(L"parent", "root", 4));
  child.WriteLine("read parent");
  ASSERT_TRUE(child.ExpectLine("value=", &line));
  EXPECT_EQ(line, "value=" + shmtest::Hex("root"));
  EXPECT_EQ(shmtest::NamesOf(root->impl()), L"0;1");

  using std::filesystem::perms;
  const perms everyone = perms::owner_read | perms::owner_write | perms::group_read | perms::group_write |
                         perms::others_read | perms::others_write;
  const std::wstring base = SMA_BASE_NAME;
  EXPECT_EQ(ModeOf(base, platform::ObjectKind::SharedMemory), everyone);
  EXPECT_EQ(ModeOf(base + SMA_AREA_LOCK_SUFFIX, platform::ObjectKind::Mutex), everyone);
  EXPECT_EQ(ModeOf(base + SMA_REGISTRATION_LOCK_SUFFIX, platform::ObjectKind::Mutex), everyone);
  // ... in a folder that only root may write.
  struct stat st{};
  ASSERT_EQ(stat(platform::MachineRuntimeFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  child.WriteLine("leave");
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(shmtest::NamesOf(root->impl()), L"0");
}

// Another user can no longer make the machine's store before root: what it
// creates is its own, in its own folder, and root never opens it.
TEST(ShmMultiProcess, AnotherUserCannotCreateTheMachinesStore) {
  if (platform::CurrentUserId() != 0) GTEST_SKIP() << "needs root to start a child as another user";
  RunnableCopy copy;
  const std::wstring base = SMA_BASE_NAME;
  // The machine's folder is there (as systemd makes it), the store is not.
  std::string folder;
  ASSERT_EQ(platform::ClaimRuntimeFolder(folder).code(), 0);
  std::filesystem::remove(platform::ObjectPath(base, platform::ObjectKind::SharedMemory));
  std::filesystem::remove(platform::ObjectPath(base + SMA_AREA_LOCK_SUFFIX, platform::ObjectKind::Mutex));
  std::filesystem::remove(platform::ObjectPath(base + SMA_REGISTRATION_LOCK_SUFFIX, platform::ObjectKind::Mutex));

  ChildProcess child;
  ASSERT_TRUE(StartRole(child, {"store-user"}, NOBODY, 077, copy.path));
  std::string line;
  ASSERT_TRUE(child.ExpectLine("index=", &line)) << child.ErrorOutput();
  EXPECT_EQ(line, "index=0 creator=1");
  ASSERT_TRUE(child.ExpectLine("set=1"));
  struct stat st{};
  EXPECT_NE(lstat(platform::ObjectPath(base, platform::ObjectKind::SharedMemory).c_str(), &st), 0)
      << "nothing of nobody's in root's folder";

  VRSharedMemArray root;
  EXPECT_TRUE(root.impl().creator());
  EXPECT_EQ(root.userIndex(), 0);
  EXPECT_EQ(shmtest::ValueOf(root.impl(), L"child"), "<error 2>");
  ASSERT_EQ(lstat(platform::ObjectPath(base, platform::ObjectKind::SharedMemory).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  child.WriteLine("leave");
  EXPECT_EQ(child.Wait(), 0);
}

// What another user can do to the store's object, it may do: the store of
// this process reports damage and goes on failing cleanly, it never faults.
TEST(ShmMultiProcess, AStoreCutShortByAnotherUserIsReportedNotRead) {
  if (platform::CurrentUserId() != 0) GTEST_SKIP() << "needs root to start a child as another user";
  RunnableCopy copy;
  auto root = std::make_unique<VRSharedMemArray>();
  ASSERT_TRUE(root->SetValue(L"keep", "1234", 4));
  ChildProcess child;
  ASSERT_TRUE(StartRole(child, {"store-user"}, NOBODY, 077, copy.path));
  ASSERT_TRUE(child.ExpectLine("set=1")) << child.ErrorOutput();
  child.WriteLine("truncate");
  std::string line;
  ASSERT_TRUE(child.ExpectLine("truncated=", &line));
  ASSERT_EQ(line, "truncated=1") << "every user may write the store's object";

  vrtest::DebugCapture debug;
  EXPECT_EQ(shmtest::ValueOf(root->impl(), L"keep"), "<error " + std::to_string(SMA_ERROR_NOT_READY) + ">");
  EXPECT_FALSE(root->SetValue(L"more", "x", 1));
  EXPECT_EQ(root->lastError(), SMA_ERROR_NOT_READY);
  const std::wstring damaged =
      FormatText(SMA_DEBUG_FORMAT, SMA_DEBUG_SOURCE, SMA_LINE_AREA_REPAIRED, SMA_TEXT_AREA_REPAIRED) + L"\r\n";
  std::vector<std::wstring> reports = debug.Reports();
  EXPECT_GE(std::count(reports.begin(), reports.end(), damaged), 2);
  // Leaving (the unregistration walks the area too) ends cleanly.
  root.reset();
  child.WriteLine("leave");
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
