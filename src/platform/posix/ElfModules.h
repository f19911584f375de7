// The executable files (ELF) mapped into the own process, as a crash dump
// lists them: where each is loaded, its path and its GNU build id, which
// lets a debugger find the matching symbols. Async-signal-safe: no heap, no
// locks; the module list points into the memory map text it was made from.
//
// Threads: any thread, including a signal handler.
#pragma once
#include <cstdint>

#include "platform/posix/ProcessFiles.h"

namespace platform {

// An executable file (ELF) mapped into the process.
struct LoadedModule {
  uint64_t base = 0;  // where the file's first page (its header) is mapped
  uint64_t end = 0;   // end of the file's last mapping
  const char* path = nullptr;  // points into the parsed maps text
  uint32_t pathLength = 0;
  uint8_t buildId[64] = {};  // the GNU build id note's bytes
  uint32_t buildIdLength = 0;
};

// The ELF files among the mappings, the executable first, each once per
// load address: answers the count, at most cap.
int ListModules(const MemoryMapping* mappings, int count, LoadedModule* out, int cap);

}  // namespace platform
