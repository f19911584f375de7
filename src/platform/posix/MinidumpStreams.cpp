/*
 * Writes the streams of a minidump through DumpOutput, which gathers bytes in a buffer and hands
 * out file offsets. ReserveHeader comes first and leaves zeros for the header and directory; the
 * stream writers then append their data and enter it in the StreamDirectory; WriteHeader comes
 * last and fills the reserved space. WriteThreadList has to run before WriteMemoryList and
 * WriteException, because it records the stack and context offsets they refer to. A failed append
 * sticks in ok_, so later appends are refused and WriteHeader writes nothing.
 */
#include "platform/posix/MinidumpStreams.h"

#include <cstring>

#include "platform/SafeIo.h"
#include "platform/Utf8.h"

// Everything below may run in a signal handler after the heap or a lock
// was broken by the fault: no allocation, no locks, no stdio. Buffers come
// from the scratch memory or are small locals on the (alternate) stack.

namespace platform {
namespace minidump {
namespace {

// File offsets are 32-bit in this format, so the dump may not grow past this position.
constexpr uint32_t kMaxRva = 0xFFFFFFFFu;

// UTF-8 bytes (as the kernel gives paths) to UTF-16LE units; an invalid
// sequence becomes U+FFFD. Answers the units written.
size_t Utf8ToUtf16(const char* text, size_t length, uint16_t* out, size_t cap) {
  // The loop asks for two free units before each character, as it may need a surrogate pair; one
  // unit of cap can therefore stay unused.
  size_t n = 0;
  size_t i = 0;
  while (i < length && n + 2 <= cap) {
    // A malformed sequence counts whole, as far as its lead byte announced
    // it, so that one bad character of a path gives one U+FFFD.
    char32_t cp;
    i += platform::DecodeUtf8(text + i, length - i, &cp, platform::Utf8Errors::WholeSequence);
    if (cp == platform::UTF8_INVALID) cp = 0xFFFD;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here: the upper bits 0x3D give 0xD83D and the lower ten bits 0x200
      // give 0xDE00.
      cp -= 0x10000;
      out[n++] = static_cast<uint16_t>(0xD800 + (cp >> 10));
      out[n++] = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out[n++] = static_cast<uint16_t>(cp);
    }
  }
  return n;
}

// Copies only the register groups that were captured and marks each in contextFlags; the rest
// stays zero, and a reader can tell it from a real zero by the missing flag.
void FillContext(const CpuRegisters& r, MDContextAmd64& c) {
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
    // DS, ES, FS and GS travel with the integer group, so both flags are set together; CS and SS
    // belong to the control group above.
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
    // MXCSR lies at byte 24 of the FXSAVE image, and the context holds it a second time in a field
    // of its own.
    std::memcpy(&c.mxCsr, r.fxsave + 24, sizeof(c.mxCsr));
  }
}

// The thread's stack from just below its stack pointer upwards, as far as
// `limit` bytes and the end of the stack's mapping allow.
void WriteStack(DumpOutput& out, ThreadRecord& t, const MemoryMapping* mappings, int mappingCount, size_t limit,
                char* chunk) {
  uint64_t sp = t.registers.rsp;
  const MemoryMapping* m = FindMapping(mappings, mappingCount, sp);
  if (m == nullptr || !m->readable) {
    // After a stack overflow the stack pointer sits in the guard page below
    // the stack: keep the stack from where it is readable.
    const MemoryMapping* above = nullptr;
    // Takes the lowest readable mapping that starts above sp, and none further away than
    // OTHER_STACK_BYTES, so that an unrelated mapping is less likely to pass for the stack.
    for (int i = 0; i < mappingCount; ++i) {
      const MemoryMapping& c = mappings[i];
      if (c.readable && c.start > sp && c.start - sp <= OTHER_STACK_BYTES &&
          (above == nullptr || c.start < above->start)) {
        above = &c;
      }
    }
    if (above == nullptr) return;
    m = above;
    sp = above->start;
  }
  if (!out.Align(16)) return;
  uint64_t low = sp - RED_ZONE_BYTES;
  // Stay inside the mapping. The second test catches a stack pointer so small that the subtraction
  // wrapped round.
  if (low < m->start || low > sp) low = m->start;
  uint64_t high = m->end;
  // Comparing the distance, not sp + limit with high, avoids an overflow near the top of the
  // address space.
  if (high - sp > limit) high = sp + limit;
  t.stackStart = low;
  t.stackRva = out.Rva();
  uint64_t at = low;
  while (at < high && out.ok()) {
    size_t want = static_cast<size_t>(high - at < CHUNK_BYTES ? high - at : CHUNK_BYTES);
    size_t got = ReadSelfMemory(at, chunk, want);
    if (got == 0 || !out.Append(chunk, got)) break;
    at += got;
    // A short read means that the memory beyond could not be read; what was copied so far is kept.
    if (got < want) break;
  }
  // The size counts the bytes really appended, not those planned. Zero marks a thread without a
  // stack, which WriteMemoryList skips.
  t.stackSize = static_cast<uint32_t>(at - low);
  if (t.stackSize == 0) t.stackStart = 0;
}

}  // namespace

bool DumpOutput::Fits(uint64_t bytes) const { return ok_ && position_ + bytes <= kMaxRva; }

// Copies through the buffer, flushing as often as it fills, so data may be longer than the buffer.
// Data that would pass the offset limit is refused whole.
bool DumpOutput::Append(const void* data, size_t length) {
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
    // Flushing as soon as the buffer is full leaves room for the next pass; with no room n would
    // be 0 and the loop would not end.
    if (used_ == capacity_ && !Flush()) return false;
  }
  return true;
}

bool DumpOutput::Align(size_t alignment) {
  static const char zeros[16] = {};
  // At position 13 with alignment 8 the pad is 3; at 16 the outer remainder turns 8 into 0. The
  // zeros array covers alignments up to 16.
  size_t pad = static_cast<size_t>((alignment - position_ % alignment) % alignment);
  return Append(zeros, pad);
}

bool DumpOutput::Flush() {
  if (!ok_) return false;
  // position_ already counts the buffered bytes, so they belong used_ bytes before it: at position
  // 5000 with 904 buffered, the write goes to 4096.
  if (used_ > 0 && !WriteFileAt(file_, position_ - used_, buffer_, used_)) return ok_ = false;
  used_ = 0;
  return true;
}

// Must be the first append, so that these zeros cover offset 0. The space holds STREAM_SLOTS
// directory entries; more would run into the stream data.
bool ReserveHeader(DumpOutput& out) {
  static const char zeros[sizeof(MDHeader) + sizeof(MDDirectory) * STREAM_SLOTS] = {};
  return out.Append(zeros, sizeof(zeros));
}

// Writes a byte count, the UTF-16 units and a terminator that the count leaves out: "/a" gives the
// count 4 and then 6 bytes. Text too long for chunk is cut. Returns 0 on failure, which is no
// string's offset since the header stands there.
uint32_t AppendString(DumpOutput& out, const char* text, size_t length, char* chunk) {
  auto* units = reinterpret_cast<uint16_t*>(chunk);
  size_t count = Utf8ToUtf16(text, length, units, CHUNK_BYTES / 2 - 1);
  units[count] = 0;
  uint32_t bytes = static_cast<uint32_t>(count * 2);
  if (!out.Align(4)) return 0;
  uint32_t rva = out.Rva();
  if (!out.Append(&bytes, sizeof(bytes)) || !out.Append(units, count * 2 + 2)) return 0;
  return rva;
}

void WriteThreadList(DumpOutput& out, StreamDirectory& dir, ThreadRecord* threads, int threadCount,
                     const MemoryMapping* mappings, int mappingCount, char* chunk) {
  for (int i = 0; i < threadCount && out.ok(); ++i) {
    ThreadRecord& t = threads[i];
    // Only index 0 gets the FAILING_STACK_BYTES limit, so the failing thread has to come first in
    // the array.
    WriteStack(out, t, mappings, mappingCount, i == 0 ? FAILING_STACK_BYTES : OTHER_STACK_BYTES, chunk);
    MDContextAmd64 context;
    FillContext(t.registers, context);
    // These results need no check: after a failure the Align(8) below returns false and no list is
    // entered.
    out.Align(16);
    t.contextRva = out.Rva();
    out.Append(&context, sizeof(context));
  }
  if (!out.Align(8)) return;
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
  // Two threads give 4 + 2 * 48 = 100 bytes.
  dir.Add(MD_STREAM_THREAD_LIST, rva, static_cast<uint32_t>(sizeof(count) + sizeof(MDThread) * threadCount));
}

void WriteModuleList(DumpOutput& out, StreamDirectory& dir, const LoadedModule* modules, int moduleCount,
                     MDModule* entries, char* chunk) {
  // Name and build id first, then the list pointing at them.
  for (int i = 0; i < moduleCount && out.ok(); ++i) {
    const LoadedModule& m = modules[i];
    MDModule& e = entries[i];
    std::memset(&e, 0, sizeof(e));
    e.baseOfImage = m.base;
    // An image of 4 GiB or more is capped, as a plain cast would keep only the low 32 bits.
    e.sizeOfImage = static_cast<uint32_t>(m.end - m.base > 0xFFFFFFFFu ? 0xFFFFFFFFu : m.end - m.base);
    e.moduleNameRva = AppendString(out, m.path, m.pathLength, chunk);
    if (m.buildIdLength > 0 && out.Align(4)) {
      uint32_t rva = out.Rva();
      uint32_t signature = MD_CV_SIGNATURE_ELF_BUILD_ID;
      if (out.Append(&signature, sizeof(signature)) && out.Append(m.buildId, m.buildIdLength)) {
        // The size includes the signature: a 20-byte build id gives 24.
        e.cvRecord = MDLocation{static_cast<uint32_t>(sizeof(signature) + m.buildIdLength), rva};
      }
    }
  }
  if (!out.Align(8)) return;
  uint32_t rva = out.Rva();
  uint32_t count = static_cast<uint32_t>(moduleCount);
  out.Append(&count, sizeof(count));
  // Written in one piece from the caller's entries array, which must hold moduleCount records.
  out.Append(entries, sizeof(MDModule) * static_cast<size_t>(moduleCount));
  dir.Add(MD_STREAM_MODULE_LIST, rva, static_cast<uint32_t>(sizeof(count) + sizeof(MDModule) * moduleCount));
}

// Lists the stacks that WriteThreadList has already written, by the same offsets, so no memory is
// stored twice.
void WriteMemoryList(DumpOutput& out, StreamDirectory& dir, const ThreadRecord* threads, int threadCount) {
  if (!out.Align(8)) return;
  uint32_t rva = out.Rva();
  uint32_t count = 0;
  // Counted ahead because the count precedes the descriptors; the test must match the skip in the
  // loop below.
  for (int i = 0; i < threadCount; ++i) count += threads[i].stackSize > 0 ? 1 : 0;
  out.Append(&count, sizeof(count));
  for (int i = 0; i < threadCount; ++i) {
    if (threads[i].stackSize == 0) continue;
    MDMemoryDescriptor d{threads[i].stackStart, MDLocation{threads[i].stackSize, threads[i].stackRva}};
    out.Append(&d, sizeof(d));
  }
  dir.Add(MD_STREAM_MEMORY_LIST, rva, static_cast<uint32_t>(sizeof(count) + sizeof(MDMemoryDescriptor) * count));
}

void WriteException(DumpOutput& out, StreamDirectory& dir, const FaultReport& fault, uint32_t failingContextRva) {
  if (!out.Align(8)) return;
  MDException e{};
  e.threadId = fault.threadId;
  e.exceptionCode = fault.exceptionCode;
  e.exceptionFlags = fault.exceptionFlags;
  e.exceptionAddress = fault.address;
  // Points at a context already in the file and does not write another.
  e.threadContext = MDLocation{sizeof(MDContextAmd64), failingContextRva};
  uint32_t rva = out.Rva();
  if (out.Append(&e, sizeof(e))) dir.Add(MD_STREAM_EXCEPTION, rva, sizeof(e));
}

void WriteSystemInfo(DumpOutput& out, StreamDirectory& dir, const MachineFacts& facts, char* chunk) {
  MDSystemInfo s{};
  s.processorArchitecture = facts.x86_64 ? MD_CPU_ARCHITECTURE_AMD64 : MD_CPU_ARCHITECTURE_UNKNOWN;
  s.processorLevel = facts.cpuFamily;
  // Model in the high byte, stepping in the low one: model 0x9E and stepping 0xA give 0x9E0A.
  s.processorRevision = static_cast<uint16_t>((facts.cpuModel << 8) | facts.cpuStepping);
  s.numberOfProcessors = facts.processorCount;
  s.majorVersion = facts.kernelMajor;
  s.minorVersion = facts.kernelMinor;
  s.buildNumber = facts.kernelPatch;
  s.platformId = MD_OS_LINUX;
  // The string goes into the file itself, so it has to be appended before this record's own offset
  // is taken.
  s.csdVersionRva = AppendString(out, facts.description, std::strlen(facts.description), chunk);
  std::memcpy(s.vendorId, facts.cpuVendor, sizeof(s.vendorId));
  s.versionInformation = facts.cpuidVersion;
  s.featureInformation = facts.cpuidFeatures;
  s.amdExtendedCpuFeatures = facts.cpuidExtFeatures;
  if (!out.Align(8)) return;
  uint32_t rva = out.Rva();
  if (out.Append(&s, sizeof(s))) dir.Add(MD_STREAM_SYSTEM_INFO, rva, sizeof(s));
}

void WriteMiscInfo(DumpOutput& out, StreamDirectory& dir, uint32_t processId) {
  if (!out.Align(8)) return;
  MDMiscInfo misc{};
  misc.sizeOfInfo = sizeof(misc);
  misc.flags1 = MD_MISC1_PROCESS_ID;
  misc.processId = processId;
  uint32_t rva = out.Rva();
  if (out.Append(&misc, sizeof(misc))) dir.Add(MD_STREAM_MISC_INFO, rva, sizeof(misc));
}

void WriteRawStream(DumpOutput& out, StreamDirectory& dir, uint32_t type, const char* bytes, long length) {
  // An empty or negative length leaves the stream out of the directory altogether.
  if (length <= 0 || !out.Align(8)) return;
  uint32_t rva = out.Rva();
  if (out.Append(bytes, static_cast<size_t>(length))) dir.Add(type, rva, static_cast<uint32_t>(length));
}

bool WriteHeader(DumpOutput& out, FileHandle file, const StreamDirectory& dir, uint32_t timeDateStamp) {
  // Pending stream data goes out first. Until the writes below, the file starts with the reserved
  // zeros and has no signature, so an interrupted dump does not pass for a complete one.
  if (!out.Flush()) return false;
  MDHeader header{};
  header.signature = MD_SIGNATURE;
  header.version = MD_VERSION;
  header.numberOfStreams = static_cast<uint32_t>(dir.Count());
  header.streamDirectoryRva = sizeof(MDHeader);
  header.timeDateStamp = timeDateStamp;
  return WriteFileAt(file, 0, &header, sizeof(header)) &&
         WriteFileAt(file, sizeof(header), dir.Entries(), sizeof(MDDirectory) * dir.Count());
}

}  // namespace minidump
}  // namespace platform
