// Windows' errors: the codes of GetLastError, and WinSock's WSAE* codes,
// which WSAGetLastError answers from the same per-thread slot, so one table
// serves both.
#include "platform/Error.h"

#include <iterator>
#include <string>

#include "platform/OsTypes.h"
#include "platform/Text.h"

namespace platform {
namespace {

// Codes of newer Windows that mingw-w64's headers here do not name.
constexpr int STOPPED_ON_SYMLINK = 681;   // ERROR_STOPPED_ON_SYMLINK
constexpr int DISK_QUOTA_EXCEEDED = 1295;  // ERROR_DISK_QUOTA_EXCEEDED

// Sorts a system code into the portable kind that callers can branch on. File and socket codes for
// the same condition share a case: ERROR_ACCESS_DENIED (5) and WSAEACCES (10013) both give
// AccessDenied. A code may stand under one kind only, since a repeated case label does not
// compile.
ErrorKind KindOf(int code) {
  switch (code) {
    case 0: return ErrorKind::None;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_MOD_NOT_FOUND:
    case ERROR_PROC_NOT_FOUND:
    case ERROR_BAD_NETPATH: return ErrorKind::NotFound;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return ErrorKind::AlreadyExists;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case WSAEACCES: return ErrorKind::AccessDenied;
    // A reparse point (a link) where none may be followed.
    case ERROR_CANT_RESOLVE_FILENAME:
    case STOPPED_ON_SYMLINK: return ErrorKind::Unsafe;
    case ERROR_DIRECTORY: return ErrorKind::NotAFolder;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
    case ERROR_PIPE_BUSY:
    case WSAEADDRINUSE: return ErrorKind::InUse;
    case ERROR_CONNECTION_REFUSED:
    case WSAECONNREFUSED: return ErrorKind::Refused;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
    case ERROR_INSUFFICIENT_BUFFER:
    case ERROR_FILE_TOO_LARGE:
    case ERROR_ARITHMETIC_OVERFLOW:
    case WSAEMSGSIZE: return ErrorKind::TooLarge;
    // An overlapped call that has merely been started reports ERROR_IO_PENDING, so it counts as
    // not finished yet, like a socket that would block.
    case ERROR_IO_PENDING:
    case WSAEWOULDBLOCK:
    case WSAEINPROGRESS: return ErrorKind::WouldBlock;
    case ERROR_OPERATION_ABORTED:
    case WSAEINTR: return ErrorKind::Interrupted;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case DISK_QUOTA_EXCEEDED: return ErrorKind::NoSpace;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
    case WSAENOBUFS: return ErrorKind::NoMemory;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_DATA:
    case ERROR_BAD_LENGTH:
    case ERROR_INVALID_NAME:
    case WSAEINVAL: return ErrorKind::Invalid;
    case ERROR_INVALID_HANDLE:
    case WSAEBADF:
    case WSAENOTSOCK:
    case WSANOTINITIALISED: return ErrorKind::NotOpen;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case WSAEOPNOTSUPP:
    case WSAEAFNOSUPPORT: return ErrorKind::Unsupported;
    // An unlisted code loses only its kind: SystemError still stores the number, so Text can
    // describe it.
    default: return ErrorKind::Other;
  }
}

}  // namespace

std::string Error::Text() const {
  wchar_t buf[512];
  // Some messages hold placeholders such as %1. No arguments are passed for them, so the flag
  // keeps them as plain text instead of having them looked up. The result is the length without
  // the terminating null, or 0 on failure, for instance when the code has no message or the text
  // does not fit buf.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 static_cast<DWORD>(code_), 0, buf, static_cast<DWORD>(std::size(buf)), nullptr);
  std::wstring_view text(buf, n);
  // The system's messages end in CR LF, which a log line must not carry.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  // Reached with nothing left when the lookup failed. The code is printed unsigned, as Windows
  // defines it: -1 gives "error 4294967295".
  if (text.empty()) return "error " + std::to_string(static_cast<unsigned long>(code_));
  return WideToUtf8(text);
}

Error SystemError(int code) { return Error(KindOf(code), code); }

// Call it straight after the failing function, on the same thread: another system call in between,
// even a cleanup one, may overwrite the code.
Error SystemErrorNow() { return SystemError(static_cast<int>(GetLastError())); }

// Goes the other way from KindOf, for failures that this program finds itself. Each code picked
// here must map back to the kind asked for: NotOpen gives ERROR_INVALID_HANDLE, which KindOf turns
// into NotOpen again. Change the two switches together.
Error ErrorOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::None: return Error();
    case ErrorKind::NotFound: return SystemError(ERROR_FILE_NOT_FOUND);
    case ErrorKind::AlreadyExists: return SystemError(ERROR_ALREADY_EXISTS);
    case ErrorKind::AccessDenied: return SystemError(ERROR_ACCESS_DENIED);
    case ErrorKind::Unsafe: return SystemError(ERROR_CANT_RESOLVE_FILENAME);
    case ErrorKind::NotAFolder: return SystemError(ERROR_DIRECTORY);
    case ErrorKind::InUse: return SystemError(WSAEADDRINUSE);
    case ErrorKind::Refused: return SystemError(WSAECONNREFUSED);
    case ErrorKind::TooLarge: return SystemError(ERROR_FILE_TOO_LARGE);
    case ErrorKind::WouldBlock: return SystemError(WSAEWOULDBLOCK);
    case ErrorKind::Interrupted: return SystemError(WSAEINTR);
    case ErrorKind::NoSpace: return SystemError(ERROR_DISK_FULL);
    case ErrorKind::NoMemory: return SystemError(ERROR_NOT_ENOUGH_MEMORY);
    case ErrorKind::Invalid: return SystemError(ERROR_INVALID_PARAMETER);
    case ErrorKind::NotOpen: return SystemError(ERROR_INVALID_HANDLE);
    case ErrorKind::Unsupported: return SystemError(ERROR_NOT_SUPPORTED);
    case ErrorKind::Other: break;
  }
  // Built directly, with the kind stated rather than looked up; a value outside the enumeration
  // ends here too.
  return Error(ErrorKind::Other, ERROR_GEN_FAILURE);
}

}  // namespace platform
