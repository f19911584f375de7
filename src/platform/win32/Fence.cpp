// platform/Fence.h on Windows. A processor fault is a structured exception.
// mingw-w64's g++ has no __try/__except, so one vectored exception handler,
// installed on first use, sees every exception of the process first; it acts
// only for a thread whose fence is armed (a marker in a TLS slot) and only
// for the exceptions the processor raises. Everything else (C++ exceptions,
// which g++ raises as structured exceptions too, debugger notifications, a
// fault on an unfenced thread) goes on to the handlers after it, as without
// the fence.
//
// A vectored handler, not a frame-based one or the last-chance filter: g++
// cannot install a frame-based handler of its own (no __try), and the
// last-chance filter (SetUnhandledExceptionFilter) is one per process and is
// skipped while a debugger is attached. The price of coming first: a fault
// that code inside the fenced call would have caught itself with
// __try/__except (a library probing a pointer) ends the fenced call too.
//
// The handler hands the fault to the callback on the failing thread while
// the system's exception record and context are intact, then resumes the
// thread through the system (EXCEPTION_CONTINUE_EXECUTION) at a landing
// function that jumps back to the fence: the dispatcher's frames are left as
// the system expects, and only the fenced frames are abandoned.
//
// What a FaultReport holds here: exceptionCode is the exception code
// (0xC0000005 for an access violation, 0xC0000094 for an integer division
// by zero, 0xC000001D for an illegal instruction, 0xC00000FD for a stack
// overflow; STATUS_FATAL_APP_EXIT, 0x40000015, the code abort() reports, for
// a software failure), exceptionFlags the record's flags (0 for a software
// failure), address the address an access violation touched or else the
// program counter, threadId GetCurrentThreadId, and machineContext the
// EXCEPTION_POINTERS of the failure (made up from RtlCaptureContext for a
// software failure), which platform/win32/CrashDump.cpp hands to dbghelp.
#include "platform/Fence.h"

#include <malloc.h>  // _resetstkoflw

#include <mutex>

#include "platform/OsTypes.h"

namespace platform {
namespace {

// The code abort() reports; mingw-w64's headers here do not name it.
constexpr DWORD kFatalAppExit = 0x40000015;  // STATUS_FATAL_APP_EXIT

// Room the system keeps for the handler after a stack overflow: the dump
// writer runs on the failing thread's own stack. The one thing a fence
// leaves behind: Windows can raise a thread's guarantee but not lower it
// again, so a thread that once ran fenced keeps these 64 KiB reserved at
// its stack's end. Threads that never fence keep the system's default.
constexpr ULONG kStackGuarantee = 64 * 1024;

enum FenceState : LONG {
  FENCE_IDLE = 0,
  FENCE_ARMED = 1,      // the body runs
  FENCE_REPORTING = 2,  // the handler is writing the dump
};

struct Fence {
  void* resume[5];  // __builtin_setjmp's buffer
  volatile LONG state = FENCE_IDLE;
  volatile bool stackOverflow = false;
  FaultCallback onFault = nullptr;
  void* faultArg = nullptr;
};

// The calling thread's armed fence. A TLS slot, not thread_local: mingw's
// thread_local may allocate on first touch, and the handler reads it after
// a fault that may have broken the heap; TlsGetValue does not allocate.
DWORD gFenceSlot = TLS_OUT_OF_INDEXES;
std::once_flag gInstallOnce;

// The exceptions the processor raises for an instruction. Breakpoints and
// single steps belong to a debugger; guard-page hits to whoever set them.
bool IsProcessorFault(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_STACK_OVERFLOW: return true;
    default: return false;
  }
}

Fence* CurrentFence() {
  if (gFenceSlot == TLS_OUT_OF_INDEXES) return nullptr;
  // TlsGetValue clears the thread's last error; the faulting code may be
  // about to read it.
  const DWORD savedError = GetLastError();
  Fence* fence = static_cast<Fence*>(TlsGetValue(gFenceSlot));
  SetLastError(savedError);
  return fence;
}

// Where a caught fault resumes: on the failing thread, in normal context,
// with the exception dispatch finished. Never returns.
[[noreturn]] void LandAtFence(Fence* fence) {
  fence->state = FENCE_IDLE;
  __builtin_longjmp(fence->resume, 1);
}

// Sends the thread to LandAtFence(fence) when the handler returns: the
// stack pointer a little below the fault's (the x64 convention: 16-byte
// aligned at a call, so 8 off at a function's entry, and 32 bytes of home
// space for the callee above it).
void RedirectToFence(CONTEXT& context, Fence* fence) {
  DWORD64 sp = (context.Rsp - 512) & ~static_cast<DWORD64>(15);
  sp -= 8;  // the return address a call would have pushed
  context.Rsp = sp;
  context.Rcx = reinterpret_cast<DWORD64>(fence);
  context.Rip = reinterpret_cast<DWORD64>(&LandAtFence);
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
  if (info == nullptr || info->ExceptionRecord == nullptr || info->ContextRecord == nullptr) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const EXCEPTION_RECORD& record = *info->ExceptionRecord;
  if (!IsProcessorFault(record.ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  Fence* fence = CurrentFence();
  if (fence == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  if (fence->state == FENCE_ARMED) {
    fence->state = FENCE_REPORTING;
    if (record.ExceptionCode == EXCEPTION_STACK_OVERFLOW) fence->stackOverflow = true;
    FaultReport report;
    report.exceptionCode = record.ExceptionCode;
    report.exceptionFlags = record.ExceptionFlags;
    // An access violation's second parameter is the address it touched.
    report.address = reinterpret_cast<uint64_t>(record.ExceptionAddress);
    if ((record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION || record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
        record.NumberParameters >= 2) {
      report.address = static_cast<uint64_t>(record.ExceptionInformation[1]);
    }
    report.threadId = RawThreadId();
    report.machineContext = info;
    if (fence->onFault != nullptr) fence->onFault(report, fence->faultArg);
    RedirectToFence(*info->ContextRecord, fence);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (fence->state == FENCE_REPORTING) {
    // The dump writer itself faulted: give up on the dump but still end
    // only this thread.
    RedirectToFence(*info->ContextRecord, fence);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

void Install() {
  gFenceSlot = TlsAlloc();
  if (gFenceSlot == TLS_OUT_OF_INDEXES) return;
  // First in the list: a handler added earlier by someone else must not see
  // a fenced fault before the fence does.
  AddVectoredExceptionHandler(1, &OnException);
}

// Arms the fence for the calling thread however the fenced call ends, and
// gives back the fence of an enclosing call.
class FenceScope {
 public:
  explicit FenceScope(Fence& fence) : fence_(fence), outer_(TlsGetValue(gFenceSlot)) {
    TlsSetValue(gFenceSlot, &fence);
  }
  ~FenceScope() {
    fence_.state = FENCE_IDLE;
    TlsSetValue(gFenceSlot, outer_);
  }
  FenceScope(const FenceScope&) = delete;
  FenceScope& operator=(const FenceScope&) = delete;

 private:
  Fence& fence_;
  void* outer_;
};

// Kept out of line so that the jump buffer's frame holds nothing the
// compiler could keep in a register across the jump.
__attribute__((noinline)) bool RunArmed(Fence& fence, void (*fn)(void*), void* arg) {
  if (__builtin_setjmp(fence.resume) != 0) return false;
  fence.state = FENCE_ARMED;
  fn(arg);
  fence.state = FENCE_IDLE;
  return true;
}

}  // namespace

uint32_t RawThreadId() { return static_cast<uint32_t>(GetCurrentThreadId()); }

bool RunFenced(void (*fn)(void*), void* arg, FaultCallback onFault, void* faultArg) {
  if (fn == nullptr) return true;
  std::call_once(gInstallOnce, &Install);
  if (gFenceSlot == TLS_OUT_OF_INDEXES) {
    // No slot, no fence: the body runs as it would without one.
    fn(arg);
    return true;
  }
  ULONG guarantee = kStackGuarantee;
  SetThreadStackGuarantee(&guarantee);
  Fence fence;
  fence.onFault = onFault;
  fence.faultArg = faultArg;
  bool returned;
  {
    FenceScope scope(fence);
    returned = RunArmed(fence, fn, arg);
  }
  // A stack overflow used up the guard page at the stack's end; without a
  // new one the next overflow of this thread would end the process.
  if (fence.stackOverflow) _resetstkoflw();
  return returned;
}

__attribute__((noinline)) void ReportSoftwareFailure(FaultCallback onFault, void* arg) {
  if (onFault == nullptr) return;
  CONTEXT context;
  ZeroMemory(&context, sizeof(context));
  RtlCaptureContext(&context);
  EXCEPTION_RECORD record;
  ZeroMemory(&record, sizeof(record));
  record.ExceptionCode = kFatalAppExit;
  record.ExceptionFlags = 0;
  record.ExceptionAddress = reinterpret_cast<void*>(context.Rip);
  EXCEPTION_POINTERS pointers{&record, &context};
  FaultReport report;
  report.exceptionCode = kFatalAppExit;
  report.exceptionFlags = 0;
  report.address = static_cast<uint64_t>(context.Rip);
  report.threadId = RawThreadId();
  report.machineContext = &pointers;
  onFault(report, arg);
}

}  // namespace platform
