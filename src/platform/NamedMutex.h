// A lock shared by every process of the machine by name ("Global\" names
// machine-wide, others per user) that survives a dead holder: the system's
// mutex on Windows; on Linux a kernel lock on a small shared object with the
// lifetime of a Windows named object (see SharedMemory.h and
// posix/NamedMutex.cpp). When a holder ends (or its thread ends) with the
// lock held, the next Lock gets it and is told so.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/SharedMemory.h"

namespace platform {

class NamedMutex {
 public:
  enum class LockResult {
    Acquired,
    // Acquired from a holder that ended while holding it: what it guarded
    // may be half written.
    AcquiredOwnerDied,
    Failed,
    // Still held by another when the time was up.
    TimedOut,
  };
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  NamedMutex();
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Opens the lock, or creates it unlocked (created() says which); false
  // on failure, described in *error.
  bool Open(const std::wstring& name, ObjectAccess access, Error* error = nullptr);
  void Close();
  bool IsOpen() const;
  bool created() const;

  // Waits up to timeoutMs (kInfinite: no limit; never for a lock another
  // user can hold, see OBJECT_WAIT_LIMIT_MS) for the lock to be had from
  // other processes; on Linux the turns of other threads of this process
  // come first and are waited for without the limit (each holds it for one
  // bounded operation). Not recursive: the thread that
  // holds the lock must not lock it again (that answers Failed). Failed too,
  // with an Invalid error, when another process has cut its object short.
  // Any thread.
  LockResult Lock(uint32_t timeoutMs, Error* error = nullptr);
  // Only the thread that holds the lock.
  void Unlock();

 private:
  struct Impl;  // the open object, defined by each OS
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
