// Writing a minidump (the standard crash dump format debuggers open) of the
// current failure into a file the caller has opened: the failing thread
// with its registers and stack, the process's other threads, the loaded
// modules, the failure itself and facts about the machine. What a dump
// holds beyond that is the platform's own (on Linux the process files a
// debugger or a person may want).
//
// The writer runs where the failure left the process: inside a fault
// handler, possibly after the fault broke the heap or left a lock held. So
// it allocates nothing and takes no lock; the memory it works in is reserved
// beforehand, in normal context, by a CrashDumpScratch.
//
// Threads: the failing thread writes its own dump (the fence's callback, or
// a failure found by software on that thread); one dump at a time per
// scratch.
#pragma once
#include <cstddef>

#include "platform/Fence.h"
#include "platform/OsTypes.h"

namespace platform {

// Working memory of one dump, reserved ahead of the failure (a fenced
// thread's CrashDumpPlan holds one for the thread's life). Pages are taken
// from the system only when a dump touches them. Owned by its creator.
class CrashDumpScratch {
 public:
  // Normal context. Never throws for want of memory: Valid() says whether
  // the reservation succeeded.
  CrashDumpScratch();
  ~CrashDumpScratch();
  CrashDumpScratch(const CrashDumpScratch&) = delete;
  CrashDumpScratch& operator=(const CrashDumpScratch&) = delete;

  bool Valid() const { return memory_ != nullptr; }

 private:
  friend bool WriteMinidump(FileHandle file, const FaultReport& fault, CrashDumpScratch& scratch);
  struct Impl;  // the platform's layout of the memory, defined beside the writer
  Impl* memory_;
};

// Writes the dump of the failure `fault` (on the calling thread, which is
// the failing one, during the fence's callback or ReportSoftwareFailure's)
// to `file` from offset 0. False when the file is invalid, the scratch
// memory is missing or a write failed; whatever was written stays. Does not
// close the file. Safe inside a fault handler.
bool WriteMinidump(FileHandle file, const FaultReport& fault, CrashDumpScratch& scratch);

}  // namespace platform
