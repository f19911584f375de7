// platform/CrashDump.h on Linux: the writer makes the file itself, stream by
// stream (MinidumpStreams.h), from what the process files, the ELF images
// and the interrupted processor state tell: system information, the threads
// with their registers and stack memory, the loaded ELF modules with their
// build ids, the failure (signal, address, failing thread) and the Linux
// process files a debugger or a person may want (memory map, status,
// command line, auxiliary vector, CPU info).
//
// The failure code of a FaultReport is the signal number here (SIGABRT for
// a failure found by software) and its flags the signal's si_code, as
// posix/Fence.cpp reports them; the exception stream carries both as they
// are, and debuggers name the stop reason after the signal.
#include "platform/CrashDump.h"

#include <time.h>

#include <cstdint>
#include <cstring>

#include "platform/ProcessId.h"
#include "platform/SafeIo.h"
#include "platform/posix/MinidumpStreams.h"

// Everything below may run in a signal handler after the heap or a lock
// was broken by the fault: no allocation, no locks, no stdio. Buffers come
// from the scratch memory or are small locals on the (alternate) stack.

namespace platform {

using namespace minidump;

namespace {

constexpr size_t kMapsTextBytes = 1024 * 1024;  // also reused for the other process files
constexpr int kMappingCap = 8192;
constexpr int kModuleCap = 1024;
constexpr int kThreadCap = 2048;
constexpr size_t kOutputBytes = 64 * 1024;

// The Linux process files a dump carries besides the memory map, in the
// order they are written. The environment is left out on purpose: it may
// carry credentials.
constexpr struct {
  uint32_t stream;
  SelfFile file;
} kProcessFiles[] = {
    {MD_STREAM_LINUX_PROC_STATUS, SelfFile::STATUS},     {MD_STREAM_LINUX_CMD_LINE, SelfFile::COMMAND_LINE},
    {MD_STREAM_LINUX_AUXV, SelfFile::AUX_VECTOR},        {MD_STREAM_LINUX_CPU_INFO, SelfFile::CPU_INFO},
    {MD_STREAM_LINUX_LSB_RELEASE, SelfFile::LSB_RELEASE},
};

// Seconds since 1970 (UTC), as the header records them.
uint32_t DumpTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint32_t>(ts.tv_sec);
}

// The failing thread with its full state first, then every other thread
// that is waiting in the kernel, seen through its stack pointer and program
// counter (stopping them for their registers would disturb the threads the
// process keeps running). Answers the count.
int GatherThreads(const FaultReport& fault, uint32_t* ids, ThreadRecord* threads) {
  int threadCount = 0;
  ThreadRecord& failing = threads[threadCount++];
  failing = ThreadRecord();
  failing.threadId = fault.threadId;
  if (!RegistersFromContext(fault.machineContext, failing.registers)) {
    failing.registers.control =
        StackAndProgramCounter(fault.machineContext, failing.registers.rsp, failing.registers.rip);
  }
  const int idCount = ListThreadIds(ids, kThreadCap);
  for (int i = 0; i < idCount && threadCount < kThreadCap; ++i) {
    if (ids[i] == fault.threadId) continue;
    ThreadRecord& t = threads[threadCount];
    t = ThreadRecord();
    t.threadId = ids[i];
    if (!BlockedThreadState(t.threadId, t.registers.rsp, t.registers.rip)) continue;
    t.registers.control = true;
    ++threadCount;
  }
  return threadCount;
}

}  // namespace

// The scratch memory's layout. Never constructed: the pages are zero as the
// system hands them over, and each piece is assigned before it is read, so
// that only the pages a dump touches are ever taken.
struct CrashDumpScratch::Impl {
  char mapsText[kMapsTextBytes];
  MemoryMapping mappings[kMappingCap];
  LoadedModule modules[kModuleCap];
  MDModule moduleEntries[kModuleCap];
  uint32_t threadIds[kThreadCap];
  ThreadRecord threads[kThreadCap];
  alignas(16) char output[kOutputBytes];
  alignas(16) char chunk[CHUNK_BYTES];
};

CrashDumpScratch::CrashDumpScratch() : memory_(static_cast<Impl*>(ReserveMemory(sizeof(Impl)))) {}

CrashDumpScratch::~CrashDumpScratch() { ReleaseMemory(memory_, sizeof(Impl)); }

bool WriteMinidump(FileHandle file, const FaultReport& fault, CrashDumpScratch& scratch) {
  if (file < 0 || !scratch.Valid()) return false;
  CrashDumpScratch::Impl& s = *scratch.memory_;
  DumpOutput out(file, s.output, kOutputBytes);
  StreamDirectory dir;
  // Header and directory are filled in last, once the streams are known.
  ReserveHeader(out);

  long mapsLength = ReadSelfFile(SelfFile::MAPS, s.mapsText, kMapsTextBytes);
  if (mapsLength < 0) mapsLength = 0;
  const int mappingCount = ParseMappings(s.mapsText, static_cast<size_t>(mapsLength), s.mappings, kMappingCap);

  const int threadCount = GatherThreads(fault, s.threadIds, s.threads);
  WriteThreadList(out, dir, s.threads, threadCount, s.mappings, mappingCount, s.chunk);
  const int moduleCount = ListModules(s.mappings, mappingCount, s.modules, kModuleCap);
  WriteModuleList(out, dir, s.modules, moduleCount, s.moduleEntries, s.chunk);
  WriteMemoryList(out, dir, s.threads, threadCount);
  WriteException(out, dir, fault, s.threads[0].contextRva);
  MachineFacts facts;
  ReadMachineFacts(facts);
  WriteSystemInfo(out, dir, facts, s.chunk);
  WriteMiscInfo(out, dir, SelfProcessId());

  // The memory map text is still in its buffer; afterwards the buffer holds
  // each further file in turn.
  WriteRawStream(out, dir, MD_STREAM_LINUX_MAPS, s.mapsText, mapsLength);
  for (const auto& f : kProcessFiles) {
    WriteRawStream(out, dir, f.stream, s.mapsText, ReadSelfFile(f.file, s.mapsText, kMapsTextBytes));
  }
  return WriteHeader(out, file, dir, DumpTime());
}

}  // namespace platform
