// The pieces of a Linux minidump, one function per stream, and the
// sequential output they share. The writer (MinidumpWriter.cpp) gathers the
// process's state and calls them in the order the file is laid out; each
// function appends its stream's data at the output's current offset and
// enters the stream in the directory, or leaves it out when it cannot be
// written whole.
//
// Everything here may run in a fault handler: no heap, no locks, no stdio.
// Buffers are the caller's (the dump's scratch memory).
//
// Threads: one dump per output; the output and the directory are the
// writer's own.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/Fence.h"
#include "platform/OsTypes.h"
#include "platform/posix/CpuContext.h"
#include "platform/posix/ElfModules.h"
#include "platform/posix/MachineFacts.h"
#include "platform/posix/MinidumpFormat.h"
#include "platform/posix/ProcessFiles.h"

namespace platform {
namespace minidump {

// Room for the directory's entries, reserved after the header before any
// stream is written.
inline constexpr int STREAM_SLOTS = 16;

// How much stack a dump keeps per thread, from a little below the stack
// pointer (the red zone) upwards: more for the failing thread, whose frames
// matter most.
inline constexpr size_t FAILING_STACK_BYTES = 256 * 1024;
inline constexpr size_t OTHER_STACK_BYTES = 64 * 1024;
inline constexpr size_t RED_ZONE_BYTES = 128;

// Sequential output through a buffer; the file offset of the next byte is
// the RVA of whatever is appended next. Stops for good at the first failure
// or when the file would pass what a 32-bit RVA can reach.
class DumpOutput {
 public:
  DumpOutput(FileHandle file, char* buffer, size_t capacity) : file_(file), buffer_(buffer), capacity_(capacity) {}

  bool ok() const { return ok_; }
  uint32_t Rva() const { return static_cast<uint32_t>(position_); }
  bool Fits(uint64_t bytes) const;
  bool Append(const void* data, size_t length);
  // Zero bytes up to the next multiple of alignment (at most 16).
  bool Align(size_t alignment);
  bool Flush();

 private:
  FileHandle file_;
  char* buffer_;
  size_t capacity_;
  size_t used_ = 0;
  uint64_t position_ = 0;
  bool ok_ = true;
};

// The stream directory, filled as streams are written; entries beyond
// STREAM_SLOTS are dropped.
class StreamDirectory {
 public:
  void Add(uint32_t type, uint32_t rva, uint32_t size) {
    if (count_ < STREAM_SLOTS) entries_[count_++] = MDDirectory{type, MDLocation{size, rva}};
  }
  int Count() const { return count_; }
  const MDDirectory* Entries() const { return entries_; }

 private:
  MDDirectory entries_[STREAM_SLOTS] = {};
  int count_ = 0;
};

// One thread as the dump records it; the RVAs and the stack range are
// filled in by WriteThreadList.
struct ThreadRecord {
  uint32_t threadId = 0;
  CpuRegisters registers;
  uint64_t stackStart = 0;
  uint32_t stackSize = 0;
  uint32_t stackRva = 0;
  uint32_t contextRva = 0;
};

// Room the functions below need from the caller: `chunk` is a buffer of
// CHUNK_BYTES used for copying memory and converting names.
inline constexpr size_t CHUNK_BYTES = 64 * 1024;

// Zeros where the header and the directory go; WriteHeader fills them last.
bool ReserveHeader(DumpOutput& out);

// A MINIDUMP_STRING (byte length, UTF-16LE units, a zero unit) of UTF-8
// text at a 4-byte boundary: its RVA, or 0 when it could not be written.
uint32_t AppendString(DumpOutput& out, const char* text, size_t length, char* chunk);

// Each thread's stack and context, then the thread list (the failing thread
// first, as the caller ordered them). Fills in the records' RVAs and stack
// ranges, which the memory list and the exception refer to.
void WriteThreadList(DumpOutput& out, StreamDirectory& dir, ThreadRecord* threads, int threadCount,
                     const MemoryMapping* mappings, int mappingCount, char* chunk);

// Each module's name and build id, then the module list. `entries` is room
// for moduleCount records.
void WriteModuleList(DumpOutput& out, StreamDirectory& dir, const LoadedModule* modules, int moduleCount,
                     MDModule* entries, char* chunk);

// The stacks WriteThreadList copied, as memory ranges pointing at them.
void WriteMemoryList(DumpOutput& out, StreamDirectory& dir, const ThreadRecord* threads, int threadCount);

// The failure, whose context is the failing thread's own block (a debugger
// takes that thread's registers from here).
void WriteException(DumpOutput& out, StreamDirectory& dir, const FaultReport& fault, uint32_t failingContextRva);

// The processor and the system, with the system's description as a string.
void WriteSystemInfo(DumpOutput& out, StreamDirectory& dir, const MachineFacts& facts, char* chunk);

// The process id.
void WriteMiscInfo(DumpOutput& out, StreamDirectory& dir, uint32_t processId);

// Bytes kept as they are (a process file's text), as one stream; nothing
// when there are none.
void WriteRawStream(DumpOutput& out, StreamDirectory& dir, uint32_t type, const char* bytes, long length);

// Flushes the output, then writes the header and the directory at offset 0.
bool WriteHeader(DumpOutput& out, FileHandle file, const StreamDirectory& dir, uint32_t timeDateStamp);

}  // namespace minidump
}  // namespace platform
