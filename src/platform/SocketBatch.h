// The sends of one loop step handed to the system together. On Linux: one
// io_uring submission (liburing) for all of them where the kernel allows
// it, otherwise one send per socket. Which of the two is chosen once per
// process, the first time a batch is made; the environment variable
// VR_SOCKET_BATCH=single forces one send per socket (so that tests run both
// paths). Every operation has the result SocketSend would give it.
//
// Threads: a SocketBatch belongs to the thread that made it (the ring is
// set up for its maker); SocketBatchChoice may be asked from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Socket.h"

namespace platform {

enum SocketBatchKind : int {
  SOCKET_BATCH_URING = 1,   // one io_uring submission per batch
  SOCKET_BATCH_SINGLE = 2,  // one send per socket
};

struct SocketBatchChoice {
  SocketBatchKind kind = SOCKET_BATCH_SINGLE;
  bool forced = false;  // by the environment variable
  Error error;  // why io_uring could not be set up (ok(): it was, or forced)
};

// The process-wide choice; the first call makes it (probing the kernel).
SocketBatchChoice ChooseSocketBatch();

struct SocketSendOp {
  SocketHandle handle = INVALID_SOCKET_HANDLE;
  const void* data = nullptr;
  size_t n = 0;
  long result = 0;  // bytes taken, or -1 (error then says why)
  Error error;
};

class SocketBatch {
 public:
  // Sets up the ring when the process-wide choice is io_uring; a ring that
  // cannot be had here makes this batch send one by one (Batched() false).
  SocketBatch();
  ~SocketBatch();
  SocketBatch(const SocketBatch&) = delete;
  SocketBatch& operator=(const SocketBatch&) = delete;

  bool Batched() const;

  // Issues the sends in order, at most MAX_OPS at a time, never waiting for
  // a full socket (would-block is a result, as for SocketSend), and fills
  // in every result. A peer that resets cannot end the process.
  void Send(SocketSendOp* ops, size_t count);

  static constexpr size_t MAX_OPS = 128;

  class Ring;

 private:
  std::unique_ptr<Ring> ring_;
};

// System calls the socket layer (this header, Socket.h and LoopWait.h) has
// made on the calling thread: the figure the loop's benchmark reports per
// cycle.
uint64_t SocketSystemCallsOfThisThread();

}  // namespace platform
