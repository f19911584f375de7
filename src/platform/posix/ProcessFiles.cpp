#include "platform/posix/ProcessFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/TextScan.h"

// Nothing here may allocate, lock or use stdio: these functions run inside
// a fault handler, possibly after the fault struck in the middle of malloc.

namespace platform {
namespace {

using namespace textscan;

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
      return done == 0 ? -1 : static_cast<long>(done);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

long ReadPath(const char* path, char* buf, size_t cap) {
  int fd = OpenReadOnly(path);
  if (fd < 0) return -1;
  long n = ReadAll(fd, buf, cap);
  close(fd);
  return n;
}

}  // namespace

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
    ssize_t r = pread(fd, static_cast<char*>(buf) + done, len - done, static_cast<off_t>(address + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  close(fd);
  return done;
}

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
  if (n <= 0 || static_cast<size_t>(n) >= cap) return -1;
  return static_cast<long>(n);
}

int ListThreadIds(uint32_t* ids, int cap) {
  int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int count = 0;
  alignas(8) char buf[4096];
  for (;;) {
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
      if (ParseDecimal(name, end, tid) && name == end && count < cap) ids[count++] = static_cast<uint32_t>(tid);
      at += reclen;
    }
  }
  close(fd);
  return count;
}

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
  const char* sp = tokens[count - 2];
  const char* pc = tokens[count - 1];
  return ParseHex(sp, end, stackPointer) && ParseHex(pc, end, programCounter) && stackPointer != 0;
}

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
      m.path = q;
      m.pathLength = static_cast<uint32_t>(lineEnd - q);
      out[count++] = m;
    }
    p = lineEnd + 1;
  }
  return count;
}

const MemoryMapping* FindMapping(const MemoryMapping* mappings, int count, uint64_t address) {
  for (int i = 0; i < count; ++i) {
    if (address >= mappings[i].start && address < mappings[i].end) return &mappings[i];
  }
  return nullptr;
}

}  // namespace platform
