// The store shared by processes of different users (Linux only: the child
// drops to the user nobody with setuid, and the checks read the objects'
// files, their modes and owners): each user may use the machine's store,
// none but root may create it, and damage another user does is reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <sys/stat.h>

#include "common/ChildProcess.h"
#include "common/TestSupport.h"
#include "platform/ObjectName.h"
#include "shm/ShmChildRoles.h"
#include "shm/ShmTestSupport.h"
#include "shm/VRSharedMemArray.h"
#include "util/FormatText.h"

namespace {

using shmtest::ChildProcess;
using shmtest::ChildOptions;

bool StartRoleAs(ChildProcess& child, const std::vector<std::string>& args, int uid, int umask,
                 const std::string& executable) {
  ChildOptions options;
  options.executable = executable;
  options.arguments = {"--child"};
  options.arguments.insert(options.arguments.end(), args.begin(), args.end());
  options.uid = uid;
  options.umask = umask;
  return child.Start(options);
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
  ASSERT_TRUE(StartRoleAs(child, {"store-user"}, NOBODY, 077, copy.path));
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
  ASSERT_TRUE(StartRoleAs(child, {"store-user"}, NOBODY, 077, copy.path));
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
  ASSERT_TRUE(StartRoleAs(child, {"store-user"}, NOBODY, 077, copy.path));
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
