// The Windows file cases that Wine 8 cannot show; a real Windows must still
// run them:
// - Wine 8 places a write at the end of the file by reading the size and
//   then writing there, so two handles that append at once overwrite each
//   other's bytes (Windows appends under the file's own lock).
// - Reads back the access lists the dump writer sets; Wine 8 keeps none of
//   a file's own.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "common/TestSupport.h"
#include "platform/AppendFile.h"
#include "platform/OsTypes.h"
#include "platform/win32/WindowsFilesSupport.h"

// After OsTypes.h, which includes <windows.h> as WinSock wants it.
#include <aclapi.h>

namespace {

using platformtest::Contents;
using platformtest::DumpBeingWritten;
using platformtest::Wide;

TEST(WindowsFiles, AppendsFromTwoThreadsNeverOverwriteEachOther) {
  // Each thread appends through its own handle; were the end read before
  // each write (and not named as the write's offset), the two would write
  // over each other's lines.
  vrtest::TempDir dir;
  const std::string path = dir.path() + "\\both.log";
  constexpr int LINES = 1500;
  auto writer = [&](char tag) {
    platform::AppendFile file;
    ASSERT_TRUE(file.Open(path));
    for (int i = 0; i < LINES; ++i) {
      const std::string line = std::string(1, tag) + std::to_string(100000 + i) + "\n";
      ASSERT_TRUE(file.Append(line.data(), line.size()));
    }
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  const std::string text = Contents(path);
  EXPECT_EQ(text.size(), size_t{2 * LINES * 8});
  std::set<std::string> lines;
  for (size_t at = 0; at + 8 <= text.size(); at += 8) lines.insert(text.substr(at, 8));
  EXPECT_EQ(lines.size(), size_t{2 * LINES});
  for (char tag : {'a', 'b'}) {
    EXPECT_EQ(lines.count(std::string(1, tag) + std::to_string(100000) + "\n"), 1u) << tag;
    EXPECT_EQ(lines.count(std::string(1, tag) + std::to_string(100000 + LINES - 1) + "\n"), 1u) << tag;
  }
}

// The access lists the dump writer's files and folders get: the dump is
// this user's alone; its folder the administration's and this user's, with
// the built-in Users reading and listing; neither takes what the parent
// folder passes on. (Wine 8 keeps no access list of its own on a file and
// answers a made-up one.)
TEST_F(DumpBeingWritten, FileIsThisUsersAloneAndItsFolderTheAdministrations) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  alignas(8) unsigned char userBuffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, userBuffer, sizeof(userBuffer), &size));
  CloseHandle(token);
  const PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid;
  const bool userIsSystem = IsWellKnownSid(user, WinLocalSystemSid);
  struct Case {
    const char* what;
    std::string path;
    bool folder;
  } cases[] = {{"dump file", FilePath(), false}, {"dump folder", FolderPath(), true}};
  for (const Case& c : cases) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // By name: the folder's handle holds no right to read its access list.
    std::wstring name = Wide(c.path);
    ASSERT_EQ(GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &descriptor),
              DWORD{ERROR_SUCCESS})
        << c.what;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision)) << c.what;
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << c.what;
    ASSERT_NE(dacl, nullptr) << c.what;
    ASSERT_EQ(dacl->AceCount, c.folder ? (userIsSystem ? 3 : 4) : 1) << c.what;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      ACCESS_ALLOWED_ACE* ace = nullptr;
      ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
      EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << c.what;
      const PSID sid = &ace->SidStart;
      if (EqualSid(sid, user) || (c.folder && (IsWellKnownSid(sid, WinLocalSystemSid) ||
                                               IsWellKnownSid(sid, WinBuiltinAdministratorsSid)))) {
        EXPECT_EQ(ace->Mask & FILE_ALL_ACCESS, DWORD{FILE_ALL_ACCESS}) << c.what;
      } else {
        EXPECT_TRUE(c.folder && IsWellKnownSid(sid, WinBuiltinUsersSid)) << c.what;
        // Reading and listing, never adding, writing or removing.
        EXPECT_EQ(ace->Mask & (FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | FILE_DELETE_CHILD | WRITE_DAC), 0u)
            << c.what;
      }
    }
    LocalFree(descriptor);
  }
}

}  // namespace
