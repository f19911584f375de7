/*
 * Translates between errno codes and the program's own error kinds. Several codes can share a
 * kind, and ErrorOf picks one code to stand for each, so a kind survives the trip to a code and
 * back but a code may not: EPERM becomes AccessDenied, for which ErrorOf gives EACCES.
 */
#include "platform/Error.h"

#include <errno.h>
#include <string.h>

namespace platform {
namespace {

ErrorKind KindOf(int code) {
  switch (code) {
    case 0: return ErrorKind::None;
    case ENOENT: return ErrorKind::NotFound;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EACCES:
    case EPERM: return ErrorKind::AccessDenied;
    case ELOOP: return ErrorKind::Unsafe;  // a link where none may be
    case ENOTDIR: return ErrorKind::NotAFolder;
    case EADDRINUSE:
    case EBUSY: return ErrorKind::InUse;
    case ECONNREFUSED: return ErrorKind::Refused;
    case EMSGSIZE:
    case ENAMETOOLONG:
    case EFBIG:
    case EOVERFLOW: return ErrorKind::TooLarge;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both names have the same value, as on Linux, a second label would be a duplicate case
    // and not compile.
    case EWOULDBLOCK:
#endif
    case EINPROGRESS: return ErrorKind::WouldBlock;
    case EINTR: return ErrorKind::Interrupted;
    case ENOSPC:
    case EDQUOT: return ErrorKind::NoSpace;
    case ENOMEM:
    case ENOBUFS: return ErrorKind::NoMemory;
    case EINVAL: return ErrorKind::Invalid;
    case EBADF: return ErrorKind::NotOpen;
    case ENOSYS:
    case EOPNOTSUPP: return ErrorKind::Unsupported;
    default: return ErrorKind::Other;
  }
}

}  // namespace

std::string Error::Text() const {
  char buf[256];
  // GNU strerror_r answers a pointer that may or may not be buf.
  const char* text = strerror_r(code_, buf, sizeof(buf));
  // Copied into a string before buf goes out of scope.
  return text != nullptr ? std::string(text) : std::string();
}

Error SystemError(int code) { return Error(KindOf(code), code); }

// Must come straight after the failed call, since any library call in between may overwrite errno.
Error SystemErrorNow() { return SystemError(errno); }

Error ErrorOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::None: return Error();
    case ErrorKind::NotFound: return SystemError(ENOENT);
    case ErrorKind::AlreadyExists: return SystemError(EEXIST);
    case ErrorKind::AccessDenied: return SystemError(EACCES);
    case ErrorKind::Unsafe: return SystemError(ELOOP);
    case ErrorKind::NotAFolder: return SystemError(ENOTDIR);
    case ErrorKind::InUse: return SystemError(EADDRINUSE);
    case ErrorKind::Refused: return SystemError(ECONNREFUSED);
    case ErrorKind::TooLarge: return SystemError(EFBIG);
    case ErrorKind::WouldBlock: return SystemError(EAGAIN);
    case ErrorKind::Interrupted: return SystemError(EINTR);
    case ErrorKind::NoSpace: return SystemError(ENOSPC);
    case ErrorKind::NoMemory: return SystemError(ENOMEM);
    case ErrorKind::Invalid: return SystemError(EINVAL);
    case ErrorKind::NotOpen: return SystemError(EBADF);
    case ErrorKind::Unsupported: return SystemError(ENOSYS);
    case ErrorKind::Other: break;
  }
  // Reached for Other and for a value outside the enumeration. EIO gives Text something to
  // describe, and KindOf maps it to Other as well.
  return Error(ErrorKind::Other, EIO);
}

}  // namespace platform
