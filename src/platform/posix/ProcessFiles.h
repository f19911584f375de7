// Looking at the own process through the kernel's process files, for crash
// dumps: its memory, its threads and what they wait in, its memory map, and
// the few system files a dump carries as they are. Everything here is
// async-signal-safe: no heap, no locks, plain system calls into buffers the
// caller supplies.
//
// Threads: any thread, including a signal handler.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// Copies up to len bytes at `address` of this process into buf without ever
// faulting: answers the bytes copied, which stop at the first unreadable
// page (0 when the address itself is unreadable).
size_t ReadSelfMemory(uint64_t address, void* buf, size_t len);

// The system files about the own process that a dump carries as they are.
enum class SelfFile {
  MAPS,          // memory mappings (text)
  STATUS,        // process status (text)
  COMMAND_LINE,  // arguments, each ending in a zero byte
  AUX_VECTOR,    // the loader's auxiliary vector (binary)
  CPU_INFO,      // processor description (text)
  LSB_RELEASE,   // distribution release (text; often absent)
};

// Reads the whole file into buf, cut at cap: answers the bytes read, or -1
// when the file cannot be opened.
long ReadSelfFile(SelfFile which, char* buf, size_t cap);

// Full path of the executable into buf (no terminator added): answers its
// length, or -1 when it cannot be read or does not fit.
long ReadExecutablePath(char* buf, size_t cap);

// Kernel ids of the process's threads, at most cap of them: answers the
// count, or -1 when they cannot be listed.
int ListThreadIds(uint32_t* ids, int cap);

// Stack pointer and program counter of another thread of this process that
// is blocked in a system call (most idle threads are). False while the
// thread runs on a processor, or when the kernel will not tell.
bool BlockedThreadState(uint32_t threadId, uint64_t& stackPointer, uint64_t& programCounter);

// One line of the process's memory map. `path` points into the text that
// was parsed (not terminated); empty for anonymous memory; "[stack]" and
// the like for the kernel's named areas.
struct MemoryMapping {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t offset = 0;  // offset in the mapped file
  bool readable = false;
  bool writable = false;
  bool executable = false;
  const char* path = nullptr;
  uint32_t pathLength = 0;
};

// Parses the text of SelfFile::MAPS: answers the number of mappings stored,
// at most cap (lines that do not parse are skipped).
int ParseMappings(const char* text, size_t length, MemoryMapping* out, int cap);

// The mapping that contains address, or null.
const MemoryMapping* FindMapping(const MemoryMapping* mappings, int count, uint64_t address);

}  // namespace platform
