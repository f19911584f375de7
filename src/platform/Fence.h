// The processor-fault fence of a worker thread. On Linux a fault is a
// synchronous signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL) raised by the kernel;
// a handler on an alternate stack hands it to the caller's callback while
// the faulting state is intact, then jumps back to the fence, abandoning the
// frames in between. A fault on a thread that is not inside RunFenced keeps
// the action that was there before (the default: the process ends).
#pragma once
#include <cstdint>

namespace platform {

// What a fence knows about a failure, as a crash dump needs it. Only valid
// during the callback it is given to.
struct FaultReport {
  uint32_t exceptionCode = 0;    // signal number (SIGABRT for a software failure)
  uint32_t exceptionFlags = 0;   // si_code of the signal; 0 for a software failure
  uint64_t address = 0;          // faulting address (si_addr), or the program counter
  uint32_t threadId = 0;         // kernel id of the failing thread
  const void* machineContext = nullptr;  // the interrupted state (a ucontext_t)
};

// Runs inside the signal handler, on the failing thread's alternate stack,
// before anything is unwound. It may use async-signal-safe calls freely;
// anything else may block if the fault struck while that facility's lock
// was held.
using FaultCallback = void (*)(const FaultReport& fault, void* arg);

// Runs fn(arg) on the calling thread with processor faults fenced. True when
// fn returned; false when a fault ended it, after onFault(report, faultArg)
// ran in the handler. fn must not let a C++ exception escape (catch inside
// it). The alternate stack is set up for the call and the thread's earlier
// one restored afterwards. Any thread; fences on different threads are
// independent.
bool RunFenced(void (*fn)(void*), void* arg, FaultCallback onFault, void* faultArg);

// Calls onFault(report, arg) on the calling thread with its current state as
// the failure (code SIGABRT, frame 0 = this function), for failures found by
// software, such as a C++ exception caught at a fence. The stack above this
// function stays intact during the callback.
void ReportSoftwareFailure(FaultCallback onFault, void* arg);

// Kernel thread id of the caller, without touching thread-local storage that
// may need initialising: usable inside a signal handler.
uint32_t RawThreadId();

}  // namespace platform
