// The service's start against what can stand at the name of its instance
// lock on Linux: a lock file in the runtime folder (Windows holds a named
// mutex instead, which no file can stand in for).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "common/TestSupport.h"
#include "logfacade/LogLevels.h"
#include "platform/InstanceLock.h"
#include "platform/ObjectName.h"
#include "platform/Text.h"
#include "service/ZIDovivivImpl.h"

namespace {

// What stands at the names of the service's folder and lock: a running
// instance ends a start quietly; anything else that keeps the lock from us
// fails it with line 53 and marks the start failed (a non-zero exit status).
TEST(InstanceStart, ALockNotOursFailsTheStartLoudlyARunningInstanceQuietly) {
  std::string folder;
  ASSERT_EQ(platform::ClaimRuntimeFolder(folder).code(), 0);
  const std::string lockPath = platform::InstanceLock::PathFor(SERVICE_INSTANCE_MUTEX_NAME);
  ASSERT_FALSE(lockPath.empty());
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool quiet;
    bool needsRoot;
  };
  platform::InstanceLock running;
  const std::vector<Case> cases = {
      {"a running instance",
       [&] { ASSERT_TRUE(running.Take(SERVICE_INSTANCE_MUTEX_NAME).ok()); }, true,
       false},
      {"a folder at the lock's name", [&] { mkdir(lockPath.c_str(), 0700); }, false, false},
      {"a link at the lock's name", [&] { symlink("/etc/passwd", lockPath.c_str()); }, false, false},
      {"another user's lock file",
       [&] {
         close(open(lockPath.c_str(), O_CREAT | O_WRONLY, 0666));
         EXPECT_EQ(chown(lockPath.c_str(), 65534, 65534), 0);
       },
       false, true},
      {"a link at the folder's name",
       [&] {
         std::filesystem::remove_all(folder);
         mkdir((folder + ".elsewhere").c_str(), 0700);
         symlink((folder + ".elsewhere").c_str(), folder.c_str());
       },
       false, false},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && geteuid() != 0) continue;
    SCOPED_TRACE(c.what);
    c.plant();
    vrtest::LogCapture log;
    ZIDovivivImpl service;
    EXPECT_FALSE(service.InitInstance());
    EXPECT_EQ(service.StartFailed(), !c.quiet);
    EXPECT_EQ(log.Count(SERVICE_LOG_SOURCE, SERVICE_LOG_INIT.line), 1u);
    auto lines = log.Find(SERVICE_LOG_SOURCE, SERVICE_LOG_LOCK_UNUSABLE.line);
    if (c.quiet) {
      EXPECT_EQ(log.Lines().size(), 1u) << "only line 34";
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, LOG_ERROR);
      EXPECT_EQ(lines[0].message.rfind(L"Instance lock unusable: /", 0), 0u) << platform::WideToUtf8(lines[0].message);
      EXPECT_NE(lines[0].message.find(L" error:"), std::wstring::npos);
    }
    running.Release();
    std::filesystem::remove_all(lockPath);
    unlink(folder.c_str());
    std::filesystem::remove_all(folder + ".elsewhere");
    ASSERT_EQ(platform::ClaimRuntimeFolder(folder).code(), 0);
  }
}

}  // namespace
