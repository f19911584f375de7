// What the socket files of every OS share: the count of the socket layer's
// system calls per thread (see SocketSystemCallsOfThisThread), the OS's own
// probe behind the process-wide ChooseSocketBatch, and sending a batch one
// socket at a time. Internal to the platform layer.
//
// Threads: any thread; the count is the calling thread's own.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/SocketBatch.h"

namespace platform {

// One more system call made by the socket layer on this thread.
void CountSocketCall();

// The OS's answer to which way batches send, asked once per process by
// ChooseSocketBatch unless the environment forces one send per socket.
SocketBatchChoice ProbeSocketBatch();

// Sends each operation with SocketSend, in order, and fills in its result:
// the batch's way where the system has no batched submission.
void SendOneByOne(SocketSendOp* ops, size_t count);

}  // namespace platform
