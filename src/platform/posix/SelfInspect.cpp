/*
 * Lets a process examine itself: it reads its own memory, memory map, threads, registers and
 * machine facts into buffers the caller provides, with no state kept between calls. The usual path
 * is to fetch the map text with ReadSelfFile, split it with ParseMappings and hand the records to
 * ListModules, which picks out the ELF images and their build ids. Mappings and modules point at
 * their paths inside that text, so the text must stay unchanged for as long as either is used.
 * Memory at addresses that may be bad is read through ReadSelfMemory, where the kernel does the
 * copying and a bad page gives a short count instead of a second fault.
 */
#include "platform/SelfInspect.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cstring>

// Nothing here may allocate, lock or use stdio: these functions run inside
// a fault handler, possibly after the fault struck in the middle of malloc.

namespace platform {
namespace {

int OpenReadOnly(const char* path) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Reads until end of file or cap: bytes read, or -1 when the first read fails.
long ReadAll(int fd, char* buf, size_t cap) {
  size_t done = 0;
  while (done < cap) {
    ssize_t n = read(fd, buf + done, cap - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // An error after some bytes have arrived still returns those bytes; the caller cannot tell
      // this from an ordinary end of file.
      return done == 0 ? -1 : static_cast<long>(done);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

// Gives -1 both when the open fails and when the first read fails. No terminator is added, and a
// result equal to cap may mean that the text was cut.
long ReadPath(const char* path, char* buf, size_t cap) {
  int fd = OpenReadOnly(path);
  if (fd < 0) return -1;
  long n = ReadAll(fd, buf, cap);
  close(fd);
  return n;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that IsHexDigit accepted; any other would give a meaningless number.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Parses hex digits (an optional 0x first) at p; advances p. False without digits.
bool ParseHex(const char*& p, const char* end, uint64_t& value) {
  // The prefix is optional because the maps file writes bare digits while the syscall file writes
  // 0x. With "0x7ffc10 " the value becomes 0x7ffc10 and p stops at the space.
  if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  const char* start = p;
  value = 0;
  while (p < end && IsHexDigit(*p)) value = (value << 4) | static_cast<uint64_t>(HexValue(*p++));
  return p != start;
}

// Stops at the first character that is not a digit, so a caller that needs the whole text to be a
// number must also check that p reached end. A value past 64 bits wraps around.
bool ParseDecimal(const char*& p, const char* end, uint64_t& value) {
  const char* start = p;
  value = 0;
  while (p < end && *p >= '0' && *p <= '9') value = value * 10 + static_cast<uint64_t>(*p++ - '0');
  return p != start;
}

void SkipSpaces(const char*& p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
}

// Moves p only on a match, which lets callers chain it with && and leave p at the character that
// did not fit.
bool Expect(const char*& p, const char* end, char c) {
  if (p >= end || *p != c) return false;
  ++p;
  return true;
}

// Appends the decimal text of value at out (no terminator): the new end.
char* AppendDecimal(char* out, char* limit, uint64_t value) {
  // The largest 64-bit value has 20 digits, so 24 are enough. Digits come out lowest first (305 is
  // stored as 5, 0, 3) and are then copied backwards. The do loop makes zero print as "0".
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0 && out < limit) *out++ = digits[--n];
  return out;
}

// Text that does not fit is cut at limit. Callers set limit one byte before the end of their
// buffer to keep room for the terminator they write themselves.
char* AppendText(char* out, char* limit, const char* text) {
  while (*text != 0 && out < limit) *out++ = *text++;
  return out;
}

// Paths are slices of the map text without a terminator, so the lengths must agree before the
// bytes are compared.
bool SamePath(const MemoryMapping& m, const char* path, uint32_t length) {
  return m.pathLength == length && std::memcmp(m.path, path, length) == 0;
}

// The GNU build id of the ELF image whose header is mapped at base.
void FindBuildId(LoadedModule& module) {
  Elf64_Ehdr header;
  if (ReadSelfMemory(module.base, &header, sizeof(header)) != sizeof(header)) return;
  // The program headers are read below as Elf64_Phdr records, so the class and the entry size must
  // match that layout. The upper bound on their number limits the work a damaged header can cause.
  // On an early return the module simply keeps no build id.
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 ||
      header.e_phnum > 512) {
    return;
  }
  const uint64_t table = module.base + header.e_phoff;
  // The image is loaded with its lowest segment at base (rounded to a page).
  uint64_t lowest = UINT64_MAX;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr ph;
    if (ReadSelfMemory(table + i * sizeof(ph), &ph, sizeof(ph)) != sizeof(ph)) return;
    if (ph.p_type == PT_LOAD && ph.p_vaddr < lowest) lowest = ph.p_vaddr;
  }
  if (lowest == UINT64_MAX) return;
  const uint64_t page = static_cast<uint64_t>(getpagesize());
  // The bias turns an address from the file into one in memory. A library linked at 0 and loaded
  // at 0x7f0000000000 has that address as its bias; an executable linked and loaded at 0x400000
  // has bias 0.
  const uint64_t bias = module.base - (lowest & ~(page - 1));
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr ph;
    if (ReadSelfMemory(table + i * sizeof(ph), &ph, sizeof(ph)) != sizeof(ph)) return;
    if (ph.p_type != PT_NOTE) continue;
    uint8_t notes[4096];
    size_t size = ph.p_memsz < sizeof(notes) ? static_cast<size_t>(ph.p_memsz) : sizeof(notes);
    // The read may come back short; size then covers only the bytes that arrived, and the loop
    // below looks no further.
    size = ReadSelfMemory(bias + ph.p_vaddr, notes, size);
    size_t at = 0;
    while (at + sizeof(Elf64_Nhdr) <= size) {
      Elf64_Nhdr note;
      std::memcpy(&note, notes + at, sizeof(note));
      size_t name = at + sizeof(note);
      // Name and descriptor are each padded to 4 bytes. For a note at 0 with a 4-byte name and a
      // 20-byte id, the name is at 12, the id at 16 and the next note at 36.
      size_t desc = name + ((note.n_namesz + 3u) & ~3u);
      size_t next = desc + ((note.n_descsz + 3u) & ~3u);
      // A note that would end beyond the bytes read stops the scan of this segment, so the compare
      // and copy below stay inside the buffer. Other note segments are still tried.
      if (next > size || next <= at) break;
      // The name length of 4 counts the zero after "GNU".
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(notes + name, "GNU", 4) == 0 &&
          note.n_descsz > 0 && note.n_descsz <= sizeof(module.buildId)) {
        std::memcpy(module.buildId, notes + desc, note.n_descsz);
        module.buildIdLength = note.n_descsz;
        return;
      }
      at = next;
    }
  }
}

}  // namespace

// Returns how many bytes were copied from the start of the range, 0 if none. Callers that need a
// whole structure must compare the result with its size, since a short count is the only sign of
// an unreadable address.
size_t ReadSelfMemory(uint64_t address, void* buf, size_t len) {
  if (len == 0) return 0;
  iovec local{buf, len};
  iovec remote{reinterpret_cast<void*>(address), len};
  ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (n >= 0) return static_cast<size_t>(n);
  if (errno == EFAULT) {
    // The range runs into an unreadable page: take it page by page up to
    // there.
    const uint64_t page = static_cast<uint64_t>(getpagesize());
    size_t done = 0;
    while (done < len) {
      uint64_t at = address + done;
      // Pieces end at page boundaries, so one bad page cannot spoil the readable bytes before it.
      // With 4096-byte pages, 0x40 bytes at 0x1FF0 are taken as 0x10 bytes up to 0x2000 and then
      // the remaining 0x30.
      size_t piece = static_cast<size_t>(page - at % page);
      if (piece > len - done) piece = len - done;
      iovec l{static_cast<char*>(buf) + done, piece};
      iovec r{reinterpret_cast<void*>(at), piece};
      ssize_t got = process_vm_readv(getpid(), &l, 1, &r, 1, 0);
      if (got <= 0) break;
      done += static_cast<size_t>(got);
      if (static_cast<size_t>(got) < piece) break;
    }
    return done;
  }
  if (errno != ENOSYS && errno != EPERM) return 0;
  // Where a sandbox forbids process_vm_readv the memory file still answers,
  // and it too fails instead of faulting.
  int fd = OpenReadOnly("/proc/self/mem");
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < len) {
    // In this file the offset is the memory address itself.
    ssize_t r = pread(fd, static_cast<char*>(buf) + done, len - done, static_cast<off_t>(address + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  close(fd);
  return done;
}

// The buffer receives raw bytes without a terminator, and the result follows ReadPath. A value
// outside the enum leaves path null and gives -1.
long ReadSelfFile(SelfFile which, char* buf, size_t cap) {
  const char* path = nullptr;
  switch (which) {
    case SelfFile::MAPS: path = "/proc/self/maps"; break;
    case SelfFile::STATUS: path = "/proc/self/status"; break;
    case SelfFile::COMMAND_LINE: path = "/proc/self/cmdline"; break;
    case SelfFile::AUX_VECTOR: path = "/proc/self/auxv"; break;
    case SelfFile::CPU_INFO: path = "/proc/cpuinfo"; break;
    case SelfFile::LSB_RELEASE: path = "/etc/lsb-release"; break;
  }
  if (path == nullptr) return -1;
  return ReadPath(path, buf, cap);
}

long ReadExecutablePath(char* buf, size_t cap) {
  ssize_t n = readlink("/proc/self/exe", buf, cap);
  // readlink cuts a long path silently and adds no terminator. A result that fills the buffer may
  // therefore be cut and is refused.
  if (n <= 0 || static_cast<size_t>(n) >= cap) return -1;
  return static_cast<long>(n);
}

int ListThreadIds(uint32_t* ids, int cap) {
  int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int count = 0;
  alignas(8) char buf[4096];
  for (;;) {
    // The raw system call fills a stack buffer; opendir would allocate, which is ruled out here.
    long n = syscall(SYS_getdents64, fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      // struct linux_dirent64: u64 ino, s64 off, u16 reclen, u8 type, name.
      uint16_t reclen;
      std::memcpy(&reclen, buf + at + 16, sizeof(reclen));
      if (reclen == 0) break;
      const char* name = buf + at + 19;
      const char* end = name + std::strlen(name);
      uint64_t tid;
      // ParseDecimal moves name forward, so name == end holds only for names made entirely of
      // digits. This drops "." and "..". Threads beyond cap are left out without notice.
      if (ParseDecimal(name, end, tid) && name == end && count < cap) ids[count++] = static_cast<uint32_t>(tid);
      at += reclen;
    }
  }
  close(fd);
  return count;
}

// Finds where another thread of this process is waiting, from the kernel's text for it. It gives
// false if the thread stays on a processor through all the attempts, has gone, or shows a zero
// stack pointer; the outputs may have been changed by then.
bool BlockedThreadState(uint32_t threadId, uint64_t& stackPointer, uint64_t& programCounter) {
  char path[64];
  char* p = AppendText(path, path + sizeof(path) - 1, "/proc/self/task/");
  p = AppendDecimal(p, path + sizeof(path) - 1, threadId);
  p = AppendText(p, path + sizeof(path) - 1, "/syscall");
  *p = 0;
  // "nr arg1 .. arg6 sp pc", or "-1 sp pc" when blocked outside a system
  // call, or "running".
  char text[256];
  long n = -1;
  // A thread that waits in short slices is often on a processor for a
  // moment; a few more looks usually find it back in the kernel.
  for (int attempt = 0; attempt < 20; ++attempt) {
    n = ReadPath(path, text, sizeof(text));
    // An 'r' starts "running", which carries no addresses. Resetting n makes the check after the
    // loop fail if this was the last attempt.
    if (n > 0 && text[0] != 'r') break;
    n = -1;
    sched_yield();
  }
  if (n <= 0) return false;
  const char* tokens[10];
  int count = 0;
  const char* end = text + n;
  for (const char* q = text; q < end && count < 10;) {
    while (q < end && (*q == ' ' || *q == '\n')) ++q;
    if (q >= end) break;
    tokens[count++] = q;
    while (q < end && *q != ' ' && *q != '\n') ++q;
  }
  if (count < 3) return false;
  // Counting from the end serves both forms: "-1 sp pc" has 3 tokens and uses 1 and 2, the full
  // form has 9 and uses 7 and 8. Tokens are only start positions; ParseHex stops at the space
  // after the digits.
  const char* sp = tokens[count - 2];
  const char* pc = tokens[count - 1];
  return ParseHex(sp, end, stackPointer) && ParseHex(pc, end, programCounter) && stackPointer != 0;
}

// Lines that do not parse are skipped, not treated as an error, and lines beyond cap are dropped.
// The records keep the order of the text, which ListModules relies on.
int ParseMappings(const char* text, size_t length, MemoryMapping* out, int cap) {
  int count = 0;
  const char* p = text;
  const char* end = text + length;
  while (p < end && count < cap) {
    const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (lineEnd == nullptr) lineEnd = end;
    // start-end perms offset dev inode [path]
    MemoryMapping m;
    uint64_t inode;
    const char* q = p;
    // The last condition makes sure that the four permission characters read below lie within the
    // line.
    bool ok = ParseHex(q, lineEnd, m.start) && Expect(q, lineEnd, '-') && ParseHex(q, lineEnd, m.end) &&
              Expect(q, lineEnd, ' ') && lineEnd - q >= 4;
    if (ok) {
      m.readable = q[0] == 'r';
      m.writable = q[1] == 'w';
      m.executable = q[2] == 'x';
      q += 4;
      SkipSpaces(q, lineEnd);
      uint64_t major, minor;
      ok = ParseHex(q, lineEnd, m.offset) && Expect(q, lineEnd, ' ') && ParseHex(q, lineEnd, major) &&
           Expect(q, lineEnd, ':') && ParseHex(q, lineEnd, minor);
      SkipSpaces(q, lineEnd);
      ok = ok && ParseDecimal(q, lineEnd, inode);
    }
    if (ok && m.end > m.start) {
      SkipSpaces(q, lineEnd);
      // The path is the rest of the line, so spaces inside it are kept. An anonymous mapping ends
      // after the inode and gets length 0.
      m.path = q;
      m.pathLength = static_cast<uint32_t>(lineEnd - q);
      out[count++] = m;
    }
    p = lineEnd + 1;
  }
  return count;
}

// The end address is exclusive: a mapping from 0x1000 to 0x2000 holds 0x1FFF but not 0x2000. The
// result points into the caller's array.
const MemoryMapping* FindMapping(const MemoryMapping* mappings, int count, uint64_t address) {
  for (int i = 0; i < count; ++i) {
    if (address >= mappings[i].start && address < mappings[i].end) return &mappings[i];
  }
  return nullptr;
}

int ListModules(const MemoryMapping* mappings, int count, LoadedModule* out, int cap) {
  char exe[4096];
  long exeLength = ReadExecutablePath(exe, sizeof(exe));
  int found = 0;
  for (int i = 0; i < count && found < cap; ++i) {
    const MemoryMapping& m = mappings[i];
    // An image is recognised by the mapping of its file's start, where the ELF header lies. Names
    // such as [stack] do not begin with a slash and are passed over, as are anonymous mappings.
    if (m.offset != 0 || m.pathLength == 0 || m.path[0] != '/' || !m.readable) continue;
    char magic[4];
    if (ReadSelfMemory(m.start, magic, sizeof(magic)) != sizeof(magic) || std::memcmp(magic, ELFMAG, SELFMAG) != 0) {
      continue;
    }
    LoadedModule& module = out[found];
    module = LoadedModule();
    module.base = m.start;
    module.end = m.end;
    module.path = m.path;
    module.pathLength = m.pathLength;
    // The file's later mappings (its code, data, ...) up to a new load of it.
    for (int j = i + 1; j < count; ++j) {
      if (!SamePath(mappings[j], m.path, m.pathLength)) continue;
      // Offset 0 of the same file again means that it was loaded a second time; that load becomes
      // a module of its own when the outer loop gets there.
      if (mappings[j].offset == 0) break;
      module.end = mappings[j].end;
    }
    FindBuildId(module);
    ++found;
  }
  // The executable goes first, as debuggers expect.
  if (exeLength > 0) {
    for (int i = 1; i < found; ++i) {
      if (out[i].pathLength == static_cast<uint32_t>(exeLength) &&
          std::memcmp(out[i].path, exe, static_cast<size_t>(exeLength)) == 0) {
        LoadedModule exeModule = out[i];
        // Shifts the modules before it up by one, so the others keep their order: a, b, exe
        // becomes exe, a, b.
        for (int k = i; k > 0; --k) out[k] = out[k - 1];
        out[0] = exeModule;
        break;
      }
    }
  }
  return found;
}

bool StackAndProgramCounter(const void* machineContext, uint64_t& stackPointer, uint64_t& programCounter) {
#if defined(__x86_64__)
  if (machineContext == nullptr) return false;
  const auto* uc = static_cast<const ucontext_t*>(machineContext);
  stackPointer = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
  programCounter = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
  return true;
#else
  (void)machineContext;
  stackPointer = programCounter = 0;
  return false;
#endif
}

// The output is reset first, so after a false return it holds no registers from an earlier call.
bool RegistersFromContext(const void* machineContext, CpuRegisters& out) {
  out = CpuRegisters();
#if defined(__x86_64__)
  if (machineContext == nullptr) return false;
  const auto* uc = static_cast<const ucontext_t*>(machineContext);
  const greg_t* g = uc->uc_mcontext.gregs;
  auto r = [g](int index) { return static_cast<uint64_t>(g[index]); };
  out.rax = r(REG_RAX);
  out.rbx = r(REG_RBX);
  out.rcx = r(REG_RCX);
  out.rdx = r(REG_RDX);
  out.rsi = r(REG_RSI);
  out.rdi = r(REG_RDI);
  out.rbp = r(REG_RBP);
  out.rsp = r(REG_RSP);
  out.r8 = r(REG_R8);
  out.r9 = r(REG_R9);
  out.r10 = r(REG_R10);
  out.r11 = r(REG_R11);
  out.r12 = r(REG_R12);
  out.r13 = r(REG_R13);
  out.r14 = r(REG_R14);
  out.r15 = r(REG_R15);
  out.rip = r(REG_RIP);
  out.eflags = static_cast<uint32_t>(r(REG_EFL));
  // cs in bits 0-15, gs 16-31, fs 32-47, ss 48-63. A state from getcontext
  // has none of them; user mode runs with the fixed selectors anyway.
  const uint64_t segments = r(REG_CSGSFS);
  out.cs = static_cast<uint16_t>(segments & 0xFFFF);
  out.gs = static_cast<uint16_t>((segments >> 16) & 0xFFFF);
  out.fs = static_cast<uint16_t>((segments >> 32) & 0xFFFF);
  out.ss = static_cast<uint16_t>((segments >> 48) & 0xFFFF);
  if (out.cs == 0) out.cs = 0x33;
  if (out.ss == 0 || (uc->uc_flags & 0x2) == 0) out.ss = 0x2B;  // UC_SIGCONTEXT_SS: ss is valid only with it
  out.control = true;
  out.integer = true;
  // The floating-point state lies outside the register array and may be absent; the flag is set
  // only once it has been copied.
  if (uc->uc_mcontext.fpregs != nullptr) {
    std::memcpy(out.fxsave, uc->uc_mcontext.fpregs, sizeof(out.fxsave));
    out.floating = true;
  }
  return true;
#else
  (void)machineContext;
  return false;
#endif
}

void ReadMachineFacts(MachineFacts& out) {
  out = MachineFacts();
#if defined(__x86_64__)
  out.x86_64 = true;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    // The vendor text is spread over EBX, EDX and ECX in that order. It fills 12 bytes and no
    // terminator is written here.
    std::memcpy(out.cpuVendor, &b, 4);
    std::memcpy(out.cpuVendor + 4, &d, 4);
    std::memcpy(out.cpuVendor + 8, &c, 4);
  }
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    out.cpuidVersion = a;
    out.cpuidFeatures = d;
    // The extended fields count only for certain families. Version 0x906EA gives family 6, model
    // 0xE + 0x90 = 0x9E and stepping 10; 0x800F11 gives family 15 + 8 = 23, model 1 and stepping
    // 1.
    unsigned family = (a >> 8) & 0xF;
    unsigned model = (a >> 4) & 0xF;
    if (family == 0xF) family += (a >> 20) & 0xFF;
    if (family == 0x6 || family >= 0xF) model += ((a >> 16) & 0xF) << 4;
    out.cpuFamily = static_cast<uint16_t>(family);
    out.cpuModel = static_cast<uint16_t>(model);
    out.cpuStepping = static_cast<uint16_t>(a & 0xF);
  }
  if (__get_cpuid(0x80000001, &a, &b, &c, &d)) out.cpuidExtFeatures = b;
#endif
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors the calling thread may run on, which can be fewer than the machine has.
  // The result field is one byte, so 300 would be stored as 255.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    out.processorCount = static_cast<uint8_t>(n > 255 ? 255 : n);
  }
  struct utsname names;
  if (uname(&names) == 0) {
    char* limit = out.description + sizeof(out.description) - 1;
    char* p = AppendText(out.description, limit, names.sysname);
    p = AppendText(p, limit, " ");
    p = AppendText(p, limit, names.release);
    p = AppendText(p, limit, " ");
    p = AppendText(p, limit, names.version);
    p = AppendText(p, limit, " ");
    p = AppendText(p, limit, names.machine);
    *p = 0;
    // "6.1.0-18-amd64": major.minor.patch
    const char* q = names.release;
    const char* end = q + std::strlen(q);
    uint64_t v;
    if (ParseDecimal(q, end, v)) out.kernelMajor = static_cast<uint32_t>(v);
    // A missing dot leaves q in place and the remaining fields at their defaults: "6.1-rc1" gives
    // 6 and 1 but no patch number.
    if (Expect(q, end, '.') && ParseDecimal(q, end, v)) out.kernelMinor = static_cast<uint32_t>(v);
    if (Expect(q, end, '.') && ParseDecimal(q, end, v)) out.kernelPatch = static_cast<uint32_t>(v);
  }
}

uint32_t SelfProcessId() { return static_cast<uint32_t>(getpid()); }

// Whole seconds; the zeroed timespec makes the result 0 if the clock cannot be read.
uint64_t UnixTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec);
}

}  // namespace platform
