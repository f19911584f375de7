// The append-only file on Windows: the file is opened with FILE_APPEND_DATA
// and no FILE_WRITE_DATA, for overlapped writes, and every write names the
// end of the file as its offset (both halves 0xFFFFFFFF). The system then
// places each write at the end at the moment it happens, whoever else
// appends, as O_APPEND does on Linux: no size is read before a write.
#include "platform/AppendFile.h"

#include <atomic>

#include "platform/Text.h"

namespace platform {
namespace {
std::atomic<size_t> gWriteChunkLimit{0};

// The largest write handed to the system at once (WriteFile counts in a
// DWORD).
constexpr size_t MAX_WRITE = 0x40000000;
}  // namespace

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::string& path, Error* error) {
  if (!Close(error)) return false;
  // Shared for reading, writing and deleting: readers, other appenders and the
  // log retention are not kept out. No security attributes: the handle is
  // not inherited, and the file gets its folder's access (a log folder
  // readable by all).
  const HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ | FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(error, SystemErrorNow(), false);
  handle_ = h;
  return true;
}

bool AppendFile::OpenInFolder(const std::string& folder, const std::string& name, Error* error) {
  if (!Close(error)) return false;
  // The file itself, never what a reparse point under its name leads to.
  const HANDLE h = CreateFileW(Utf8ToWide(folder + "\\" + name).c_str(), GENERIC_READ | FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(error, SystemErrorNow(), false);
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    CloseHandle(h);
    return Fail(error, ErrorOf(ErrorKind::Unsafe), false);
  }
  handle_ = h;
  return true;
}

bool AppendFile::Create(const std::string& path, bool replace, Error* error) {
  if (!Close(error)) return false;
  // The name itself, never what a reparse point under it leads to; an
  // existing reparse point is refused below before anything is written.
  const HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ | FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, replace ? CREATE_ALWAYS : CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(error, SystemErrorNow(), false);
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    CloseHandle(h);
    return Fail(error, ErrorOf(ErrorKind::Unsafe), false);
  }
  handle_ = h;
  return true;
}

bool AppendFile::Append(const void* data, size_t length, Error* error) {
  if (handle_ == INVALID_FILE_HANDLE) return Fail(error, SystemError(ERROR_INVALID_HANDLE), false);
  const char* p = static_cast<const char*>(data);
  const size_t limit = gWriteChunkLimit.load(std::memory_order_relaxed);
  while (length > 0) {
    size_t chunk = (limit != 0 && length > limit) ? limit : length;
    if (chunk > MAX_WRITE) chunk = MAX_WRITE;
    OVERLAPPED atEnd{};
    atEnd.Offset = 0xFFFFFFFF;
    atEnd.OffsetHigh = 0xFFFFFFFF;
    // No event of its own: with one write at a time on the handle (one
    // thread at a time), the handle itself is signalled when it completes.
    DWORD written = 0;
    if (!WriteFile(handle_, p, static_cast<DWORD>(chunk), nullptr, &atEnd) && GetLastError() != ERROR_IO_PENDING) {
      return Fail(error, SystemErrorNow(), false);
    }
    if (!GetOverlappedResult(handle_, &atEnd, &written, TRUE)) return Fail(error, SystemErrorNow(), false);
    // A file never takes nothing without an error; treat it as one rather
    // than spin.
    if (written == 0) return Fail(error, SystemError(ERROR_WRITE_FAULT), false);
    p += written;
    length -= written;
  }
  return true;
}

bool AppendFile::Close(Error* error) {
  if (handle_ == INVALID_FILE_HANDLE) return true;
  const HANDLE h = handle_;
  handle_ = INVALID_FILE_HANDLE;
  if (!CloseHandle(h)) return Fail(error, SystemErrorNow(), false);
  return true;
}

void AppendFile::SetWriteChunkLimitForTest(size_t bytes) { gWriteChunkLimit.store(bytes, std::memory_order_relaxed); }

}  // namespace platform
