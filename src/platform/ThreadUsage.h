// Processor time of another thread of this process, read from outside, so
// that a busy thread (the server loop) is measured without doing anything
// for it.
#pragma once
#include <cstdint>

namespace platform {

// Processor time the thread with kernel id `threadId` (CurrentThreadId of
// that thread) of this process has used, in nanoseconds, into `ns`. False
// when it cannot be read (no such thread of this process, it has ended).
// One system call. Any thread.
bool ThreadCpuNanoseconds(uint32_t threadId, uint64_t& ns);

}  // namespace platform
