// platform/CrashDump.h on Windows: the system's own minidump writer,
// MiniDumpWriteDump of dbghelp.dll, given the failure's EXCEPTION_POINTERS
// (the FaultReport's machineContext, as platform/win32/Fence.cpp makes it)
// and the failing thread's id. The dump is the normal minidump: every
// thread with its registers and stack, the loaded modules, the exception
// and the system's facts. On Linux the same header is implemented by
// posix/MinidumpWriter.cpp, which writes the format itself; here one file
// that calls the system is clearer.
//
// dbghelp.dll is linked at load time, not loaded at the failure: loading a
// library takes the loader's lock, which the fault may have left held. What
// the header promises cannot be kept in full here: MiniDumpWriteDump itself
// allocates from the process heap and takes the loader's lock while it
// walks the modules, so a fault that broke the heap or struck inside the
// loader can make the dump fail or block this thread. The system offers no
// other writer; the fence's thread is the only one it can hold.
#include "platform/CrashDump.h"

#include <dbghelp.h>

namespace platform {

// Only what the call needs beside the failure: the exception information
// record, in memory reserved ahead so that the handler fills it without
// touching the heap.
struct CrashDumpScratch::Impl {
  MINIDUMP_EXCEPTION_INFORMATION exception;
};

CrashDumpScratch::CrashDumpScratch()
    : memory_(static_cast<Impl*>(VirtualAlloc(nullptr, sizeof(Impl), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE))) {}

CrashDumpScratch::~CrashDumpScratch() {
  if (memory_ != nullptr) VirtualFree(memory_, 0, MEM_RELEASE);
}

bool WriteMinidump(FileHandle file, const FaultReport& fault, CrashDumpScratch& scratch) {
  if (file == INVALID_FILE_HANDLE || file == nullptr || !scratch.Valid()) return false;
  LARGE_INTEGER start;
  start.QuadPart = 0;
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
  MINIDUMP_EXCEPTION_INFORMATION* exception = nullptr;
  if (fault.machineContext != nullptr) {
    exception = &scratch.memory_->exception;
    exception->ThreadId = fault.threadId;
    exception->ExceptionPointers = const_cast<EXCEPTION_POINTERS*>(static_cast<const EXCEPTION_POINTERS*>(fault.machineContext));
    exception->ClientPointers = FALSE;  // the pointers are this process's own
  }
  return MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, exception, nullptr,
                           nullptr) != FALSE;
}

}  // namespace platform
