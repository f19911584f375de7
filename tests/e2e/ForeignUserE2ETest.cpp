// Whole-process tests of the service's machine-wide objects against another
// local user: a program run as an unprivileged account tries, before and
// while the service runs, what the objects' folder and modes must refuse it
// (taking the instance lock or the channel's name, setting the stopped
// event) and what they must allow (using the store); its cut of the store's
// object never ends the service, its locks never keep it from starting or
// stopping, and what it writes into the store costs the service no more
// than a few descriptors.
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "common/ChildProcess.h"
#include "E2EHarness.h"
#include "platform/Debug.h"
#include "platform/LocalChannel.h"
#include "platform/Text.h"
#include "platform/posix/PosixObjectName.h"
#include "shm/VRSharedMemArray.h"

using namespace e2e;

namespace {

constexpr int NOBODY = 65534;

class ForeignUserE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the service as root and a program as another user";
    // The build folder may be closed to other users: the program runs from
    // a folder that everyone may enter.
    program_ = dir_.path() + "/vre2eforeign";
    fs::copy_file(VR_E2E_FOREIGN, program_);
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  }
  void TearDown() override {
    // Each test starts from a machine without the folder, as after a boot.
    fs::remove_all(platform::MachineRuntimeFolder());
  }

  // The runtime folder as systemd makes it before the service starts.
  static void MakeRuntimeFolder() {
    std::string folder;
    ASSERT_EQ(platform::ClaimRuntimeFolder(folder).code(), 0);
  }

  bool StartAsNobody(shmtest::ChildProcess& child, const std::string& role) {
    shmtest::ChildOptions options;
    options.executable = program_;
    options.arguments = {role};
    options.uid = NOBODY;
    options.umask = 0;  // the widest modes it can ask for
    return child.Start(options);
  }

  vrtest::TempDir dir_;
  std::string program_;
};

TEST_F(ForeignUserE2E, CannotTakeTheInstanceLockBeforeTheService) {
  MakeRuntimeFolder();
  shmtest::ChildProcess squatter;
  ASSERT_TRUE(StartAsNobody(squatter, "lock"));
  std::string line;
  ASSERT_TRUE(squatter.ExpectLine("opened=", &line)) << squatter.ErrorOutput();
  EXPECT_EQ(line, "opened=0 errno=" + std::to_string(EACCES)) << "the folder is root's alone";
  // What it may take is a lock in its own folder, which no service uses.
  ASSERT_TRUE(squatter.ExpectLine("taken=", &line));
  EXPECT_EQ(line.find(platform::MachineRuntimeFolder() + "/"), std::string::npos) << line;

  Service service;
  pid_t pid = service.Start();
  ASSERT_TRUE(service.WaitListening()) << "the service starts";
  struct stat st{};
  ASSERT_EQ(stat(platform::InstanceLock::PathFor(SERVICE_INSTANCE_MUTEX_NAME).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(service.Stop(pid), 0);
}

// A folder or lock file that is not the service's own is not taken for a
// running instance: the start fails loudly, with a non-zero status.
TEST_F(ForeignUserE2E, ARuntimeFolderOrLockNotOursFailsTheStartLoudly) {
  const std::string folder = platform::MachineRuntimeFolder();
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"a folder made by another user", [&] {
         fs::create_directory(folder);
         EXPECT_EQ(chown(folder.c_str(), NOBODY, NOBODY), 0);
       }},
      {"a link to another folder", [&] {
         fs::create_directory(folder + ".elsewhere");
         fs::create_directory_symlink(folder + ".elsewhere", folder);
       }},
      {"a lock file of another user", [&] {
         MakeRuntimeFolder();
         const std::string lock = platform::InstanceLock::PathFor(SERVICE_INSTANCE_MUTEX_NAME);
         std::ofstream(lock) << "";
         EXPECT_EQ(chown(lock.c_str(), NOBODY, NOBODY), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::remove_all(folder + ".elsewhere");
    c.plant();
    Service service;
    pid_t pid = service.Start();
    EXPECT_EQ(service.WaitExit(pid, 5000ms), 1);
    auto lines = service.LogLines();
    int at = service.FindLine("ZIDovivivImpl(53)");
    ASSERT_NE(at, -1);
    EXPECT_NE(lines[static_cast<size_t>(at)].find("Error  Instance lock unusable: "), std::string::npos)
        << lines[static_cast<size_t>(at)];
    EXPECT_EQ(service.FindLine("ZIDovivivImpl::InitInstance-Finish"), -1);
    EXPECT_FALSE(fs::exists(folder + ".elsewhere/" + platform::posix::PosixObjectName(
                                                         platform::Utf8ToWide(SERVICE_INSTANCE_MUTEX_NAME),
                                                         platform::ObjectKind::Mutex)
                                                         .substr(1) +
                            ".lock"))
        << "nothing is made through the link";
  }
  fs::remove_all(folder + ".elsewhere");
}

TEST_F(ForeignUserE2E, CannotBindTheControlChannelsName) {
  MakeRuntimeFolder();
  shmtest::ChildProcess squatter;
  ASSERT_TRUE(StartAsNobody(squatter, "bind"));
  std::string line;
  ASSERT_TRUE(squatter.ExpectLine("machine-bound=", &line)) << squatter.ErrorOutput();
  EXPECT_EQ(line, "machine-bound=0 error=" + std::to_string(EACCES));
  // What it may bind is a name in its own folder, where nobody else looks.
  ASSERT_TRUE(squatter.ExpectLine("bound=", &line));
  EXPECT_EQ(line.find(platform::MachineRuntimeFolder() + "/"), std::string::npos) << line;

  Service service;
  pid_t pid = service.Start();
  ASSERT_TRUE(service.WaitLogLine("ZIDovivivImpl::InitInstance-Finish"));
  const std::string channel = platform::ObjectPath(SERVICE_CONTROL_CHANNEL_NAME, platform::ObjectKind::Channel);
  struct stat st{};
  ASSERT_EQ(lstat(channel.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0666u) << "every local process may send";
  EXPECT_EQ(service.Vrctl({"sensor", "off"}), 0);
  EXPECT_TRUE(vrtest::WaitFor([&] { return service.SensorLog().find("EndSensor") != std::string::npos; }));
  // The log is written by its own thread: wait for the line, do not expect it.
  EXPECT_TRUE(service.WaitLogLine("ZIDovivivImpl(228)")) << "the service got the command";
  EXPECT_EQ(service.Stop(pid), 0);
}

TEST_F(ForeignUserE2E, CannotSetTheStoppedEvent) {
  Service service;
  pid_t pid = service.Start();
  ASSERT_TRUE(service.WaitLogLine("ZIDovivivImpl::InitInstance-Finish"));
  platform::NamedEvent stopped;
  ASSERT_TRUE(stopped.Open(SERVICE_STOPPED_EVENT_NAME, platform::ObjectAccess::EveryoneReads, true, false));
  struct stat st{};
  ASSERT_EQ(stat(platform::ObjectPath(SERVICE_STOPPED_EVENT_NAME, platform::ObjectKind::Event).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  shmtest::ChildProcess liar;
  ASSERT_TRUE(StartAsNobody(liar, "set-stopped"));
  std::string line;
  ASSERT_TRUE(liar.ExpectLine("opened=", &line)) << liar.ErrorOutput();
  EXPECT_EQ(line, "opened=1 readonly=1") << "it may wait for the end";
  ASSERT_TRUE(liar.ExpectLine("set-done", &line));
  EXPECT_EQ(line, "set-done state=0");
  EXPECT_FALSE(stopped.Wait(0)) << "nobody but the service says stopped";

  EXPECT_EQ(service.Stop(pid), 0);
  EXPECT_TRUE(stopped.Wait(1000));
}

TEST_F(ForeignUserE2E, ItsCutOfTheStoreDoesNotEndTheService) {
  Service service;
  pid_t pid = service.Start();
  ASSERT_TRUE(service.WaitListening());

  shmtest::ChildProcess user;
  ASSERT_TRUE(StartAsNobody(user, "store"));
  std::string line;
  ASSERT_TRUE(user.ExpectLine("index=", &line)) << user.ErrorOutput();
  EXPECT_EQ(line, "index=1 creator=0") << "it registers in the service's store";
  user.WriteLine("truncate");
  ASSERT_TRUE(user.ExpectLine("truncated=", &line));
  ASSERT_EQ(line, "truncated=1");

  // The service's next store access is its unregistration at the end: a
  // damage report, and the stop sequence goes on to its end.
  EXPECT_EQ(service.Stop(pid, 5000ms), 0) << "not ended by SIGBUS";
  EXPECT_NE(service.FindLine("ZIDovivivImpl(118)"), -1);
  EXPECT_NE(service.StandardError().find("Line:302,Error:shared memory area damaged"), std::string::npos)
      << service.StandardError();
}


int OpenDescriptors(pid_t pid) {
  int count = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    ++count;
  }
  return count;
}

// Files of users' signals anywhere the service could make them.
int UserSignalFiles() {
  int count = 0;
  for (const std::string& folder : {platform::MachineRuntimeFolder(), std::string("/dev/shm")}) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.find(platform::ObjectNamePrefixForTest()) != std::string::npos && name.find("_Event_") != std::string::npos) {
        ++count;
      }
    }
  }
  return count;
}

TEST_F(ForeignUserE2E, ItsLocksOnEveryObjectNeitherHoldTheStartNorTheStop) {
  // The objects as a running service leaves them, then held by the other
  // user through the service's stop and the next start.
  // As on a machine where the service never ran for this boot.
  for (const wchar_t* key : {SMA_KEY_USER_INDEX, SMA_KEY_USER_NAMES}) {
    unlink(platform::ObjectPath(std::wstring(key) + SMA_KEY_SIGNAL_SUFFIX, platform::ObjectKind::Event).c_str());
  }
  shmtest::ChildProcess holder;
  ASSERT_TRUE(StartAsNobody(holder, "hold-all"));
  std::string line;
  ASSERT_TRUE(holder.ExpectLine("planted=", &line)) << holder.ErrorOutput();
  EXPECT_EQ(line, "planted=2") << "root's key signals, made first by the other user";
  Service service;
  pid_t first = service.Start();
  ASSERT_TRUE(service.WaitListening());
  holder.WriteLine("hold");
  ASSERT_TRUE(holder.ExpectLine("held=", &line)) << holder.ErrorOutput();
  EXPECT_GE(std::stoi(line.substr(5)), 4) << "the area, its two locks and the stopped event at least";
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(service.Stop(first, 5000ms), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  start = std::chrono::steady_clock::now();
  pid_t second = service.Start();
  ASSERT_TRUE(vrtest::WaitFor([&] { return service.Listening(); }, 2s)) << "listens within 2 s of its start";
  Client client(service.port());
  ASSERT_TRUE(client.connected());
  EXPECT_TRUE(client.WaitFor([](const VrIpcCmd& c) { return c.cmdType == CMD_GYRO_DATA; })) << "serves a sample";
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(service.Stop(second, 5000ms), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_NE(service.StandardError().find("Error:shared memory lock held too long by another process"), std::string::npos)
      << service.StandardError();
  holder.WriteLine("end");
  for (const wchar_t* key : {SMA_KEY_USER_INDEX, SMA_KEY_USER_NAMES}) {
    std::string path = platform::ObjectPath(std::wstring(key) + SMA_KEY_SIGNAL_SUFFIX, platform::ObjectKind::Event);
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, static_cast<uid_t>(NOBODY)) << "the planted file was refused, not taken over";
    EXPECT_EQ(st.st_size, 0);
    unlink(path.c_str());
  }
}

TEST_F(ForeignUserE2E, ItsTruncationsNeverEndTheServiceWithSigbus) {
  Service service;
  pid_t pid = service.Start();
  ASSERT_TRUE(service.WaitListening());
  shmtest::ChildProcess cutter;
  ASSERT_TRUE(StartAsNobody(cutter, "truncate-loop"));
  ASSERT_TRUE(cutter.ExpectLine("cutting")) << cutter.ErrorOutput();
  // Store traffic of this process (as a product process would) all along.
  // The cuts fail many of its operations, each with a debug report: those
  // are counted here rather than printed by the million.
  std::atomic<long> reports{0};
  struct QuietDebug {
    explicit QuietDebug(std::atomic<long>& count) {
      platform::SetDebugSinkForTest([&count](const std::wstring&) { ++count; });
    }
    ~QuietDebug() { platform::SetDebugSinkForTest(nullptr); }
  } quiet(reports);
  std::atomic<bool> stop{false};
  std::atomic<long> operations{0};
  std::thread traffic([&] {
    VRSharedMemArray::VRImpl store;
    while (!stop) {
      store.SetValue(L"e2e", "value", 5);
      uint32_t length = 0;
      store.GetValue(L"e2e", nullptr, length);
      store.RemoveValue(L"e2e");
      ++operations;
    }
  });
  const auto trafficEnd = std::chrono::steady_clock::now() + 10s;
  std::vector<int> statuses{service.Stop(pid, 5000ms)};
  for (int cycle = 1; cycle < 20; ++cycle) {
    pid = service.Start();
    EXPECT_TRUE(service.WaitListening()) << "cycle " << cycle;
    statuses.push_back(service.Stop(pid, 5000ms));
  }
  while (std::chrono::steady_clock::now() < trafficEnd) std::this_thread::sleep_for(50ms);
  stop = true;
  traffic.join();
  cutter.WriteLine("end");
  std::string line;
  ASSERT_TRUE(cutter.ExpectLine("cuts=", &line));
  EXPECT_GT(std::stol(line.substr(5)), 100) << "it did cut";
  EXPECT_GT(operations.load(), 100);
  EXPECT_EQ(statuses, std::vector<int>(20, 0)) << "every stop ends with 0: no SIGBUS (135) in any";
}

TEST_F(ForeignUserE2E, AHugeUserListCostsTheServiceNoDescriptorsAndNoFiles) {
  Service service;
  pid_t first = service.Start();
  ASSERT_TRUE(service.WaitListening());
  shmtest::ChildProcess writer;
  ASSERT_TRUE(StartAsNobody(writer, "names"));
  std::string line;
  ASSERT_TRUE(writer.ExpectLine("written=", &line)) << writer.ErrorOutput();
  ASSERT_EQ(line.rfind("written=1 ", 0), 0u) << line;
  const int entries = std::stoi(line.substr(line.find("entries=") + 8));
  EXPECT_GT(entries, 1000) << "as many as the area holds";
  EXPECT_EQ(service.Stop(first, 5000ms), 0);

  // The next start registers: the list no longer fits, is removed, and the
  // second one is what the users' signals would be made of.
  const int before = UserSignalFiles();
  pid_t second = service.Start();
  ASSERT_TRUE(service.WaitListening());
  int most = 0;
  for (int i = 0; i < 20; ++i) {
    most = std::max(most, OpenDescriptors(second));
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GT(most, 0);
  EXPECT_LT(most, 100);
  EXPECT_EQ(UserSignalFiles(), before) << "no file for any of them";
  EXPECT_EQ(service.Stop(second, 5000ms), 0);
  EXPECT_EQ(UserSignalFiles(), before);
  writer.WriteLine("end");
}

}  // namespace
