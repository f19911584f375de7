// The one way the platform layer says why something failed: the system's own
// code (kept for the log lines and debug reports that print it) and a
// portable kind that callers decide on, so that no code above the platform
// layer compares system codes. Each OS makes its errors in one place (its
// Error.cpp), which alone knows the system's codes.
//
// An operation that answers a result of its own (a handle, a count, a bool)
// describes its failure in an `Error* error` argument (may be null); one that
// answers nothing else answers an Error, ok() on success.
//
// Threads: an Error is a value; the functions below may be called from any
// thread. SystemErrorNow reads the calling thread's own system error state.
#pragma once
#include <string>

namespace platform {

enum class ErrorKind {
  None,           // no failure
  NotFound,       // no such file, folder, object or receiver
  AlreadyExists,  // the name is taken
  AccessDenied,   // this user may not
  Unsafe,         // a link, or an object of another user, where one of ours must be
  NotAFolder,     // a folder was expected
  InUse,          // the address or name is in use by someone else
  Refused,        // nobody receives at the other end
  TooLarge,       // a message or value larger than the other end takes
  WouldBlock,     // the operation would have to wait
  Interrupted,    // interrupted before anything was done
  NoSpace,        // the disk or quota is full
  NoMemory,       // the system is out of memory or buffers
  Invalid,        // an argument, or an object of the wrong size or shape
  NotOpen,        // the file, object or handle is not open
  Unsupported,    // the system cannot do this here
  Other,          // any other failure of the system
};

class Error {
 public:
  Error() = default;  // no failure
  Error(ErrorKind kind, int code) : kind_(kind), code_(code) {}

  bool ok() const { return kind_ == ErrorKind::None; }
  ErrorKind kind() const { return kind_; }
  // The system's code (0 when none).
  int code() const { return code_; }
  // The system's message text for the code.
  std::string Text() const;

  bool operator==(const Error& other) const { return kind_ == other.kind_ && code_ == other.code_; }

 private:
  ErrorKind kind_ = ErrorKind::None;
  int code_ = 0;
};

// The Error of a system code.
Error SystemError(int code);
// The Error of the calling thread's last failed system call; read it right
// after the failure, before any other library call can change it.
Error SystemErrorNow();
// An Error of `kind` with the system code this OS uses for it, for failures
// the platform layer finds itself (an object of the wrong size, a link).
Error ErrorOf(ErrorKind kind);

// Stores `e` in *out when out is given; answers `result`, so that a failing
// path reads `return Fail(error, SystemErrorNow(), false);`.
template <typename T>
T Fail(Error* out, const Error& e, T result) {
  if (out != nullptr) *out = e;
  return result;
}

}  // namespace platform
