// Counting semaphores that every process of the machine can open by name
// ("Global\" names machine-wide, others per user), with the lifetime of a
// Windows named object (see SharedMemory.h): the system's semaphore on
// Windows, a futex word in a small shared object on Linux. Every wait on
// another process's hold of its words is limited (OBJECT_WAIT_LIMIT_MS).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/SharedMemory.h"

namespace platform {

class NamedSemaphore {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  NamedSemaphore();
  ~NamedSemaphore();
  NamedSemaphore(const NamedSemaphore&) = delete;
  NamedSemaphore& operator=(const NamedSemaphore&) = delete;

  // Opens the semaphore, or creates it with `initial` of at most `maximum`
  // (maximum >= 1, initial <= maximum). An existing semaphore keeps its
  // counts; created() is then false. False on failure, described in *error
  // (Invalid for counts that do not fit).
  bool Open(const std::wstring& name, ObjectAccess access, uint32_t initial, uint32_t maximum,
            Error* error = nullptr);
  // Opens the semaphore only while some other process holds it open: never
  // creates it nor keeps counts for nobody (signalling another user must
  // not make objects for it). NotFound when there is none. Otherwise as
  // Open.
  bool OpenExisting(const std::wstring& name, Error* error = nullptr);
  void Close();
  bool IsOpen() const;
  bool created() const;

  // Takes one count, waiting up to timeoutMs (kInfinite: no limit). False
  // on time-out, when not open, or when another process has cut its object
  // short (see SharedMemory::Intact). Any thread.
  bool Wait(uint32_t timeoutMs);
  // Adds `count`. False, with the count unchanged, when that would pass the
  // maximum (a TooLarge error), when not open, or when its
  // object was cut short (an Invalid error). Any thread.
  bool Release(uint32_t count = 1, Error* error = nullptr);
  // The current count (for tests and diagnostics); 0 when not open or cut
  // short.
  uint32_t Count() const;

 private:
  struct Impl;  // the open object, defined by each OS
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
