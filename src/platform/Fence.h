// The processor-fault fence of a worker thread. A fault the processor
// raises for an instruction of the fenced code (an invalid memory access, a
// division by zero, an illegal instruction, a stack overflow) is handed to
// the caller's callback on the failing thread while the faulting state is
// intact; then control returns to the fence, abandoning the frames in
// between. A fault on a thread that is not inside RunFenced keeps what the
// system would do without the fence (the default: the process ends).
//
// Threads: any thread may run fenced code; fences on different threads are
// independent. The callback runs on the failing thread.
#pragma once
#include <cstdint>

namespace platform {

// What a fence knows about a failure, as a crash dump needs it. Only valid
// during the callback it is given to. The codes are the system's own (what
// each means on an OS is said beside that OS's fence); a dump records them
// as they are, so that a debugger names the failure as the system does.
struct FaultReport {
  uint32_t exceptionCode = 0;   // the system's code for the failure (the same code for every software failure)
  uint32_t exceptionFlags = 0;  // the system's detail of that code; 0 for a software failure
  uint64_t address = 0;         // the address the failing access touched, or the program counter
  uint32_t threadId = 0;        // the system's id of the failing thread
  // The interrupted processor state, in the platform's own form: opaque
  // here, read only by the platform's crash dump writer.
  const void* machineContext = nullptr;
};

// Runs on the failing thread in the fault's own context, before anything
// is unwound (for a processor fault, on a stack of its own). It may use
// only what is documented as usable inside a fault handler (such as
// platform/SafeIo.h and platform/CrashDump.h); anything else may block if
// the fault struck while that facility's lock was held.
using FaultCallback = void (*)(const FaultReport& fault, void* arg);

// Runs fn(arg) on the calling thread with processor faults fenced. True when
// fn returned; false when a fault ended it, after onFault(report, faultArg)
// ran. fn must not let a C++ exception escape (catch inside it). Whatever
// the fence sets up for the call is undone afterwards. Any thread.
bool RunFenced(void (*fn)(void*), void* arg, FaultCallback onFault, void* faultArg);

// Calls onFault(report, arg) on the calling thread with its current state as
// the failure (the system's code for an abort, frame 0 = this function), for
// failures found by software, such as a C++ exception caught at a fence. The
// stack above this function stays intact during the callback.
void ReportSoftwareFailure(FaultCallback onFault, void* arg);

// The system's id of the calling thread, without touching thread-local storage that
// may need initialising: usable inside a fault callback.
uint32_t RawThreadId();

}  // namespace platform
