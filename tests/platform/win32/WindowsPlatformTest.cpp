// What the platform layer does differently on Windows: wide text is
// UTF-16, code pages are the system's, errors are Windows' codes, and the
// facts come from the Windows API.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/CodePageConverter.h"
#include "platform/DynLib.h"
#include "platform/Event.h"
#include "platform/Error.h"
#include "platform/Guid.h"
#include "platform/ResultCode.h"
#include "platform/Module.h"
#include "platform/OsTypes.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace {

std::wstring Units(std::initializer_list<unsigned> units) {
  std::wstring s;
  for (unsigned u : units) s.push_back(static_cast<wchar_t>(u));
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(WindowsText, WideTextIsUtf16) {
  static_assert(sizeof(wchar_t) == 2);
  const struct {
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"a\xC3\xA9", Units({'a', 0xE9})},
      {"\xE4\xB8\xAD", Units({0x4E2D})},
      {"\xF0\x9F\x98\x80", Units({0xD83D, 0xDE00})},  // above U+FFFF: a surrogate pair
      {"x\xF4\x8F\xBF\xBFy", Units({'x', 0xDBFF, 0xDFFF, 'y'})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::Utf8ToWide(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(platform::WideToUtf8(c.wide), c.utf8) << c.utf8;
  }
}

TEST(WindowsText, UnpairedSurrogatesBecomeTheReplacement) {
  const struct {
    std::wstring wide;
    std::string utf8;
  } cases[] = {
      {Units({0xD83D}), "\xEF\xBF\xBD"},                        // high alone at the end
      {Units({0xDE00, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD"},    // the pair reversed
      {Units({0xD83D, 'a'}), "\xEF\xBF\xBD" "a"},               // high before a non-surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(platform::WideToUtf8(c.wide), c.utf8);
  std::string out;
  platform::AppendUtf8(Units({'a', 0xDC00}), out, U'?');
  EXPECT_EQ(out, "a?");
}

// The ANSI code page of a Chinese system: every character the log or a
// configuration file may carry survives the trip, and the bytes are the
// ones a GBK reader expects.
TEST(WindowsCodePage, Gbk936RoundTrip) {
  const struct {
    std::wstring text;
    std::string bytes;
  } cases[] = {
      {L"\u4e2d\u6587", "\xD6\xD0\xCE\xC4"},
      {L"log \u65e5\u5fd7 1.txt", "log \xC8\xD5\xD6\xBE 1.txt"},
      {L"\u20ac", "\x80"},
      {L"", ""},
  };
  platform::CodePageConverter gbk(936);
  for (const auto& c : cases) {
    std::string bytes;
    size_t defaulted = 0;
    ASSERT_TRUE(gbk.FromWide(c.text, bytes, '?', &defaulted));
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(defaulted, 0u);
    std::wstring back;
    ASSERT_TRUE(gbk.ToWide(bytes, back));
    EXPECT_EQ(back, c.text);
  }
  // A character GBK has not: the default character, counted, and no
  // look-alike of the system's best fit.
  std::string bytes;
  size_t defaulted = 0;
  ASSERT_TRUE(gbk.FromWide(L"a\U0001F600\u4e2d", bytes, '*', &defaulted));
  EXPECT_EQ(bytes, "a*\xD6\xD0");
  EXPECT_EQ(defaulted, 1u);
}

TEST(WindowsCodePage, Utf16AndUtf8AreConvertedHere) {
  const struct {
    int32_t codePage;
    std::wstring text;
    std::string bytes;
  } cases[] = {
      {1200, L"a\U0001F600", std::string("a\0\x3D\xD8\x00\xDE", 6)},
      {1201, L"a\u4e2d", std::string("\0a\x4E\x2D", 4)},
      {12000, L"\U0001F600", std::string("\x00\xF6\x01\x00", 4)},
      {12001, L"a", std::string("\0\0\0a", 4)},
      {65001, L"\u4e2d\U0001F600", "\xE4\xB8\xAD\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    platform::CodePageConverter conv(c.codePage);
    std::string bytes;
    ASSERT_TRUE(conv.FromWide(c.text, bytes)) << c.codePage;
    EXPECT_EQ(bytes, c.bytes) << c.codePage;
    std::wstring back;
    ASSERT_TRUE(conv.ToWide(c.bytes, back)) << c.codePage;
    EXPECT_EQ(back, c.text) << c.codePage;
  }
  // The API's aliases of "the current code page" are no code page.
  for (int32_t alias : {0, 1, 2, 3}) EXPECT_FALSE(platform::CodePageSupported(alias)) << alias;
}

TEST(WindowsError, KindsOfWindowsAndWinSockCodes) {
  using platform::ErrorKind;
  const struct {
    int code;
    ErrorKind kind;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, ErrorKind::NotFound},     {ERROR_PATH_NOT_FOUND, ErrorKind::NotFound},
      {ERROR_MOD_NOT_FOUND, ErrorKind::NotFound},      {ERROR_ALREADY_EXISTS, ErrorKind::AlreadyExists},
      {ERROR_FILE_EXISTS, ErrorKind::AlreadyExists},   {ERROR_ACCESS_DENIED, ErrorKind::AccessDenied},
      {ERROR_DIRECTORY, ErrorKind::NotAFolder},        {ERROR_SHARING_VIOLATION, ErrorKind::InUse},
      {WSAEADDRINUSE, ErrorKind::InUse},               {WSAECONNREFUSED, ErrorKind::Refused},
      {WSAEMSGSIZE, ErrorKind::TooLarge},              {ERROR_INSUFFICIENT_BUFFER, ErrorKind::TooLarge},
      {WSAEWOULDBLOCK, ErrorKind::WouldBlock},         {ERROR_IO_PENDING, ErrorKind::WouldBlock},
      {WSAEINTR, ErrorKind::Interrupted},              {ERROR_DISK_FULL, ErrorKind::NoSpace},
      {ERROR_NOT_ENOUGH_MEMORY, ErrorKind::NoMemory},  {WSAENOBUFS, ErrorKind::NoMemory},
      {ERROR_INVALID_PARAMETER, ErrorKind::Invalid},   {WSAEINVAL, ErrorKind::Invalid},
      {ERROR_INVALID_HANDLE, ErrorKind::NotOpen},      {WSAENOTSOCK, ErrorKind::NotOpen},
      {ERROR_NOT_SUPPORTED, ErrorKind::Unsupported},   {ERROR_CRC, ErrorKind::Other},
  };
  for (const auto& c : cases) {
    const platform::Error e = platform::SystemError(c.code);
    EXPECT_EQ(e.kind(), c.kind) << c.code;
    EXPECT_EQ(e.code(), c.code);
    const std::string text = e.Text();
    EXPECT_FALSE(text.empty()) << c.code;
    // The system's message without its line end: it goes into log lines.
    EXPECT_TRUE(text.back() != '\n' && text.back() != '\r') << c.code;
  }
}

TEST(WindowsError, TheThreadsLastFailureIsRead) {
  HANDLE h = CreateFileW(L"C:\\no-such-folder-here\\none.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_EQ(h, platform::INVALID_FILE_HANDLE);
  EXPECT_EQ(platform::SystemErrorNow().kind(), platform::ErrorKind::NotFound);
  // A result number is copied into the system's own slot, where a Windows
  // debugger looks, and survives a system call that changes the slot.
  platform::SetResultCode(4312);
  EXPECT_EQ(::GetLastError(), 4312u);
  ::SetLastError(298);
  EXPECT_EQ(platform::ResultCode(), 4312u);
}

TEST(WindowsGuid, Rfc4122OrderOfARandomGuid) {
  uint8_t a[16] = {}, b[16] = {};
  ASSERT_TRUE(platform::NewGuid(a));
  ASSERT_TRUE(platform::NewGuid(b));
  // Version 4 in the high nibble of byte 6 and the variant 10 in byte 8,
  // where they are only when the first three fields are big-endian.
  for (const uint8_t* g : {a, b}) {
    EXPECT_EQ(g[6] >> 4, 4);
    EXPECT_EQ(g[8] & 0xC0, 0x80);
  }
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 16), std::string(reinterpret_cast<char*>(b), 16));
}

TEST(WindowsModule, PathsOfTheProgramAndOfALibrary) {
  const std::string exe = platform::ExecutablePath();
  ASSERT_GT(exe.size(), 4u);
  EXPECT_EQ(Lower(exe.substr(exe.size() - 4)), ".exe");
  static int here = 0;
  EXPECT_EQ(platform::ModulePathOf(&here), exe);

  std::string error;
  void* kernel = platform::OpenLibrary("kernel32.dll", &error);
  ASSERT_NE(kernel, nullptr) << error;
  void* fn = platform::FindSymbol(kernel, "GetTickCount");
  ASSERT_NE(fn, nullptr);
  const std::string lib = Lower(platform::ModulePathOf(fn));
  EXPECT_EQ(lib.substr(lib.size() - std::string("kernel32.dll").size()), "kernel32.dll") << lib;
  EXPECT_EQ(platform::FindSymbol(kernel, "NoSuchFunctionAnywhere"), nullptr);
  platform::CloseLibrary(kernel);

  EXPECT_EQ(platform::OpenLibrary("no-such-library-here.dll", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(WindowsSystem, NativeArchitectureAndClock) {
  // A 64-bit program runs only on a 64-bit system: the registry reader
  // must then choose the Wow6432Node view.
  EXPECT_EQ(platform::MachineArchitecture(), "x86_64");
  // The wall clock in the C library's and in the system's words agree
  // (to the second, taken one after the other).
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const int64_t ms = platform::UnixTimeMsNow();
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  EXPECT_GE(ms / 1000, before);
  EXPECT_LE(ms / 1000, after);
  int32_t offset = 1 << 30;
  ASSERT_TRUE(platform::LocalUtcOffsetAt(before, offset));
  EXPECT_LE(offset < 0 ? -offset : offset, 14 * 3600);
  EXPECT_FALSE(platform::LocalUtcOffsetAt(-20000000000, offset));  // the year 1336
}

// A waitable timer of the waiting thread serves each WaitUntil with a
// deadline. Threads that wait and end must leave neither their timer behind
// nor a handle of someone else closed.
TEST(WindowsEvent, WaitsOnThreadsThatEndKeepEveryHandle) {
  platform::Event ours(true, false);
  platform::Event awaited(false, false);
  DWORD before = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
  constexpr int THREADS = 64;
  for (int i = 0; i < THREADS; ++i) {
    std::thread waiter([&] {
      EXPECT_FALSE(awaited.WaitUntil(std::chrono::steady_clock::now() + std::chrono::microseconds(200)));
      awaited.Set();
      EXPECT_TRUE(awaited.WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    });
    waiter.join();
  }
  DWORD after = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
  // The threads' timers and their own handles are gone (one handle of
  // slack for what the system may keep after 64 threads).
  EXPECT_LE(after, before + 1) << "handles before " << before << ", after " << THREADS << " waiting threads " << after;
  // The handles that were open before are all still ours.
  ours.Set();
  EXPECT_TRUE(ours.WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(1)));
  EXPECT_FALSE(awaited.Wait(0));
}

}  // namespace

