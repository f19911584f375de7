// Windows: no io_uring; every batch sends one by one, each operation with
// the result SocketSend gives it.
#include "platform/SocketBatch.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/win32/SocketCalls.h"

namespace platform {
namespace {

thread_local uint64_t tSocketCalls = 0;

constexpr const char* BATCH_ENV = "VR_SOCKET_BATCH";

SocketBatchChoice Probe() {
  SocketBatchChoice choice;
  choice.kind = SOCKET_BATCH_SINGLE;
  const char* env = std::getenv(BATCH_ENV);
  if (env != nullptr && std::strcmp(env, "single") == 0) {
    choice.forced = true;
    return choice;
  }
  // The system has no batched submission of sends: say so, as Linux says
  // why its ring could not be set up.
  choice.error = ErrorOf(ErrorKind::Unsupported);
  return choice;
}

}  // namespace

void CountSocketCall() { ++tSocketCalls; }

uint64_t SocketSystemCallsOfThisThread() { return tSocketCalls; }

SocketBatchChoice ChooseSocketBatch() {
  static std::once_flag once;
  static SocketBatchChoice choice;
  std::call_once(once, [] { choice = Probe(); });
  return choice;
}

// Empty: no batch has a ring on Windows (ring_ stays null).
class SocketBatch::Ring {};

SocketBatch::SocketBatch() = default;

SocketBatch::~SocketBatch() = default;

bool SocketBatch::Batched() const { return false; }

void SocketBatch::Send(SocketSendOp* ops, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    ops[i].error = Error();
    ops[i].result = SocketSend(ops[i].handle, ops[i].data, ops[i].n, &ops[i].error);
  }
}

}  // namespace platform
