// The buffered file stream on Windows: the file is opened with CreateFileW
// (UTF-16 path, handle not inherited) and handed to the C library's stream
// through a descriptor of its own. Failures carry the system's codes, as
// every Error on Windows does.
#include "platform/FileStream.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

#include "platform/OsTypes.h"
#include "platform/Text.h"

namespace platform {

namespace {
FILE* AsFile(void* f) { return static_cast<FILE*>(f); }

// The system's code of the stream call that just failed: the C library
// calls the system, which leaves its own code behind; `fallback` when it
// left none.
Error StreamError(DWORD fallback) {
  const DWORD code = GetLastError();
  return SystemError(static_cast<int>(code != ERROR_SUCCESS ? code : fallback));
}

struct Mode {
  const char* name;
  DWORD access;
  DWORD disposition;
  int descriptorFlags;
};
// "ab" is opened with FILE_APPEND_DATA alone: the system puts every write
// at the end, as O_APPEND does.
constexpr Mode MODES[] = {
    {"rb", GENERIC_READ, OPEN_EXISTING, _O_RDONLY | _O_BINARY},
    {"wb", GENERIC_WRITE, CREATE_ALWAYS, _O_WRONLY | _O_BINARY},
    {"ab", FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, _O_WRONLY | _O_APPEND | _O_BINARY},
};
}  // namespace

bool FileStream::Open(const std::string& path, const char* mode, Error* error) {
  Drop();
  const Mode* chosen = nullptr;
  for (const Mode& m : MODES) {
    if (mode != nullptr && strcmp(mode, m.name) == 0) chosen = &m;
  }
  if (chosen == nullptr) return Fail(error, SystemError(ERROR_INVALID_PARAMETER), false);
  const HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), chosen->access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               chosen->disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(error, SystemErrorNow(), false);
  // Only files on a disk are streamed: a pipe or a device could block or
  // never end. (A folder does not open at all without backup semantics.)
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return Fail(error, SystemError(ERROR_INVALID_FUNCTION), false);
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), chosen->descriptorFlags);
  if (fd < 0) {
    CloseHandle(h);
    return Fail(error, SystemError(ERROR_TOO_MANY_OPEN_FILES), false);
  }
  FILE* f = _fdopen(fd, mode);
  if (f == nullptr) {
    _close(fd);  // closes the handle with it
    return Fail(error, SystemError(ERROR_NOT_ENOUGH_MEMORY), false);
  }
  file_ = f;
  return true;
}

int64_t FileStream::Size(Error* error) {
  if (file_ == nullptr) return Fail(error, SystemError(ERROR_INVALID_HANDLE), int64_t{-1});
  FILE* f = AsFile(file_);
  SetLastError(ERROR_SUCCESS);
  if (_fseeki64(f, 0, SEEK_END) != 0) return Fail(error, StreamError(ERROR_SEEK), int64_t{-1});
  const int64_t size = _ftelli64(f);
  if (size < 0 || _fseeki64(f, 0, SEEK_SET) != 0) return Fail(error, StreamError(ERROR_SEEK), int64_t{-1});
  return size;
}

bool FileStream::Seek(int64_t offset, Error* error) {
  if (file_ == nullptr) return Fail(error, SystemError(ERROR_INVALID_HANDLE), false);
  SetLastError(ERROR_SUCCESS);
  if (_fseeki64(AsFile(file_), offset, SEEK_SET) != 0) return Fail(error, StreamError(ERROR_NEGATIVE_SEEK), false);
  return true;
}

int64_t FileStream::Read(void* buffer, size_t length, Error* error) {
  if (file_ == nullptr) return Fail(error, SystemError(ERROR_INVALID_HANDLE), int64_t{-1});
  FILE* f = AsFile(file_);
  SetLastError(ERROR_SUCCESS);
  const size_t got = fread(buffer, 1, length, f);
  if (got < length && ferror(f)) {
    const Error e = StreamError(ERROR_READ_FAULT);
    clearerr(f);
    return Fail(error, e, int64_t{-1});
  }
  return static_cast<int64_t>(got);
}

bool FileStream::Write(const void* data, size_t length, Error* error) {
  if (file_ == nullptr) return Fail(error, SystemError(ERROR_INVALID_HANDLE), false);
  SetLastError(ERROR_SUCCESS);
  if (length > 0 && fwrite(data, 1, length, AsFile(file_)) != length) {
    return Fail(error, StreamError(ERROR_WRITE_FAULT), false);
  }
  return true;
}

bool FileStream::Close(Error* error) {
  if (file_ == nullptr) return true;
  FILE* f = AsFile(file_);
  file_ = nullptr;
  SetLastError(ERROR_SUCCESS);
  if (fclose(f) != 0) return Fail(error, StreamError(ERROR_WRITE_FAULT), false);
  return true;
}

}  // namespace platform
