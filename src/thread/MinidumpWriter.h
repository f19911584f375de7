// Writes a minidump of the own process into an open file: system
// information, the threads with their registers and stack memory, the
// loaded ELF modules with their build ids, the failure (signal, address,
// failing thread) and the Linux process files a debugger or a person may
// want (memory map, status, command line, auxiliary vector, CPU info).
// It runs inside a fault handler: it allocates nothing and takes no lock,
// working in memory reserved beforehand and with plain system calls.
#pragma once
#include <cstddef>

#include "platform/Fence.h"

// Working memory of one dump, reserved ahead of the failure (a fenced
// thread's CrashDumpPlan holds one for the thread's life). Pages are taken from the system only when
// a dump touches them. Owned by its creator; one dump at a time.
class CrashDumpScratch {
 public:
  CrashDumpScratch();
  ~CrashDumpScratch();
  CrashDumpScratch(const CrashDumpScratch&) = delete;
  CrashDumpScratch& operator=(const CrashDumpScratch&) = delete;

  bool Valid() const { return memory_ != nullptr; }
  char* Memory() const { return static_cast<char*>(memory_); }
  static size_t Size();

 private:
  void* memory_;
};

// Writes the dump of the failure `fault` (on the calling thread, which is
// the failing one) to `fd` from offset 0. False when the scratch memory is
// missing or a write failed; whatever was written stays. Does not close fd.
bool WriteMinidump(int fd, const platform::FaultReport& fault, CrashDumpScratch& scratch);

// How much stack a dump keeps per thread, from a little below the stack
// pointer (the red zone) upwards: more for the failing thread, whose frames
// matter most.
inline constexpr size_t MINIDUMP_FAILING_STACK_BYTES = 256 * 1024;
inline constexpr size_t MINIDUMP_OTHER_STACK_BYTES = 64 * 1024;
inline constexpr size_t MINIDUMP_RED_ZONE_BYTES = 128;
