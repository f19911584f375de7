// Windows: no io_uring; every batch sends one by one, each operation with
// the result SocketSend gives it.
#include "platform/SocketBatch.h"

#include "platform/SocketCalls.h"

namespace platform {

SocketBatchChoice ProbeSocketBatch() {
  SocketBatchChoice choice;
  choice.kind = SOCKET_BATCH_SINGLE;
  // The system has no batched submission of sends: say so, as Linux says
  // why its ring could not be set up.
  choice.error = ErrorOf(ErrorKind::Unsupported);
  return choice;
}

// Empty: no batch has a ring on Windows (ring_ stays null).
class SocketBatch::Ring {};

SocketBatch::SocketBatch() = default;

SocketBatch::~SocketBatch() = default;

bool SocketBatch::Batched() const { return false; }

void SocketBatch::Send(SocketSendOp* ops, size_t count) { SendOneByOne(ops, count); }

}  // namespace platform
