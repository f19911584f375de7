// The words of a named semaphore or event on Linux (posix/NamedSemaphore.cpp,
// posix/NamedEvent.cpp): 32-bit words at the start of a small object file
// that every process reads and changes only through the descriptor, under a
// lock on the byte after them, and waits for with a futex on the mapping.
// Nothing here touches the mapped bytes, so an object another user cuts
// short makes an operation fail instead of ending the process with SIGBUS.
// Internal to the POSIX platform layer.
#pragma once
#include <errno.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/SharedMemory.h"
#include "platform/posix/Futex.h"
#include "platform/posix/ObjectLock.h"

namespace platform::posix {

class NamedWords {
 public:
  explicit NamedWords(SharedMemory& memory) : memory_(memory) {}

  // Holds this object's words for one read-modify-write: this process's
  // threads through the mutex, other opens through the lock on byte
  // `lockByte`, taken within OBJECT_WAIT_LIMIT_MS. False when it stayed
  // held (errno-style code in `error`: EBUSY) or the object is not open.
  bool Hold(uint64_t lockByte, int& error) {
    if (!memory_.IsOpen()) {
      error = EBADF;
      return false;
    }
    threads_.lock();
    error = LockByte(memory_.handle(), lockByte, RangeLock::Exclusive, MonotonicMs() + OBJECT_WAIT_LIMIT_MS);
    if (error == 0) return true;
    if (error == EAGAIN) error = EBUSY;
    threads_.unlock();
    return false;
  }
  void Let(uint64_t lockByte) {
    UnlockByte(memory_.handle(), lockByte);
    threads_.unlock();
  }

  bool Get(size_t index, uint32_t& value) const { return memory_.Read(index * 4, &value, sizeof(value)); }
  bool Put(size_t index, uint32_t value) { return memory_.Write(index * 4, &value, sizeof(value)); }
  // The word's address in the mapping, for futex waits and wakes only.
  const void* Address(size_t index) const { return static_cast<const uint8_t*>(memory_.data()) + index * 4; }

 private:
  SharedMemory& memory_;
  std::mutex threads_;
};

}  // namespace platform::posix
