// The Windows named objects, registry and MD5: what the system itself keeps
// (kernel names, access lists, the registry's 32-bit view, Cryptdll's
// digests) and a holder process that dies.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/TestObjectPrefix.h"
#include "platform/FileSystem.h"
#include "platform/InstanceLock.h"
#include "platform/Md5.h"
#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"
#include "platform/NamedSemaphore.h"
#include "platform/ObjectName.h"
#include "platform/OsTypes.h"
#include "platform/Registry.h"
#include "platform/SharedMemory.h"
#include "platform/Text.h"

// After platform/OsTypes.h, which includes <winsock2.h> before <windows.h>.
#include <aclapi.h>

namespace {

using platform::ObjectAccess;
using platform::ObjectKind;

// Initialised before main runs, so the prefix call has been made by the time a test body opens an
// object. The variable is there for the call's effect, and no test reads it.
const bool gPrefixed = vrtest::UseTestObjectPrefix();

// Asks for the Event path whatever the object's kind. That is enough because the test below checks
// that all four kinds of kernel object map a name to the same path.
std::wstring KernelName(const std::wstring& name) {
  return platform::Utf8ToWide(platform::ObjectPath(name, ObjectKind::Event));
}

TEST(WindowsObjectName, ThePrefixGoesAfterTheNameSpace) {
  const std::wstring prefix = platform::Utf8ToWide(platform::ObjectNamePrefixForTest());
  ASSERT_FALSE(prefix.empty());
  const struct {
    std::wstring name;
    std::wstring kernel;
  } cases[] = {
      {L"Global\\{970197C5}", L"Global\\" + prefix + L".{970197C5}"},
      {L"Local\\x", L"Local\\" + prefix + L".x"},
      {L"color_Event", prefix + L".color_Event"},
      {L"Global\\名前", L"Global\\" + prefix + L".名前"},
  };
  for (const auto& c : cases) {
    for (ObjectKind kind : {ObjectKind::SharedMemory, ObjectKind::Semaphore, ObjectKind::Event, ObjectKind::Mutex}) {
      EXPECT_EQ(platform::Utf8ToWide(platform::ObjectPath(c.name, kind)), c.kernel);
    }
    // Searching backwards from position 0 can match only there, so this is a starts-with test:
    // Global\名前 is machine-wide, Local\x and color_Event are not.
    EXPECT_EQ(platform::IsMachineWideName(c.name), c.name.rfind(L"Global\\", 0) == 0);
  }
  // Production names go to the system as they are.
  platform::SetObjectNamePrefixForTest("");
  EXPECT_EQ(platform::ObjectPath(L"Global\\{970197C5}", ObjectKind::SharedMemory), "Global\\{970197C5}");
  // The prefix belongs to the whole process, so it is put back for the tests that follow. The
  // check above is an EXPECT and not an ASSERT, so a mismatch still gets here.
  platform::SetObjectNamePrefixForTest(platform::WideToUtf8(prefix));
}

// A SID of the access list as the test expects it.
enum class Who { Administrators, LocalSystem, Everyone, ThisUser, Users };

// Gives the SID as its exact bytes, so that two SIDs compare with ==. The result is empty when the
// process token cannot be opened or read.
std::vector<uint8_t> SidOf(Who who) {
  std::vector<uint8_t> sid(SECURITY_MAX_SID_SIZE);
  // In and out: CreateWellKnownSid takes the buffer's capacity here and leaves the bytes used.
  // Everyone, S-1-1-0, needs only 12 of them.
  DWORD size = static_cast<DWORD>(sid.size());
  switch (who) {
    case Who::Administrators: CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid.data(), &size); break;
    case Who::LocalSystem: CreateWellKnownSid(WinLocalSystemSid, nullptr, sid.data(), &size); break;
    case Who::Everyone: CreateWellKnownSid(WinWorldSid, nullptr, sid.data(), &size); break;
    case Who::Users: CreateWellKnownSid(WinBuiltinUsersSid, nullptr, sid.data(), &size); break;
    case Who::ThisUser: {
      HANDLE token = nullptr;
      if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
      // TOKEN_USER holds a pointer to a SID stored in this same buffer, so the bytes are copied
      // out before the buffer goes. 256 bytes hold the structure and the longest SID. This case
      // returns by itself, as `size` still has the full capacity.
      std::vector<uint8_t> buffer(256);
      DWORD needed = 0;
      const bool ok = GetTokenInformation(token, TokenUser, buffer.data(), 256, &needed);
      CloseHandle(token);
      if (!ok) return {};
      PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
      return std::vector<uint8_t>(static_cast<uint8_t*>(user), static_cast<uint8_t*>(user) + GetLengthSid(user));
    }
  }
  // Without this the unused tail of the buffer would take part in comparisons, and no SID read
  // back at its own length would match.
  sid.resize(size);
  return sid;
}

// The owner of the file or folder `path` as read back, empty when unknown.
std::vector<uint8_t> OwnerOf(const std::wstring& path) {
  // Will point into `descriptor`, not to memory of its own: the SID is copied before LocalFree,
  // and only the descriptor is freed.
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  std::vector<uint8_t> sid;
  if (owner != nullptr) sid.assign(static_cast<uint8_t*>(owner), static_cast<uint8_t*>(owner) + GetLengthSid(owner));
  LocalFree(descriptor);
  return sid;
}

// One expected entry of an access list. Its place in the list counts, because the test compares
// entry by entry.
struct Grant {
  Who who;
  DWORD rights;
};

// The access list of the object `kernelName` of `kind`, read back from the
// system, as (SID, rights) in its order; an ACE that is not an allowing one
// fails the test.
std::vector<std::pair<std::vector<uint8_t>, DWORD>> AccessList(ObjectKind kind, const std::wstring& kernelName) {
  // READ_CONTROL is the right that reading an access list takes; no right to use the object is
  // asked for.
  HANDLE handle = nullptr;
  switch (kind) {
    case ObjectKind::SharedMemory: handle = OpenFileMappingW(READ_CONTROL, FALSE, kernelName.c_str()); break;
    case ObjectKind::Semaphore: handle = OpenSemaphoreW(READ_CONTROL, FALSE, kernelName.c_str()); break;
    case ObjectKind::Event: handle = OpenEventW(READ_CONTROL, FALSE, kernelName.c_str()); break;
    case ObjectKind::Mutex: handle = OpenMutexW(READ_CONTROL, FALSE, kernelName.c_str()); break;
    // A channel is not opened here, so the handle stays null and the check below fails the test.
    case ObjectKind::Channel: break;
  }
  std::vector<std::pair<std::vector<uint8_t>, DWORD>> entries;
  EXPECT_NE(handle, nullptr) << "error " << GetLastError();
  // The checks here are EXPECTs with returns of their own, since gtest's ASSERT macros cannot be
  // used in a function that returns a value.
  if (handle == nullptr) return entries;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD rc = GetSecurityInfo(handle, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                   nullptr, &descriptor);
  CloseHandle(handle);
  EXPECT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS));
  if (rc != ERROR_SUCCESS) return entries;
  EXPECT_NE(dacl, nullptr) << "a null access list would let everybody do everything";
  // An EXPECT does not stop the function, so the loop guards against the null list itself. An
  // empty list is the opposite of a null one: it grants nobody anything, and comes back as no
  // entries.
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) break;
    auto* header = static_cast<ACE_HEADER*>(ace);
    EXPECT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // SidStart is only the first word of a SID of variable length that lies inside the ACE, so its
    // address is the SID's address and GetLengthSid finds the end.
    PSID sid = &allowed->SidStart;
    entries.emplace_back(std::vector<uint8_t>(static_cast<uint8_t*>(sid), static_cast<uint8_t*>(sid) + GetLengthSid(sid)),
                         allowed->Mask);
  }
  // `dacl` and its ACEs lie inside the descriptor, so it is freed only once the entries have been
  // copied.
  LocalFree(descriptor);
  return entries;
}

// Each kind's rights, from the system's headers: every right for the
// administrators, the system and an owner; to use the object (Everyone);
// to read it or wait on it (EveryoneReads). Never the rights to change its
// owner or access list or to delete it for Everyone.
constexpr DWORD QUERY_STATE = 0x0001;  // EVENT_QUERY_STATE, SEMAPHORE_QUERY_STATE
// Mapping for reading and writing, without the rights to map for execution or extend the section
// that SECTION_ALL_ACCESS also has.
constexpr DWORD SECTION_USE = SECTION_QUERY | SECTION_MAP_READ | SECTION_MAP_WRITE;

// Each row opens an object through the platform classes, then reads its list back with plain Win32
// calls. Everyone gives full rights to the administrators and the system and use to the rest;
// EveryoneReads adds this user with full rights and leaves the rest reading or waiting;
// CurrentUser and the instance lock leave a single entry.
TEST(WindowsObjectSecurity, TheAccessListGrantsWhatTheAccessSays) {
  const std::wstring base = L"Global\\vrtest-acl-";
  // Declared outside the table so that the objects stay open while their lists are read: a kernel
  // object goes away with its last handle.
  platform::SharedMemory memory[3];
  platform::NamedSemaphore semaphore;
  platform::NamedEvent event;
  platform::NamedMutex mutex;
  platform::InstanceLock lock;
  const struct {
    const char* what;
    // Called in the loop and not while the table is built, so that a failure is reported under its
    // row's trace.
    std::function<bool()> open;
    ObjectKind kind;
    std::wstring name;
    std::vector<Grant> grants;
  } cases[] = {
      {"shared memory for everyone",
       [&] { return memory[0].Open(base + L"shm-all", ObjectKind::SharedMemory, 64, ObjectAccess::Everyone); },
       ObjectKind::SharedMemory, base + L"shm-all",
       {{Who::Administrators, SECTION_ALL_ACCESS}, {Who::LocalSystem, SECTION_ALL_ACCESS}, {Who::Everyone, SECTION_USE}}},
      {"shared memory everyone reads",
       [&] { return memory[1].Open(base + L"shm-read", ObjectKind::SharedMemory, 64, ObjectAccess::EveryoneReads); },
       ObjectKind::SharedMemory, base + L"shm-read",
       {{Who::Administrators, SECTION_ALL_ACCESS},
        {Who::LocalSystem, SECTION_ALL_ACCESS},
        {Who::ThisUser, SECTION_ALL_ACCESS},
        {Who::Everyone, SECTION_QUERY | SECTION_MAP_READ}}},
      {"shared memory of this user",
       [&] { return memory[2].Open(L"vrtest-acl-shm-mine", ObjectKind::SharedMemory, 64, ObjectAccess::CurrentUser); },
       ObjectKind::SharedMemory, L"vrtest-acl-shm-mine", {{Who::ThisUser, SECTION_ALL_ACCESS}}},
      {"semaphore for everyone", [&] { return semaphore.Open(base + L"sem", ObjectAccess::Everyone, 1, 2); },
       ObjectKind::Semaphore, base + L"sem",
       {{Who::Administrators, SEMAPHORE_ALL_ACCESS},
        {Who::LocalSystem, SEMAPHORE_ALL_ACCESS},
        {Who::Everyone, SYNCHRONIZE | SEMAPHORE_MODIFY_STATE | QUERY_STATE}}},
      {"event everyone waits on", [&] { return event.Open(base + L"evt", ObjectAccess::EveryoneReads, true, false); },
       ObjectKind::Event, base + L"evt",
       {{Who::Administrators, EVENT_ALL_ACCESS},
        {Who::LocalSystem, EVENT_ALL_ACCESS},
        {Who::ThisUser, EVENT_ALL_ACCESS},
        {Who::Everyone, SYNCHRONIZE | QUERY_STATE}}},
      {"lock for everyone", [&] { return mutex.Open(base + L"mtx", ObjectAccess::Everyone); }, ObjectKind::Mutex,
       base + L"mtx",
       {{Who::Administrators, MUTEX_ALL_ACCESS},
        {Who::LocalSystem, MUTEX_ALL_ACCESS},
        {Who::Everyone, SYNCHRONIZE}}},
      {"instance lock", [&] { return lock.Take(platform::WideToUtf8(base + L"instance")).ok(); },
       ObjectKind::Mutex, base + L"instance", {{Who::ThisUser, MUTEX_ALL_ACCESS}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.open());
    const auto entries = AccessList(c.kind, KernelName(c.name));
    // Fatal, because the loop indexes `grants` by the entries' positions. An extra or missing
    // entry stops the test here.
    ASSERT_EQ(entries.size(), c.grants.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].first, SidOf(c.grants[i].who)) << "entry " << i;
      // The mask must match exactly: a right too many fails as much as a right too few.
      EXPECT_EQ(entries[i].second, c.grants[i].rights) << "entry " << i;
    }
  }
}

// The service's runtime folder: made, or taken as it is when it is a
// folder of its own; anything else that holds the name (a file, a folder
// another user owns) is moved aside and the folder made anew, never used.
// Removed with the test's objects.
TEST(WindowsObjectName, TheRuntimeFolderIsClaimedOnlyWhenTheAdministrationsFolder) {
  BOOL administrator = FALSE;
  const std::vector<uint8_t> admins = SidOf(Who::Administrators);
  // A null token means the caller's own. Only an enabled group counts, so an administrator's
  // process that runs without elevation is skipped too.
  ASSERT_TRUE(CheckTokenMembership(nullptr, const_cast<uint8_t*>(admins.data()), &administrator));
  if (!administrator) GTEST_SKIP() << "only an administrator claims the machine's folder";
  const std::string expected = platform::MachineRuntimeFolder();
  const std::wstring folder = platform::Utf8ToWide(expected);
  // A marker file: if it is still there after the claim, the folder is the same one; if not, the
  // folder was made anew.
  const std::wstring planted = folder + L"\\planted";
  auto plantFolder = [&] {
    CreateDirectoryW(folder.c_str(), nullptr);
    // Closed at once: the file is opened without sharing, and a handle left open would stand in
    // the way of deleting it or moving its folder.
    CloseHandle(CreateFileW(planted.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  };
  // The moved-aside entries beside the folder, removed as they are found.
  auto takeAside = [&] {
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L".refused-*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return found;
    do {
      // The search returns bare names, so the parent's path is put in front: for a folder C:\a\b,
      // the entry b.refused-1 becomes C:\a\b.refused-1.
      const std::wstring path = folder.substr(0, folder.rfind(L'\\') + 1) + entry.cFileName;
      found.push_back(path);
      // The entry may be a file or a folder, so both ways of removal are tried and the one that
      // does not fit just fails. The marker goes first because RemoveDirectoryW takes only an
      // empty folder.
      DeleteFileW((path + L"\\planted").c_str());
      DeleteFileW(path.c_str());
      RemoveDirectoryW(path.c_str());
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return found;
  };
  const struct {
    const char* what;
    std::function<bool()> plant;  // false: this system cannot make it
    bool movedAside;
  } cases[] = {
      {"missing", [] { return true; }, false},
      {"left by an earlier run", [&] { plantFolder(); return true; }, false},
      {"a file", [&] { CloseHandle(CreateFileW(folder.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
                       return true; }, true},
      {"a folder another user owns", [&] {
         // The folder gets its marker first, then the Users group as its owner. The owner is read
         // back because a system may report success without keeping it; the row then counts as one
         // that cannot be made.
         plantFolder();
         std::vector<uint8_t> users = SidOf(Who::Users);
         return SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                      users.data(), nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                OwnerOf(folder) == users;
       }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from nothing: the marker goes before its folder, which must be empty to be
    // removed, and whatever holds the name goes as a file or as a folder. Old moved-aside entries
    // are cleared too, so that the count below is of this row's claim alone.
    DeleteFileW(planted.c_str());
    DeleteFileW(folder.c_str());
    RemoveDirectoryW(folder.c_str());
    takeAside();
    if (!c.plant()) {
      // Wine 8 keeps no owner but the user's: only a real Windows shows it.
      std::printf("not shown here: %s (the system keeps no other owner)\n", c.what);
      continue;
    }
    std::string claimed;
    EXPECT_TRUE(platform::ClaimRuntimeFolder(claimed).ok());
    EXPECT_EQ(claimed, expected);
    // The name must now be a folder, which also shows that the planted file of the third row was
    // replaced.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    // Whatever was there is used only when it was ours.
    const bool kept = GetFileAttributesW(planted.c_str()) != INVALID_FILE_ATTRIBUTES;
    // The marker outlives the claim only in the row whose folder was taken as it is. In the row
    // with another owner it went aside together with its folder.
    EXPECT_EQ(kept, std::string(c.what) == "left by an earlier run");
    // One call both counts the moved-aside entries and removes them.
    EXPECT_EQ(takeAside().size(), c.movedAside ? 1u : 0u);
    EXPECT_NE(OwnerOf(folder), SidOf(Who::Users));
  }
  // When the last row is passed over, its marker is still in the folder, so it is deleted before
  // the clean-up.
  DeleteFileW(planted.c_str());
  EXPECT_GE(platform::RemoveTestObjects(), 1);
  EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES) << "the test's folder went";
}

// The status file's reader trusts the machine's folder only when the
// administration owns it: any user may make folders in ProgramData.
TEST(WindowsObjectName, AStatusFileInAFolderOfAnotherOwnerIsNotRead) {
  const std::string expected = platform::MachineRuntimeFolder();
  const std::wstring folder = platform::Utf8ToWide(expected);
  std::string claimed;
  ASSERT_TRUE(platform::ClaimRuntimeFolder(claimed).ok());
  ASSERT_EQ(claimed, expected);
  // An empty file will do, since the test looks at whether the read is allowed and not at the
  // text.
  CloseHandle(CreateFileW((folder + L"\\status.json").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  std::string text;
  platform::Error error;
  // The control: the same call with the same arguments succeeds here, so the refusal further down
  // comes from the change of owner and not from the file or the limits.
  EXPECT_TRUE(platform::ReadOwnedFile(expected, "status.json", 0, 0755, 100, text, &error)) << error.code();
  std::vector<uint8_t> users = SidOf(Who::Users);
  ASSERT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                  users.data(), nullptr, nullptr, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  // Cleans up before the skip, because GTEST_SKIP returns from the test at once.
  if (OwnerOf(folder) != users) {
    platform::RemoveTestObjects();
    GTEST_SKIP() << "this system keeps no other owner of a folder (Wine 8 keeps only the user's)";
  }
  EXPECT_FALSE(platform::ReadOwnedFile(expected, "status.json", 0, 0755, 100, text, &error));
  EXPECT_EQ(error.kind(), platform::ErrorKind::AccessDenied);
  EXPECT_GE(platform::RemoveTestObjects(), 1);
}

// Every user may take the open lock of a shared object and keep it: an
// open waits OBJECT_WAIT_LIMIT_MS for it at most, then fails.
TEST(WindowsSharedMemory, AnOpenLockHeldByAnotherGivesUpAfterTheLimit) {
  const std::wstring name = L"Global\\vrtest-held-open";
  // The open lock is a mutex named after the object with #open added. It is made here with plain
  // Win32, and TRUE makes this thread its owner from the start.
  HANDLE lock = CreateMutexW(nullptr, TRUE, platform::Utf8ToWide(platform::ObjectPath(name + L"#open", ObjectKind::Mutex)).c_str());
  ASSERT_NE(lock, nullptr);
  platform::SharedMemory memory;
  platform::Error error;
  // A Windows mutex lets its owning thread take it again at once, so the open that has to wait
  // must run on another thread.
  std::thread other([&] {
    const ULONGLONG started = GetTickCount64();
    EXPECT_FALSE(memory.Open(name, ObjectKind::SharedMemory, 64, ObjectAccess::Everyone, {}, {}, &error));
    const ULONGLONG waited = GetTickCount64() - started;
    // The 20 ms of slack allow for GetTickCount64, which moves in steps of some 10 to 16 ms and
    // may show a little less than the real wait. The upper bound is wide, for a busy machine.
    EXPECT_GE(waited + 20, platform::OBJECT_WAIT_LIMIT_MS);
    EXPECT_LT(waited, 4 * platform::OBJECT_WAIT_LIMIT_MS);
    EXPECT_EQ(error.kind(), platform::ErrorKind::WouldBlock);
  });
  // Joined before the release, so the lock is held for the whole of the attempt.
  other.join();
  ReleaseMutex(lock);
  // The same SharedMemory object is used again: an open that gave up leaves it fit for another.
  EXPECT_TRUE(memory.Open(name, ObjectKind::SharedMemory, 64, ObjectAccess::Everyone));
  CloseHandle(lock);
}

// Windows keeps every kind of object in one name space: a name that another
// kind holds is refused, never shared.
TEST(WindowsObjectName, ANameHeldByAnotherKindIsRefused) {
  const std::wstring name = L"Global\\vrtest-kind";
  platform::NamedSemaphore semaphore;
  // Stays open to the end of the test, so the name is taken during both attempts below.
  ASSERT_TRUE(semaphore.Open(name, ObjectAccess::Everyone, 0, 1));
  platform::NamedEvent event;
  platform::Error error;
  EXPECT_FALSE(event.Open(name, ObjectAccess::Everyone, true, false, &error));
  EXPECT_EQ(error.kind(), platform::ErrorKind::Invalid);
  platform::InstanceLock lock;
  const platform::Error lockError = lock.Take(platform::WideToUtf8(name));
  // A name of the wrong kind is reported as unusable with AccessDenied, unlike the InUse that a
  // lock held by another process gives, so a caller can tell the two apart.
  EXPECT_TRUE(platform::InstanceLock::Unusable(lockError));
  EXPECT_EQ(lockError.kind(), platform::ErrorKind::AccessDenied);
  EXPECT_FALSE(lock.Held());
}

// The steps build on one another under one name: a refused initialiser, a first creation, an
// opener that asks for too much, and an opener that starts the bytes again. `first` stays open
// throughout, so the later ones meet an existing object.
TEST(WindowsSharedMemory, SizeInitialiserAndValidator) {
  const std::wstring name = L"Global\\vrtest-init";
  int initialised = 0;
  auto init = [&](void* data, size_t) {
    ++initialised;
    static_cast<char*>(data)[0] = 'I';
    return true;
  };
  platform::SharedMemory refused;
  // The initialiser writes a byte before it returns false, so there is half-made content that the
  // next opener must not find.
  EXPECT_FALSE(refused.Open(name, ObjectKind::SharedMemory, 100, ObjectAccess::Everyone,
                            [](void* data, size_t) {
                              static_cast<char*>(data)[0] = 'h';  // half way
                              return false;
                            }));
  EXPECT_FALSE(refused.IsOpen());

  platform::SharedMemory first, bigger, doubted;
  ASSERT_TRUE(first.Open(name, ObjectKind::SharedMemory, 100, ObjectAccess::Everyone, init));
  EXPECT_TRUE(first.created()) << "a refused initialisation leaves nothing behind";
  EXPECT_EQ(initialised, 1);
  EXPECT_TRUE(first.Intact());

  // Held, and smaller than asked for: refused, and the reason is an Error.
  platform::Error error;
  // A view consists of whole pages, so 100 bytes really span 4096 on x86 and x64. 8192 lies beyond
  // that, and rounding up cannot make the request fit.
  EXPECT_FALSE(bigger.Open(name, ObjectKind::SharedMemory, 8192, ObjectAccess::Everyone, init, {}, &error));
  EXPECT_EQ(error.kind(), platform::ErrorKind::Invalid);

  // A validator that finds the bytes never completely initialised: this
  // opener starts them afresh.
  static_cast<char*>(first.data())[1] = 'x';
  ASSERT_TRUE(doubted.Open(name, ObjectKind::SharedMemory, 100, ObjectAccess::Everyone, init,
                           [](const void* data, size_t) { return static_cast<const char*>(data)[1] != 'x'; }));
  EXPECT_TRUE(doubted.created());
  // One run for `first` and one for `doubted`: the refused opener of 8192 bytes never got as far
  // as its initialiser.
  EXPECT_EQ(initialised, 2);
  // Read through the older mapping, which shows that both share the same memory. The initialiser
  // writes only byte 0, so the zero in byte 1 comes from the clearing before it.
  EXPECT_EQ(static_cast<char*>(first.data())[1], 0) << "the same bytes, zeroed and initialised again";
  EXPECT_EQ(static_cast<char*>(first.data())[0], 'I');
}

// The child role of the next test, started by it as another process of
// this binary: takes the instance lock and a named lock, says so, and waits
// to be killed.
constexpr const char* CHILD_PREFIX_VARIABLE = "VRTEST_CHILD_OBJECT_PREFIX";

TEST(WindowsObjectsChild, HoldsLocksUntilKilled) {
  char prefix[64];
  const DWORD n = GetEnvironmentVariableA(CHILD_PREFIX_VARIABLE, prefix, sizeof(prefix));
  // The call returns 0 for an unset variable and the needed size, 64 or more, for a value that
  // does not fit. In an ordinary run the variable is unset and the role is skipped, so it never
  // reaches the endless sleep.
  if (n == 0 || n >= sizeof(prefix)) GTEST_SKIP() << "a role of WindowsObjects.HoldersThatDieLetGo";
  // The parent's prefix replaces this process's own; with different prefixes the two would open
  // different kernel objects and never meet.
  platform::SetObjectNamePrefixForTest(prefix);
  platform::InstanceLock lock;
  platform::NamedMutex mutex;
  platform::NamedEvent ready;
  ASSERT_TRUE(lock.Take("Global\\vrtest-child-instance").ok());
  ASSERT_TRUE(mutex.Open(L"Global\\vrtest-child-mutex", ObjectAccess::Everyone));
  ASSERT_EQ(mutex.Lock(platform::NamedMutex::kInfinite), platform::NamedMutex::LockResult::Acquired);
  ASSERT_TRUE(ready.Open(L"Global\\vrtest-child-ready", ObjectAccess::Everyone, true, false));
  // Set last, so that once the parent sees the event both locks are already held.
  ready.Set();
  // Never returns, so no destructor lets the locks go: only the death of the process does.
  Sleep(INFINITE);
}

TEST(WindowsObjects, HoldersThatDieLetGo) {
  platform::NamedEvent ready;
  // Opened before the child starts, so that both use the same event whichever is quicker.
  ASSERT_TRUE(ready.Open(L"Global\\vrtest-child-ready", ObjectAccess::Everyone, true, false));
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  // The path is quoted because it may contain spaces. The filter keeps the child to its one role;
  // without it the child would run this test too and start children of its own.
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=WindowsObjectsChild.HoldsLocksUntilKilled";
  ASSERT_TRUE(SetEnvironmentVariableA(CHILD_PREFIX_VARIABLE, platform::ObjectNamePrefixForTest().c_str()));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child{};
  // CreateProcessW may write into the command line, so it is given the string's own writable
  // buffer. The child receives a copy of the environment as it stands at this call.
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                      nullptr, &startup, &child);
  // Removed again so that the role, when its turn comes in this process, skips itself and does not
  // sleep for ever.
  SetEnvironmentVariableA(CHILD_PREFIX_VARIABLE, nullptr);
  ASSERT_TRUE(started) << "error " << GetLastError();
  CloseHandle(child.hThread);
  // The child ends only when killed: its end before it is ready is a failure.
  const bool isReady = ready.Wait(60 * 1000);
  // Read before the assertion so that its message can tell the cases apart: 259, STILL_ACTIVE, for
  // a child that runs but never became ready, or the exit code of one that ended early.
  DWORD early = STILL_ACTIVE;
  GetExitCodeProcess(child.hProcess, &early);
  ASSERT_TRUE(isReady) << "child exit code " << early;
  EXPECT_TRUE(platform::InstanceLock::IsHeld("Global\\vrtest-child-instance"));
  platform::InstanceLock lock;
  EXPECT_EQ(lock.Take("Global\\vrtest-child-instance").kind(), platform::ErrorKind::InUse);
  // Opened while the child holds it, so that it outlives the child.
  platform::NamedMutex mutex;
  ASSERT_TRUE(mutex.Open(L"Global\\vrtest-child-mutex", ObjectAccess::Everyone));
  // Shows that this handle is on the child's own mutex and not on a new one, without which the
  // check after the kill would mean nothing.
  EXPECT_FALSE(mutex.created());

  TerminateProcess(child.hProcess, 9);
  // TerminateProcess only starts the end. After this wait the child's mutexes have been abandoned,
  // so the checks below do not race with its death.
  WaitForSingleObject(child.hProcess, INFINITE);
  CloseHandle(child.hProcess);
  EXPECT_FALSE(platform::InstanceLock::IsHeld("Global\\vrtest-child-instance"));
  EXPECT_TRUE(lock.Take("Global\\vrtest-child-instance").ok());
  // The infinite wait returns at once because Windows hands an abandoned mutex to the next waiter.
  // The lock is really held with this result, so it has to be unlocked like any other.
  EXPECT_EQ(mutex.Lock(platform::NamedMutex::kInfinite), platform::NamedMutex::LockResult::AcquiredOwnerDied);
  mutex.Unlock();
}

// The registry: a key below HKEY_LOCAL_MACHINE written in the 32-bit view
// (as the installer writes it) is read through its Wow6432Node path, as
// the service reads it on a 64-bit system.
class WindowsRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = L"SOFTWARE\\vrtest-" + platform::Utf8ToWide(platform::ObjectNamePrefixForTest());
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr,
                              &handle_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    // gtest runs TearDown even after SetUp failed, when the handle may still be null. The deletion
    // names the 32-bit view again, as otherwise it would look for the key in the default view.
    if (handle_ != nullptr) RegCloseKey(handle_);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), KEY_WOW64_32KEY, 0);
  }
  void SetString(const wchar_t* name, const std::wstring& text) {
    ASSERT_EQ(RegSetValueExW(handle_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }

  std::wstring key_;
  HKEY handle_ = nullptr;
};

TEST_F(WindowsRegistry, ValuesOfThe32BitViewThroughWow6432Node) {
  SetString(L"AppPath", L"C:\\Prog");
  SetString(L"Empty", L"");
  SetString(L"Long", std::wstring(2000, L'x'));
  SetString(L"Wide", L"C:\\程序");
  const DWORD number = 7;
  ASSERT_EQ(RegSetValueExW(handle_, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number)),
            ERROR_SUCCESS);
  const std::wstring view = L"SOFTWARE\\Wow6432Node\\" + key_.substr(9);
  const struct {
    std::wstring key;
    const wchar_t* name;
    bool found;
    std::wstring value;
  } cases[] = {
      {view, L"AppPath", true, L"C:\\Prog"},
      {L"SOFTWARE/Wow6432Node/" + key_.substr(9), L"AppPath", true, L"C:\\Prog"},  // '/' between pieces
      {view, L"Empty", true, L""},
      {view, L"Long", true, std::wstring(2000, L'x')},  // whole: limits are the caller's
      {view, L"Wide", true, L"C:\\程序"},
      {view, L"Number", false, L""},  // not a string
      {view, L"Missing", false, L""},
      {view + L"\\", L"AppPath", false, L""},
      {L"SOFTWARE\\Wow6432Node\\.\\" + key_.substr(9), L"AppPath", false, L""},
      {L"SOFTWARE\\Wow6432Node\\x\\..\\" + key_.substr(9), L"AppPath", false, L""},
  };
  // The rows that fail cover a value of another type, a missing one, and keys with a trailing
  // backslash or a . or .. piece, which are refused and not resolved.
  for (const auto& c : cases) {
    // A filled-in value shows that a failed read leaves the caller's string alone, and sets it
    // apart from the Empty row, which is found and clears the string.
    std::wstring value = L"unchanged";
    EXPECT_EQ(platform::ReadRegistryValue(c.key, c.name, value), c.found) << platform::WideToUtf8(c.key);
    EXPECT_EQ(value, c.found ? c.value : L"unchanged") << platform::WideToUtf8(c.key);
  }
}

// The test seam reads a key below HKEY_CURRENT_USER instead.
TEST(WindowsRegistrySeam, ATestRootBelowTheCurrentUser) {
  const std::wstring root = L"Software\\vrtest-root-" + platform::Utf8ToWide(platform::ObjectNamePrefixForTest());
  HKEY key = nullptr;
  // RegCreateKeyExW makes the missing keys on the way as well, so this one call creates the root
  // and all that is below it.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (root + L"\\SOFTWARE\\Morvanic").c_str(), 0, nullptr, 0, KEY_WRITE,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring text = L"D:\\VR";
  RegSetValueExW(key, L"AppPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  EXPECT_EQ(platform::RegistryRoot(), "HKEY_LOCAL_MACHINE");
  // The whole key asked for is looked up below this root, its SOFTWARE piece included, which is
  // why the key above was created with that piece.
  platform::SetRegistryRootForTest(platform::WideToUtf8(root));
  std::wstring value;
  EXPECT_TRUE(platform::ReadRegistryValue(L"SOFTWARE\\Morvanic", L"AppPath", value));
  EXPECT_EQ(value, text);
  // The root holds for the whole process, so it is put back for later tests; the checks before it
  // are EXPECTs, so a failed one does not skip this.
  platform::SetRegistryRootForTest(std::nullopt);
  EXPECT_EQ(platform::RegistryRoot(), "HKEY_LOCAL_MACHINE");
  // Deletes the subkeys too, which a plain key deletion would refuse to do.
  RegDeleteTreeW(HKEY_CURRENT_USER, root.c_str());
}

// Taking the array by reference lets the compiler check its length, so a shorter buffer or a bare
// pointer does not compile.
std::string Hex(const uint8_t (&digest)[platform::MD5_DIGEST_BYTES]) {
  std::string text;
  // Two digits and the closing null. The format keeps a leading zero, so the byte 0x0c gives 0c,
  // as the digest of "a" begins.
  char two[3];
  for (uint8_t b : digest) {
    std::snprintf(two, sizeof(two), "%02x", b);
    text += two;
  }
  return text;
}

// RFC 1321's own test suite, and a million 'a' (several MD5Update calls'
// worth of blocks in one Digest).
TEST(WindowsMd5, CryptdllGivesTheRfc1321Digests) {
  // One object serves all the rows, so each Digest must start afresh: state left from one text
  // would spoil the next digest.
  platform::Md5 md5;
  ASSERT_TRUE(md5.Load());
  EXPECT_TRUE(md5.Load()) << "a second Load keeps the first";
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const auto& c : cases) {
    uint8_t digest[platform::MD5_DIGEST_BYTES] = {};
    ASSERT_TRUE(md5.Digest(c.text.data(), c.text.size(), digest));
    // The label is cut to 20 characters so that a failure does not print a million of them.
    EXPECT_EQ(Hex(digest), c.digest) << c.text.substr(0, 20);
  }
  platform::Md5 unloaded;
  uint8_t digest[platform::MD5_DIGEST_BYTES] = {};
  EXPECT_FALSE(unloaded.Digest("abc", 3, digest)) << "no digest before Load";
}

}  // namespace
