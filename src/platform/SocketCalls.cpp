/*
 * Counts the socket layer's system calls per thread, settles once per process how batches send,
 * and holds the plain loop that sends them singly.
 */
#include "platform/SocketCalls.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

thread_local uint64_t tSocketCalls = 0;

constexpr const char* BATCH_ENV = "VR_SOCKET_BATCH";

}  // namespace

void CountSocketCall() { ++tSocketCalls; }

uint64_t SocketSystemCallsOfThisThread() { return tSocketCalls; }

SocketBatchChoice ChooseSocketBatch() {
  static std::once_flag once;
  static SocketBatchChoice choice;
  // Threads that arrive during the first call wait here, so none copies a half-written choice.
  std::call_once(once, [] {
    const char* env = std::getenv(BATCH_ENV);
    if (env != nullptr && std::strcmp(env, "single") == 0) {
      choice.kind = SOCKET_BATCH_SINGLE;
      choice.forced = true;
      return;
    }
    choice = ProbeSocketBatch();
  });
  return choice;
}

void SendOneByOne(SocketSendOp* ops, size_t count) {
  // A failed send is recorded in its own entry; the rest still go out.
  for (size_t i = 0; i < count; ++i) {
    ops[i].error = Error();
    ops[i].result = SocketSend(ops[i].handle, ops[i].data, ops[i].n, &ops[i].error);
  }
}

}  // namespace platform
