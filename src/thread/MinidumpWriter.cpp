#include "thread/MinidumpWriter.h"

#include <cstdint>
#include <cstring>

#include "platform/SafeIo.h"
#include "platform/SelfInspect.h"
#include "thread/MinidumpFormat.h"

// Everything below may run in a signal handler after the heap or a lock
// was broken by the fault: no allocation, no locks, no stdio. Buffers come
// from the scratch memory or are small locals on the (alternate) stack.

namespace {

constexpr size_t kMapsTextBytes = 1024 * 1024;  // also reused for the other process files
constexpr int kMappingCap = 8192;
constexpr int kModuleCap = 1024;
constexpr int kThreadCap = 2048;
constexpr size_t kOutputBytes = 64 * 1024;
constexpr size_t kChunkBytes = 64 * 1024;
constexpr int kStreamSlots = 16;
constexpr uint32_t kMaxRva = 0xFFFFFFFFu;

struct ThreadRecord {
  uint32_t threadId = 0;
  platform::CpuRegisters registers;
  uint64_t stackStart = 0;
  uint32_t stackSize = 0;
  uint32_t stackRva = 0;
  uint32_t contextRva = 0;
};

// Takes aligned pieces off the scratch memory.
class Arena {
 public:
  Arena(char* memory, size_t size) : next_(memory), end_(memory + size) {}
  template <typename T>
  T* Take(size_t count) {
    uintptr_t at = (reinterpret_cast<uintptr_t>(next_) + 15) & ~uintptr_t{15};
    size_t bytes = sizeof(T) * count;
    if (at + bytes > reinterpret_cast<uintptr_t>(end_)) return nullptr;
    next_ = reinterpret_cast<char*>(at + bytes);
    return reinterpret_cast<T*>(at);
  }
  static constexpr size_t Need(size_t bytes) { return bytes + 16; }

 private:
  char* next_;
  char* end_;
};

constexpr size_t kScratchBytes = Arena::Need(kMapsTextBytes) + Arena::Need(sizeof(platform::MemoryMapping) * kMappingCap) +
                                 Arena::Need(sizeof(platform::LoadedModule) * kModuleCap) +
                                 Arena::Need(sizeof(MDModule) * kModuleCap) + Arena::Need(sizeof(uint32_t) * kThreadCap) +
                                 Arena::Need(sizeof(ThreadRecord) * kThreadCap) + Arena::Need(kOutputBytes) +
                                 Arena::Need(kChunkBytes);

// Sequential output through a buffer; the file offset of the next byte is
// the RVA of whatever is appended next. Stops for good at the first failure
// or when the file would pass what a 32-bit RVA can reach.
class DumpOutput {
 public:
  DumpOutput(int fd, char* buffer, size_t capacity) : fd_(fd), buffer_(buffer), capacity_(capacity) {}

  bool ok() const { return ok_; }
  uint32_t Rva() const { return static_cast<uint32_t>(position_); }

  bool Fits(uint64_t bytes) const { return ok_ && position_ + bytes <= kMaxRva; }

  bool Append(const void* data, size_t length) {
    if (!Fits(length)) return ok_ = false;
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
      size_t room = capacity_ - used_;
      size_t n = length < room ? length : room;
      std::memcpy(buffer_ + used_, p, n);
      used_ += n;
      position_ += n;
      p += n;
      length -= n;
      if (used_ == capacity_ && !Flush()) return false;
    }
    return true;
  }

  bool Align(size_t alignment) {
    static const char zeros[16] = {};
    size_t pad = static_cast<size_t>((alignment - position_ % alignment) % alignment);
    return Append(zeros, pad);
  }

  bool Flush() {
    if (!ok_) return false;
    if (used_ > 0 && !platform::WriteFileAt(fd_, position_ - used_, buffer_, used_)) return ok_ = false;
    used_ = 0;
    return true;
  }

 private:
  int fd_;
  char* buffer_;
  size_t capacity_;
  size_t used_ = 0;
  uint64_t position_ = 0;
  bool ok_ = true;
};

class Directory {
 public:
  void Add(uint32_t type, uint32_t rva, uint32_t size) {
    if (count_ < kStreamSlots) entries_[count_++] = MDDirectory{type, MDLocation{size, rva}};
  }
  int Count() const { return count_; }
  const MDDirectory* Entries() const { return entries_; }

 private:
  MDDirectory entries_[kStreamSlots] = {};
  int count_ = 0;
};

// UTF-8 bytes (as the kernel gives paths) to UTF-16LE units; an invalid
// sequence becomes U+FFFD. Answers the units written.
size_t Utf8ToUtf16(const char* text, size_t length, uint16_t* out, size_t cap) {
  size_t n = 0;
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (i < length && n + 2 <= cap) {
    uint32_t cp = p[i];
    size_t len = 1;
    if (cp >= 0x80) {
      uint32_t min = 0;
      if (cp >= 0xC2 && cp <= 0xDF) {
        len = 2, cp &= 0x1F, min = 0x80;
      } else if (cp >= 0xE0 && cp <= 0xEF) {
        len = 3, cp &= 0x0F, min = 0x800;
      } else if (cp >= 0xF0 && cp <= 0xF4) {
        len = 4, cp &= 0x07, min = 0x10000;
      } else {
        len = 0;
      }
      size_t k = 1;
      for (; len != 0 && k < len && i + k < length && (p[i + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
      if (len == 0 || k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
        len = k == 0 ? 1 : k;
      }
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out[n++] = static_cast<uint16_t>(0xD800 + (cp >> 10));
      out[n++] = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out[n++] = static_cast<uint16_t>(cp);
    }
  }
  return n;
}

// A MINIDUMP_STRING (byte length, UTF-16LE units, a zero unit) at a 4-byte
// boundary: its RVA, or 0 when it could not be written.
uint32_t AppendString(DumpOutput& out, const char* text, size_t length, char* chunk, size_t chunkBytes) {
  auto* units = reinterpret_cast<uint16_t*>(chunk);
  size_t count = Utf8ToUtf16(text, length, units, chunkBytes / 2 - 1);
  units[count] = 0;
  uint32_t bytes = static_cast<uint32_t>(count * 2);
  if (!out.Align(4)) return 0;
  uint32_t rva = out.Rva();
  if (!out.Append(&bytes, sizeof(bytes)) || !out.Append(units, count * 2 + 2)) return 0;
  return rva;
}

void FillContext(const platform::CpuRegisters& r, MDContextAmd64& c) {
  std::memset(&c, 0, sizeof(c));
  c.contextFlags = MD_CONTEXT_AMD64;
  if (r.control) {
    c.contextFlags |= MD_CONTEXT_AMD64_CONTROL;
    c.rip = r.rip;
    c.rsp = r.rsp;
    // User mode always runs with these selectors; a thread seen only
    // through its stack and program counter has no others to offer.
    c.segCs = r.cs != 0 ? r.cs : 0x33;
    c.segSs = r.ss != 0 ? r.ss : 0x2B;
    c.eFlags = r.eflags;
  }
  if (r.integer) {
    c.contextFlags |= MD_CONTEXT_AMD64_INTEGER | MD_CONTEXT_AMD64_SEGMENTS;
    c.rax = r.rax;
    c.rcx = r.rcx;
    c.rdx = r.rdx;
    c.rbx = r.rbx;
    c.rbp = r.rbp;
    c.rsi = r.rsi;
    c.rdi = r.rdi;
    c.r8 = r.r8;
    c.r9 = r.r9;
    c.r10 = r.r10;
    c.r11 = r.r11;
    c.r12 = r.r12;
    c.r13 = r.r13;
    c.r14 = r.r14;
    c.r15 = r.r15;
    c.segDs = r.ds;
    c.segEs = r.es;
    c.segFs = r.fs;
    c.segGs = r.gs;
  }
  if (r.floating) {
    c.contextFlags |= MD_CONTEXT_AMD64_FLOATING_POINT;
    std::memcpy(c.fltSave, r.fxsave, sizeof(c.fltSave));
    std::memcpy(&c.mxCsr, r.fxsave + 24, sizeof(c.mxCsr));
  }
}

// The thread's stack from just below its stack pointer upwards, as far as
// `limit` bytes and the end of the stack's mapping allow.
void WriteStack(DumpOutput& out, ThreadRecord& t, const platform::MemoryMapping* mappings, int mappingCount, size_t limit,
                char* chunk) {
  uint64_t sp = t.registers.rsp;
  const platform::MemoryMapping* m = platform::FindMapping(mappings, mappingCount, sp);
  if (m == nullptr || !m->readable) {
    // After a stack overflow the stack pointer sits in the guard page below
    // the stack: keep the stack from where it is readable.
    const platform::MemoryMapping* above = nullptr;
    for (int i = 0; i < mappingCount; ++i) {
      const platform::MemoryMapping& c = mappings[i];
      if (c.readable && c.start > sp && c.start - sp <= MINIDUMP_OTHER_STACK_BYTES &&
          (above == nullptr || c.start < above->start)) {
        above = &c;
      }
    }
    if (above == nullptr) return;
    m = above;
    sp = above->start;
  }
  if (!out.Align(16)) return;
  uint64_t low = sp - MINIDUMP_RED_ZONE_BYTES;
  if (low < m->start || low > sp) low = m->start;
  uint64_t high = m->end;
  if (high - sp > limit) high = sp + limit;
  t.stackStart = low;
  t.stackRva = out.Rva();
  uint64_t at = low;
  while (at < high && out.ok()) {
    size_t want = static_cast<size_t>(high - at < kChunkBytes ? high - at : kChunkBytes);
    size_t got = platform::ReadSelfMemory(at, chunk, want);
    if (got == 0 || !out.Append(chunk, got)) break;
    at += got;
    if (got < want) break;
  }
  t.stackSize = static_cast<uint32_t>(at - low);
  if (t.stackSize == 0) t.stackStart = 0;
}

// A process file copied as it is, as one stream; nothing when it is absent.
void WriteProcessFile(DumpOutput& out, Directory& dir, uint32_t type, platform::SelfFile which, char* buffer,
                      size_t cap) {
  long n = platform::ReadSelfFile(which, buffer, cap);
  if (n <= 0 || !out.Align(8)) return;
  uint32_t rva = out.Rva();
  if (out.Append(buffer, static_cast<size_t>(n))) dir.Add(type, rva, static_cast<uint32_t>(n));
}

}  // namespace

size_t CrashDumpScratch::Size() { return kScratchBytes; }

CrashDumpScratch::CrashDumpScratch() : memory_(platform::ReserveMemory(kScratchBytes)) {}

CrashDumpScratch::~CrashDumpScratch() { platform::ReleaseMemory(memory_, kScratchBytes); }

bool WriteMinidump(int fd, const platform::FaultReport& fault, CrashDumpScratch& scratch) {
  if (fd < 0 || !scratch.Valid()) return false;
  Arena arena(scratch.Memory(), CrashDumpScratch::Size());
  char* mapsText = arena.Take<char>(kMapsTextBytes);
  auto* mappings = arena.Take<platform::MemoryMapping>(kMappingCap);
  auto* modules = arena.Take<platform::LoadedModule>(kModuleCap);
  auto* moduleEntries = arena.Take<MDModule>(kModuleCap);
  auto* threadIds = arena.Take<uint32_t>(kThreadCap);
  auto* threads = arena.Take<ThreadRecord>(kThreadCap);
  char* outputBuffer = arena.Take<char>(kOutputBytes);
  char* chunk = arena.Take<char>(kChunkBytes);
  if (chunk == nullptr) return false;

  DumpOutput out(fd, outputBuffer, kOutputBytes);
  Directory dir;
  // Header and directory are filled in last, once the streams are known.
  static const char zeros[sizeof(MDHeader) + sizeof(MDDirectory) * kStreamSlots] = {};
  out.Append(zeros, sizeof(zeros));

  long mapsLength = platform::ReadSelfFile(platform::SelfFile::MAPS, mapsText, kMapsTextBytes);
  if (mapsLength < 0) mapsLength = 0;
  const int mappingCount = platform::ParseMappings(mapsText, static_cast<size_t>(mapsLength), mappings, kMappingCap);

  // Threads: the failing one with its full state first, then every other
  // thread that is waiting in the kernel, seen through its stack pointer
  // and program counter (stopping them for their registers would disturb
  // the threads the process keeps running).
  int threadCount = 0;
  {
    ThreadRecord& failing = threads[threadCount++];
    failing = ThreadRecord();
    failing.threadId = fault.threadId;
    if (!platform::RegistersFromContext(fault.machineContext, failing.registers)) {
      failing.registers.control =
          platform::StackAndProgramCounter(fault.machineContext, failing.registers.rsp, failing.registers.rip);
    }
  }
  const int idCount = platform::ListThreadIds(threadIds, kThreadCap);
  for (int i = 0; i < idCount && threadCount < kThreadCap; ++i) {
    if (threadIds[i] == fault.threadId) continue;
    ThreadRecord& t = threads[threadCount];
    t = ThreadRecord();
    t.threadId = threadIds[i];
    if (!platform::BlockedThreadState(t.threadId, t.registers.rsp, t.registers.rip)) continue;
    t.registers.control = true;
    ++threadCount;
  }
  for (int i = 0; i < threadCount && out.ok(); ++i) {
    ThreadRecord& t = threads[i];
    WriteStack(out, t, mappings, mappingCount, i == 0 ? MINIDUMP_FAILING_STACK_BYTES : MINIDUMP_OTHER_STACK_BYTES, chunk);
    MDContextAmd64 context;
    FillContext(t.registers, context);
    out.Align(16);
    t.contextRva = out.Rva();
    out.Append(&context, sizeof(context));
  }
  if (out.Align(8)) {
    uint32_t rva = out.Rva();
    uint32_t count = static_cast<uint32_t>(threadCount);
    out.Append(&count, sizeof(count));
    for (int i = 0; i < threadCount; ++i) {
      MDThread entry{};
      entry.threadId = threads[i].threadId;
      entry.stack = MDMemoryDescriptor{threads[i].stackStart, MDLocation{threads[i].stackSize, threads[i].stackRva}};
      entry.threadContext = MDLocation{sizeof(MDContextAmd64), threads[i].contextRva};
      out.Append(&entry, sizeof(entry));
    }
    dir.Add(MD_STREAM_THREAD_LIST, rva, static_cast<uint32_t>(sizeof(count) + sizeof(MDThread) * threadCount));
  }

  // Modules: name and build id first, then the list pointing at them.
  const int moduleCount = platform::ListModules(mappings, mappingCount, modules, kModuleCap);
  for (int i = 0; i < moduleCount && out.ok(); ++i) {
    const platform::LoadedModule& m = modules[i];
    MDModule& e = moduleEntries[i];
    std::memset(&e, 0, sizeof(e));
    e.baseOfImage = m.base;
    e.sizeOfImage = static_cast<uint32_t>(m.end - m.base > 0xFFFFFFFFu ? 0xFFFFFFFFu : m.end - m.base);
    e.moduleNameRva = AppendString(out, m.path, m.pathLength, chunk, kChunkBytes);
    if (m.buildIdLength > 0 && out.Align(4)) {
      uint32_t rva = out.Rva();
      uint32_t signature = MD_CV_SIGNATURE_ELF_BUILD_ID;
      if (out.Append(&signature, sizeof(signature)) && out.Append(m.buildId, m.buildIdLength)) {
        e.cvRecord = MDLocation{static_cast<uint32_t>(sizeof(signature) + m.buildIdLength), rva};
      }
    }
  }
  if (out.Align(8)) {
    uint32_t rva = out.Rva();
    uint32_t count = static_cast<uint32_t>(moduleCount);
    out.Append(&count, sizeof(count));
    out.Append(moduleEntries, sizeof(MDModule) * static_cast<size_t>(moduleCount));
    dir.Add(MD_STREAM_MODULE_LIST, rva, static_cast<uint32_t>(sizeof(count) + sizeof(MDModule) * moduleCount));
  }

  // Memory: the stacks, pointing at the bytes the threads' entries hold.
  if (out.Align(8)) {
    uint32_t rva = out.Rva();
    uint32_t count = 0;
    for (int i = 0; i < threadCount; ++i) count += threads[i].stackSize > 0 ? 1 : 0;
    out.Append(&count, sizeof(count));
    for (int i = 0; i < threadCount; ++i) {
      if (threads[i].stackSize == 0) continue;
      MDMemoryDescriptor d{threads[i].stackStart, MDLocation{threads[i].stackSize, threads[i].stackRva}};
      out.Append(&d, sizeof(d));
    }
    dir.Add(MD_STREAM_MEMORY_LIST, rva, static_cast<uint32_t>(sizeof(count) + sizeof(MDMemoryDescriptor) * count));
  }

  // The failure. Its context must be the failing thread's own block: a
  // debugger takes the registers of that thread from here.
  if (out.Align(8)) {
    MDException e{};
    e.threadId = fault.threadId;
    e.exceptionCode = fault.exceptionCode;
    e.exceptionFlags = fault.exceptionFlags;
    e.exceptionAddress = fault.address;
    e.threadContext = MDLocation{sizeof(MDContextAmd64), threads[0].contextRva};
    uint32_t rva = out.Rva();
    if (out.Append(&e, sizeof(e))) dir.Add(MD_STREAM_EXCEPTION, rva, sizeof(e));
  }

  {
    platform::MachineFacts facts;
    platform::ReadMachineFacts(facts);
    MDSystemInfo s{};
    s.processorArchitecture = facts.x86_64 ? MD_CPU_ARCHITECTURE_AMD64 : MD_CPU_ARCHITECTURE_UNKNOWN;
    s.processorLevel = facts.cpuFamily;
    s.processorRevision = static_cast<uint16_t>((facts.cpuModel << 8) | facts.cpuStepping);
    s.numberOfProcessors = facts.processorCount;
    s.majorVersion = facts.kernelMajor;
    s.minorVersion = facts.kernelMinor;
    s.buildNumber = facts.kernelPatch;
    s.platformId = MD_OS_LINUX;
    s.csdVersionRva = AppendString(out, facts.description, std::strlen(facts.description), chunk, kChunkBytes);
    std::memcpy(s.vendorId, facts.cpuVendor, sizeof(s.vendorId));
    s.versionInformation = facts.cpuidVersion;
    s.featureInformation = facts.cpuidFeatures;
    s.amdExtendedCpuFeatures = facts.cpuidExtFeatures;
    if (out.Align(8)) {
      uint32_t rva = out.Rva();
      if (out.Append(&s, sizeof(s))) dir.Add(MD_STREAM_SYSTEM_INFO, rva, sizeof(s));
    }
  }

  if (out.Align(8)) {
    MDMiscInfo misc{};
    misc.sizeOfInfo = sizeof(misc);
    misc.flags1 = MD_MISC1_PROCESS_ID;
    misc.processId = platform::SelfProcessId();
    uint32_t rva = out.Rva();
    if (out.Append(&misc, sizeof(misc))) dir.Add(MD_STREAM_MISC_INFO, rva, sizeof(misc));
  }

  // The memory map text is still in its buffer; afterwards the buffer holds
  // each further file in turn. The environment is left out on purpose: it
  // may carry credentials.
  if (mapsLength > 0 && out.Align(8)) {
    uint32_t rva = out.Rva();
    if (out.Append(mapsText, static_cast<size_t>(mapsLength))) {
      dir.Add(MD_STREAM_LINUX_MAPS, rva, static_cast<uint32_t>(mapsLength));
    }
  }
  WriteProcessFile(out, dir, MD_STREAM_LINUX_PROC_STATUS, platform::SelfFile::STATUS, mapsText, kMapsTextBytes);
  WriteProcessFile(out, dir, MD_STREAM_LINUX_CMD_LINE, platform::SelfFile::COMMAND_LINE, mapsText, kMapsTextBytes);
  WriteProcessFile(out, dir, MD_STREAM_LINUX_AUXV, platform::SelfFile::AUX_VECTOR, mapsText, kMapsTextBytes);
  WriteProcessFile(out, dir, MD_STREAM_LINUX_CPU_INFO, platform::SelfFile::CPU_INFO, mapsText, kMapsTextBytes);
  WriteProcessFile(out, dir, MD_STREAM_LINUX_LSB_RELEASE, platform::SelfFile::LSB_RELEASE, mapsText, kMapsTextBytes);

  if (!out.Flush()) return false;
  MDHeader header{};
  header.signature = MD_SIGNATURE;
  header.version = MD_VERSION;
  header.numberOfStreams = static_cast<uint32_t>(dir.Count());
  header.streamDirectoryRva = sizeof(MDHeader);
  header.timeDateStamp = static_cast<uint32_t>(platform::UnixTimeNow());
  return platform::WriteFileAt(fd, 0, &header, sizeof(header)) &&
         platform::WriteFileAt(fd, sizeof(header), dir.Entries(), sizeof(MDDirectory) * dir.Count());
}
