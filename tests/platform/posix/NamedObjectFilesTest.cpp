// The named objects of the platform layer as Linux keeps them, in files:
// name mapping, the runtime folders, the modes of shared memory, objects
// cut short, and local datagram sockets. Every object name carries a prefix
// of this test process. (NamedObjectTest.cpp holds the checks every OS
// shares.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/TestObjectPrefix.h"
#include "common/TestSupport.h"
#include "platform/Debug.h"
#include "platform/LocalChannel.h"
#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"
#include "platform/NamedSemaphore.h"
#include "platform/ObjectName.h"
#include "platform/posix/PosixObjectName.h"
#include "platform/SharedMemory.h"
#include "platform/Text.h"

namespace {

using platform::ObjectAccess;
using platform::ObjectKind;

const bool gPrefixed = vrtest::UseTestObjectPrefix();

std::string WithoutPrefix(const std::wstring& name, ObjectKind kind) {
  const std::string prefix = platform::ObjectNamePrefixForTest();
  platform::SetObjectNamePrefixForTest("");
  std::string mapped = platform::posix::PosixObjectName(name, kind);
  platform::SetObjectNamePrefixForTest(prefix);
  return mapped;
}

TEST(ObjectName, ScopeKindEscapingAndLength) {
  const std::string uid = std::to_string(platform::CurrentUserId());
  EXPECT_EQ(WithoutPrefix(L"Global\\{970197C5}", ObjectKind::SharedMemory), "/VR.G.shm.{970197C5}");
  EXPECT_EQ(WithoutPrefix(L"color_Event", ObjectKind::Event), "/VR.U" + uid + ".evt.color_Event");
  EXPECT_EQ(WithoutPrefix(L"Local\\x", ObjectKind::Semaphore), "/VR.U" + uid + ".sem.x");
  EXPECT_EQ(WithoutPrefix(L"Global\\a/b%c", ObjectKind::Mutex), "/VR.G.mtx.a%2Fb%25c");
  EXPECT_EQ(WithoutPrefix(L"Global\\ch", ObjectKind::Channel), "VR.G.chn.ch") << "a socket name has no leading '/'";
  EXPECT_EQ(WithoutPrefix(L"Global\\名前", ObjectKind::Event), "/VR.G.evt.名前");
  EXPECT_NE(WithoutPrefix(L"Global\\a", ObjectKind::Event), WithoutPrefix(L"Global\\a", ObjectKind::Semaphore));
  EXPECT_NE(WithoutPrefix(L"Global\\a/b", ObjectKind::Event), WithoutPrefix(L"Global\\a%2Fb", ObjectKind::Event));
  EXPECT_EQ(platform::posix::PosixObjectName(L"Global\\x", ObjectKind::Event),
            "/" + platform::ObjectNamePrefixForTest() + ".VR.G.evt.x");

  // Too long: cut, and told apart by a hash of the whole name.
  const std::wstring longA = L"Global\\" + std::wstring(300, L'a') + L"1";
  const std::wstring longB = L"Global\\" + std::wstring(300, L'a') + L"2";
  for (ObjectKind kind : {ObjectKind::SharedMemory, ObjectKind::Channel}) {
    std::string a = platform::posix::PosixObjectName(longA, kind), b = platform::posix::PosixObjectName(longB, kind);
    EXPECT_LE(a.size(), 256u);
    EXPECT_NE(a, b);
  }
  // A socket's whole path must fit sun_path.
  std::string a = platform::ObjectPath(longA, ObjectKind::Channel), b = platform::ObjectPath(longB, ObjectKind::Channel);
  EXPECT_LE(a.size(), 107u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(platform::MachineRuntimeFolder() + "/", 0), 0u) << a;
}

TEST(ObjectName, FilesOfMachineWideAndPerUserObjects) {
  const std::string machine = platform::MachineRuntimeFolder();
  const std::string own = platform::UserRuntimeFolder();
  EXPECT_NE(machine, platform::posix::RUNTIME_FOLDER) << "tests never use the real folder";
  const std::string perUser = platform::ObjectPath(L"vrtest-local", ObjectKind::Event);
  EXPECT_EQ(perUser, "/dev/shm" + platform::posix::PosixObjectName(L"vrtest-local", ObjectKind::Event));
  // Root has no folder of its own: its per-user channels are in the
  // machine's folder.
  EXPECT_EQ(platform::ObjectPath(L"vrtest-local", ObjectKind::Channel)
                .rfind((platform::CurrentUserId() == 0 ? machine : own) + "/", 0),
            0u);
  EXPECT_EQ(own.empty(), platform::CurrentUserId() == 0);
  const std::string wide = platform::ObjectPath(L"Global\\vrtest-wide", ObjectKind::Event);
  if (platform::CurrentUserId() == 0) {
    EXPECT_EQ(wide, machine + "/" + platform::posix::PosixObjectName(L"Global\\vrtest-wide", ObjectKind::Event).substr(1));
    struct stat st{};
    ASSERT_EQ(lstat(machine.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "made by root, entered by all, written by none";
  } else {
    EXPECT_EQ(wide.rfind(own + "/", 0), 0u) << "an ordinary user creates in its own folder";
  }
}

// The service's claim of its runtime folder: refused whenever someone else
// could have put or could change what is there.
TEST(ObjectName, TheRuntimeFolderIsClaimedOnlyWhenSafe) {
  if (platform::CurrentUserId() != 0) GTEST_SKIP() << "the machine's folder is root's";
  const std::string folder = platform::MachineRuntimeFolder();
  struct Case {
    const char* what;
    std::function<void()> plant;
    int error;
    mode_t mode;  // of a claimed folder
  };
  const std::string elsewhere = folder + ".elsewhere";
  const std::vector<Case> cases = {
      {"missing: made with 0755 whatever the umask", [] {}, 0, 0755},
      {"left by root", [&] { mkdir(folder.c_str(), 0755); }, 0, 0755},
      {"a link to a folder", [&] { mkdir(elsewhere.c_str(), 0755); symlink(elsewhere.c_str(), folder.c_str()); }, ELOOP, 0},
      {"a file", [&] { close(open(folder.c_str(), O_CREAT | O_WRONLY, 0644)); }, ENOTDIR, 0},
      {"another user's", [&] { mkdir(folder.c_str(), 0755); EXPECT_EQ(chown(folder.c_str(), 65534, 65534), 0); }, EPERM, 0},
      {"writable by others", [&] { mkdir(folder.c_str(), 0755); chmod(folder.c_str(), 0777); }, EPERM, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(elsewhere);
    c.plant();
    mode_t old = umask(077);
    std::string claimed;
    EXPECT_EQ(platform::ClaimRuntimeFolder(claimed).code(), c.error);
    umask(old);
    EXPECT_EQ(claimed, folder);
    struct stat st{};
    if (c.error == 0) {
      ASSERT_EQ(lstat(folder.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, c.mode);
    }
    // Nothing is made in a folder that is not safe: the open fails.
    platform::NamedEvent event;
    EXPECT_EQ(event.Open(L"Global\\vrtest-claim", ObjectAccess::EveryoneReads, true, false), c.error == 0);
    EXPECT_EQ(lstat((elsewhere + "/" + platform::posix::PosixObjectName(L"Global\\vrtest-claim", ObjectKind::Event).substr(1)).c_str(), &st), -1);
  }
  std::filesystem::remove_all(folder);
  std::filesystem::remove_all(elsewhere);
}

// A service of an ordinary user keeps its machine-wide objects in its own
// folder, and says so once on the debug channel. Run as such a user (a
// child dropped to nobody when this test runs as root).
TEST(ObjectName, AnOrdinaryUsersServiceUsesItsOwnFolderAndSaysSoOnce) {
  auto check = [] {
    std::vector<std::wstring> reports;
    platform::SetDebugSinkForTest([&](const std::wstring& text) { reports.push_back(text); });
    std::string first, second;
    int a = platform::ClaimRuntimeFolder(first).code(), b = platform::ClaimRuntimeFolder(second).code();
    platform::SetDebugSinkForTest({});
    int failures = 0;
    failures += a != 0 || b != 0;
    failures += first != platform::UserRuntimeFolder() || second != first;
    failures += reports.size() != 1 || reports[0] != platform::RUNTIME_DEBUG_USER_FOLDER + platform::Utf8ToWide(first);
    // Its objects go there, whatever the machine's folder holds.
    failures += platform::ObjectPath(L"Global\\vrtest-own", ObjectKind::Event).rfind(first + "/", 0) != 0;
    struct stat st{};
    failures += lstat(first.c_str(), &st) != 0 || (st.st_mode & 0777) != 0700 || st.st_uid != geteuid();
    return failures;
  };
  if (platform::CurrentUserId() != 0) {
    EXPECT_EQ(check(), 0);
    return;
  }
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    _exit(check());
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "checks that failed as nobody";
}

// Runs `check` as nobody (a forked child when this test runs as root) and
// answers how many of its checks failed; -1 when it cannot be run so.
int AsNobody(const std::function<int()>& check) {
  if (platform::CurrentUserId() != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    _exit(check());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Root reads no folder that another user could have made or pointed
// elsewhere: it has no per-user folder at all, with or without a test
// prefix or XDG_RUNTIME_DIR, and its per-user channels live in the
// machine's folder, whatever a per-user folder of uid 0 holds.
TEST(ObjectName, RootLooksInNoPerUserFolder) {
  if (platform::CurrentUserId() != 0) GTEST_SKIP() << "as root";
  const std::string prefix = platform::ObjectNamePrefixForTest();
  const std::string planted = "/dev/shm/" + prefix + ".u0";
  std::filesystem::create_directories(planted);
  chmod(planted.c_str(), 0700);
  const std::string file = platform::posix::PosixObjectName(L"Global\\vrtest-root", ObjectKind::Channel);
  close(open((planted + "/" + file).c_str(), O_CREAT | O_WRONLY, 0600));

  EXPECT_EQ(platform::UserRuntimeFolder(), "");
  EXPECT_EQ(platform::ObjectPath(L"Global\\vrtest-root", ObjectKind::Channel),
            platform::MachineRuntimeFolder() + "/" + file);
  EXPECT_EQ(platform::ObjectPath(L"vrtest-root-local", ObjectKind::Channel).rfind(platform::MachineRuntimeFolder() + "/", 0),
            0u);
  const char* xdg = getenv("XDG_RUNTIME_DIR");
  const std::string oldXdg = xdg != nullptr ? xdg : "";
  setenv("XDG_RUNTIME_DIR", "/tmp", 1);
  platform::SetObjectNamePrefixForTest("");
  EXPECT_EQ(platform::UserRuntimeFolder(), "") << "production names, XDG_RUNTIME_DIR set";
  platform::SetObjectNamePrefixForTest(prefix);
  if (xdg != nullptr) {
    setenv("XDG_RUNTIME_DIR", oldXdg.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  std::filesystem::remove_all(planted);
}

// Without XDG_RUNTIME_DIR an ordinary user's folder is under its home, not
// in /tmp where another user could make it first; it is made 0700, with the
// ~/.cache it needs.
TEST(ObjectName, WithoutARuntimeDirectoryTheOwnFolderIsUnderTheHome) {
  vrtest::TempDir home;
  ASSERT_EQ(chown(home.path().c_str(), 65534, 65534), 0);
  const int failures = AsNobody([&] {
    unsetenv("XDG_RUNTIME_DIR");
    setenv("HOME", home.path().c_str(), 1);
    platform::SetObjectNamePrefixForTest("");
    const std::string expected = home.path() + "/.cache/VRDataServer";
    int failed = platform::UserRuntimeFolder() != expected;
    std::string claimed;
    failed += !platform::ClaimRuntimeFolder(claimed).ok() || claimed != expected;
    struct stat st{};
    failed += lstat(expected.c_str(), &st) != 0 || (st.st_mode & 0777) != 0700 || st.st_uid != 65534;
    return failed;
  });
  if (failures == -1 && platform::CurrentUserId() != 0) GTEST_SKIP() << "needs root to act as nobody";
  EXPECT_EQ(failures, 0) << "checks that failed as nobody";
}

// An ordinary user's own folder that someone else could have made or can
// change is refused: the service's claim fails with the reason, no object
// is made in it or looked for there, and the debug channel says so once.
TEST(ObjectName, AnOwnFolderThatIsNotTheUsersAloneIsRefused) {
  if (platform::CurrentUserId() != 0) GTEST_SKIP() << "plants folders of other users";
  const std::string folder = "/dev/shm/" + platform::ObjectNamePrefixForTest() + ".u65534";
  const std::string elsewhere = folder + ".elsewhere";
  struct Case {
    const char* what;
    std::function<void()> plant;
    platform::ErrorKind kind;
  };
  auto made = [](const std::string& path, mode_t mode, uid_t owner) {
    mkdir(path.c_str(), mode);
    chmod(path.c_str(), mode);
    EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
  };
  const Case cases[] = {
      {"a link to the user's own folder",
       [&] { made(elsewhere, 0700, 65534); symlink(elsewhere.c_str(), folder.c_str()); }, platform::ErrorKind::Unsafe},
      {"open to others (0755)", [&] { made(folder, 0755, 65534); }, platform::ErrorKind::AccessDenied},
      {"open to the group (0770)", [&] { made(folder, 0770, 65534); }, platform::ErrorKind::AccessDenied},
      {"another user's", [&] { made(folder, 0700, 1000); }, platform::ErrorKind::AccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(elsewhere);
    c.plant();
    const int failures = AsNobody([&] {
      std::vector<std::wstring> reports;
      platform::SetDebugSinkForTest([&](const std::wstring& text) { reports.push_back(text); });
      std::string claimed;
      int failed = platform::ClaimRuntimeFolder(claimed).kind() != c.kind;
      failed += claimed != folder;
      failed += !platform::ObjectPath(L"Global\\vrtest-refused", ObjectKind::Channel).empty();
      failed += !platform::ObjectPath(L"vrtest-refused", ObjectKind::Channel).empty();
      platform::NamedEvent event;
      failed += event.Open(L"Global\\vrtest-refused", ObjectAccess::CurrentUser, true, false);
      platform::SetDebugSinkForTest({});
      failed += reports.size() != 1 ||
                reports[0] != platform::RUNTIME_DEBUG_USER_FOLDER_REFUSED + platform::Utf8ToWide(folder);
      return failed;
    });
    EXPECT_EQ(failures, 0) << "checks that failed as nobody";
    std::error_code ignored;
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::exists(elsewhere) ? elsewhere : folder, ignored))
        << "nothing was made in it";
  }
  std::filesystem::remove_all(folder);
  std::filesystem::remove_all(elsewhere);
}

TEST(SharedMemory, ModesAndRefusals) {
  using std::filesystem::perms;
  platform::SharedMemory everyone, mine, bigger, failing;
  ASSERT_TRUE(everyone.Open(L"Global\\vrtest-everyone", ObjectKind::SharedMemory, 8, ObjectAccess::Everyone));
  ASSERT_TRUE(mine.Open(L"vrtest-mine", ObjectKind::SharedMemory, 8, ObjectAccess::CurrentUser));
  platform::SharedMemory readers;
  mode_t old = umask(077);
  ASSERT_TRUE(readers.Open(L"Global\\vrtest-readers", ObjectKind::SharedMemory, 8, ObjectAccess::EveryoneReads));
  umask(old);
  auto mode = [](const std::wstring& name) {
    return std::filesystem::status(platform::ObjectPath(name, ObjectKind::SharedMemory)).permissions();
  };
  // 0666 although the umask would take the write bits of group and others.
  EXPECT_EQ(mode(L"Global\\vrtest-everyone"), perms::owner_read | perms::owner_write | perms::group_read |
                                                  perms::group_write | perms::others_read | perms::others_write);
  EXPECT_EQ(mode(L"Global\\vrtest-readers"),
            perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  EXPECT_EQ(mode(L"vrtest-mine"), perms::owner_read | perms::owner_write);
  EXPECT_FALSE(readers.readOnly()) << "its creator writes it";
  // Cut short by another holder: no longer intact, so nobody touches it.
  EXPECT_TRUE(everyone.Intact());
  ASSERT_EQ(truncate(platform::ObjectPath(L"Global\\vrtest-everyone", ObjectKind::SharedMemory).c_str(), 4), 0);
  EXPECT_FALSE(everyone.Intact());
  // An object held by others that is smaller than asked for is refused,
  // and the reason is an Error.
  platform::Error error;
  EXPECT_FALSE(
      bigger.Open(L"Global\\vrtest-everyone", ObjectKind::SharedMemory, 4096, ObjectAccess::Everyone, {}, {}, &error));
  EXPECT_EQ(error.kind(), platform::ErrorKind::Invalid);
  // So is one whose content its initialiser refused.
  EXPECT_FALSE(failing.Open(L"Global\\vrtest-refused", ObjectKind::SharedMemory, 8, ObjectAccess::Everyone,
                            [](void*, size_t) { return false; }));
  EXPECT_FALSE(failing.IsOpen());
}

// Every user may write a 0666 object, and so cut it short: the objects
// that live in one then refuse instead of touching bytes past its end
// (which would end this process with SIGBUS).
TEST(NamedObjects, ACutShortObjectIsRefusedNotTouched) {
  platform::NamedSemaphore semaphore;
  platform::NamedMutex mutex;
  ASSERT_TRUE(semaphore.Open(L"Global\\vrtest-cut-sem", ObjectAccess::Everyone, 1, 5));
  ASSERT_TRUE(mutex.Open(L"Global\\vrtest-cut-mtx", ObjectAccess::Everyone));
  ASSERT_EQ(truncate(platform::ObjectPath(L"Global\\vrtest-cut-sem", ObjectKind::Semaphore).c_str(), 0), 0);
  ASSERT_EQ(truncate(platform::ObjectPath(L"Global\\vrtest-cut-mtx", ObjectKind::Mutex).c_str(), 0), 0);
  platform::Error error;
  EXPECT_FALSE(semaphore.Release(1, &error));
  EXPECT_EQ(error.kind(), platform::ErrorKind::Invalid);
  EXPECT_FALSE(semaphore.Wait(0));
  EXPECT_EQ(semaphore.Count(), 0u);
  error = platform::Error();
  EXPECT_EQ(mutex.Lock(platform::NamedMutex::kInfinite, &error), platform::NamedMutex::LockResult::Failed);
  EXPECT_EQ(error.kind(), platform::ErrorKind::Invalid);
}

// Cut short while in use, from another thread as another process would:
// every operation either works or fails, and this process never faults.
TEST(NamedObjects, ObjectsCutShortWhileInUseNeverFault) {
  platform::NamedSemaphore semaphore;
  platform::NamedEvent event, manual;
  platform::NamedMutex mutex;
  ASSERT_TRUE(semaphore.Open(L"Global\\vrtest-race-sem", ObjectAccess::Everyone, 0, 1000000));
  ASSERT_TRUE(event.Open(L"Global\\vrtest-race-evt", ObjectAccess::Everyone, false, false));
  ASSERT_TRUE(manual.Open(L"Global\\vrtest-race-man", ObjectAccess::Everyone, true, false));
  ASSERT_TRUE(mutex.Open(L"Global\\vrtest-race-mtx", ObjectAccess::Everyone));
  const std::vector<std::string> paths = {
      platform::ObjectPath(L"Global\\vrtest-race-sem", ObjectKind::Semaphore),
      platform::ObjectPath(L"Global\\vrtest-race-evt", ObjectKind::Event),
      platform::ObjectPath(L"Global\\vrtest-race-man", ObjectKind::Event),
      platform::ObjectPath(L"Global\\vrtest-race-mtx", ObjectKind::Mutex)};
  std::atomic<bool> stop{false};
  std::atomic<int> cuts{0};
  std::thread cutter([&] {
    while (!stop) {
      for (const std::string& path : paths) {
        // The same two steps as the measured attack: empty, then a size
        // that passes a check made before the bytes are touched.
        if (truncate(path.c_str(), 0) == 0) ++cuts;
        truncate(path.c_str(), 48);
      }
    }
  });
  int done = 0;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
       std::chrono::steady_clock::now() < end; ++done) {
    semaphore.Release(1);
    semaphore.Wait(0);
    semaphore.Count();
    event.Set();
    event.Wait(0);
    manual.Set();
    manual.Wait(0);
    manual.Reset();
    if (mutex.Lock(100) != platform::NamedMutex::LockResult::Failed) mutex.Unlock();
  }
  stop = true;
  cutter.join();
  EXPECT_GT(cuts.load(), 100);
  EXPECT_GT(done, 100);

  // Emptied for good: every operation fails, none touches the missing bytes.
  for (const std::string& path : paths) ASSERT_EQ(truncate(path.c_str(), 0), 0);
  EXPECT_FALSE(semaphore.Release(1));
  EXPECT_FALSE(semaphore.Wait(10));
  manual.Set();
  EXPECT_FALSE(event.Wait(10));
  EXPECT_EQ(mutex.Lock(100), platform::NamedMutex::LockResult::Failed);
}

// A per-user object lives in a folder every user may write: one whose file
// another user made first is refused, whatever its mode, and left as it is.
TEST(NamedObjects, APerUserObjectOfAnotherOwnerIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  struct Case {
    const char* what;
    ObjectKind kind;
    std::function<bool(const std::wstring&)> open;
  };
  const std::vector<Case> cases = {
      {"event", ObjectKind::Event,
       [](const std::wstring& name) {
         platform::NamedEvent e;
         return e.Open(name, ObjectAccess::CurrentUser, false, false);
       }},
      {"semaphore", ObjectKind::Semaphore,
       [](const std::wstring& name) {
         platform::NamedSemaphore s;
         return s.Open(name, ObjectAccess::CurrentUser, 0, 5);
       }},
      {"mutex", ObjectKind::Mutex,
       [](const std::wstring& name) {
         platform::NamedMutex m;
         return m.Open(name, ObjectAccess::CurrentUser);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring name = L"vrtest-planted-" + platform::Utf8ToWide(c.what);
    const std::string path = platform::ObjectPath(name, c.kind);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(fchown(fd, 65534, 65534), 0);
    ASSERT_EQ(fchmod(fd, 0666), 0);
    // A lock held on it for ever, as the planter would.
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.open(name));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100)) << "refused, not waited on";
    struct stat st{};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_size, 0) << "not written";
    close(fd);
    unlink(path.c_str());
  }
  // Its own object is used as ever.
  platform::NamedEvent own;
  EXPECT_TRUE(own.Open(L"vrtest-planted-own", ObjectAccess::CurrentUser, false, false));
}

// Another process holding an object's locks: opening and using it end in
// bounded time with a failure, never wait for ever.
TEST(NamedObjects, LocksHeldElsewhereEndInBoundedTime) {
  platform::NamedMutex mutex;
  platform::NamedSemaphore semaphore;
  ASSERT_TRUE(mutex.Open(L"Global\\vrtest-held-mtx", ObjectAccess::Everyone));
  ASSERT_TRUE(semaphore.Open(L"Global\\vrtest-held-sem", ObjectAccess::Everyone, 1, 5));
  // A whole-file lock on each through an open of its own: to these objects
  // as foreign as another process's.
  std::vector<int> holders;
  for (const std::string& path : {platform::ObjectPath(L"Global\\vrtest-held-mtx", ObjectKind::Mutex),
                                  platform::ObjectPath(L"Global\\vrtest-held-sem", ObjectKind::Semaphore)}) {
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 1;  // all but the holders byte: the objects stay open
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    holders.push_back(fd);
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(mutex.Lock(200), platform::NamedMutex::LockResult::TimedOut);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(190));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(semaphore.Wait(platform::NamedSemaphore::kInfinite)) << "its words stay held";
  platform::Error error;
  EXPECT_FALSE(semaphore.Release(1, &error));
  EXPECT_EQ(error.kind(), platform::ErrorKind::InUse);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3 * platform::OBJECT_WAIT_LIMIT_MS + 1000));
  // A holder of the holders byte too (once nobody else has it open, when it
  // can be taken alone): a new opener gives up as well.
  mutex.Close();
  struct flock all{};
  all.l_type = F_WRLCK;
  all.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(holders[0], F_OFD_SETLK, &all), 0);
  platform::NamedMutex late;
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(late.Open(L"Global\\vrtest-held-mtx", ObjectAccess::Everyone, &error));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(platform::OBJECT_WAIT_LIMIT_MS + 1000));
  for (int fd : holders) close(fd);
  ASSERT_TRUE(mutex.Open(L"Global\\vrtest-held-mtx", ObjectAccess::Everyone));
  EXPECT_EQ(mutex.Lock(200), platform::NamedMutex::LockResult::Acquired) << "free again once they let go";
  mutex.Unlock();
  EXPECT_TRUE(semaphore.Wait(0));
}

TEST(LocalChannel, SendReceiveAndTheName) {
  const std::string name = platform::ObjectPath(L"Global\\vrtest-dgram", ObjectKind::Channel);
  ASSERT_FALSE(name.empty());
  EXPECT_FALSE(platform::LocalChannelBound(name));
  EXPECT_EQ(platform::LocalChannelSend(name, "x", 1, 100).code(), 2) << "ENOENT: nobody bound";
  platform::LocalChannelReceiver receiver, second;
  mode_t old = umask(077);
  ASSERT_EQ(receiver.Bind(name, ObjectAccess::Everyone).code(), 0);
  umask(old);
  EXPECT_EQ(second.Bind(name, ObjectAccess::Everyone).code(), 98) << "EADDRINUSE";
  EXPECT_TRUE(platform::LocalChannelBound(name));
  struct stat st{};
  ASSERT_EQ(lstat(name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0666u) << "every local process may send";

  const std::string message("a\0b\xff", 4);
  ASSERT_EQ(platform::LocalChannelSend(name, message.data(), message.size(), 100).code(), 0);
  ASSERT_EQ(platform::LocalChannelSend(name, std::string(100, 'z').data(), 100, 100).code(), 0);
  char buffer[16];
  ASSERT_EQ(receiver.Receive(buffer, sizeof(buffer)), 4);
  EXPECT_EQ(std::string(buffer, 4), message);
  // A datagram larger than the buffer: its whole length is told.
  EXPECT_EQ(receiver.Receive(buffer, sizeof(buffer)), 100);

  std::thread interrupter([&] { receiver.Interrupt(); });
  EXPECT_EQ(receiver.Receive(buffer, sizeof(buffer)), -1);
  interrupter.join();
  receiver.Close();
  EXPECT_FALSE(platform::LocalChannelBound(name));
  EXPECT_NE(lstat(name.c_str(), &st), 0) << "Close removes the file";
  EXPECT_EQ(second.Bind(name, ObjectAccess::Everyone).code(), 0) << "the name is free once closed";
  second.Close();
  EXPECT_EQ(second.Bind(std::string(200, 'n'), ObjectAccess::Everyone).code(), 36) << "ENAMETOOLONG";
}

TEST(LocalChannel, AStaleSocketFileIsReplacedAnythingElseIsLeftAlone) {
  const std::string name = platform::ObjectPath(L"Global\\vrtest-stale", ObjectKind::Channel);
  ASSERT_FALSE(name.empty());
  // A receiver that ended without removing its file.
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", name.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  close(fd);
  platform::LocalChannelReceiver receiver;
  ASSERT_EQ(receiver.Bind(name, ObjectAccess::Everyone).code(), 0);
  ASSERT_EQ(platform::LocalChannelSend(name, "y", 1, 100).code(), 0);
  char buffer[4];
  EXPECT_EQ(receiver.Receive(buffer, sizeof(buffer)), 1);
  receiver.Close();
  // A file that is no socket is never removed.
  close(open(name.c_str(), O_CREAT | O_WRONLY, 0600));
  EXPECT_EQ(receiver.Bind(name, ObjectAccess::Everyone).code(), 98) << "EADDRINUSE";
  struct stat st{};
  ASSERT_EQ(lstat(name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  unlink(name.c_str());
}

}  // namespace
