// The platform facilities the crash dump stands on: reading the own
// process (memory, threads, mappings, modules, registers) and the fence's
// software-failure report. Linux only: /proc, ELF modules and signal
// contexts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "common/TestSupport.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Fence.h"
#include "platform/Module.h"
#include "platform/SafeIo.h"
#include "platform/posix/CpuContext.h"
#include "platform/posix/ElfModules.h"
#include "platform/posix/ProcessFiles.h"

namespace {

TEST(SelfInspect, ReadSelfMemoryCopiesOrFailsWithoutFaulting) {
  char source[64];
  // 7 is odd, so the 64 bytes all differ even after wrapping at 256 (index 37 gives 259, stored as
  // 3). A copy that was shifted or repeated would fail the comparison.
  for (size_t i = 0; i < sizeof(source); ++i) source[i] = static_cast<char>(i * 7);
  char copy[64] = {};
  EXPECT_EQ(platform::ReadSelfMemory(reinterpret_cast<uint64_t>(source), copy, sizeof(copy)), sizeof(copy));
  EXPECT_EQ(std::memcmp(source, copy, sizeof(copy)), 0);
  // The first page is never mapped.
  EXPECT_EQ(platform::ReadSelfMemory(8, copy, sizeof(copy)), 0u);
  // Reserved memory followed by a released page: the copy stops where the
  // mapping ends.
  const size_t page = 4096;
  // Both pages come from one reservation so that they are adjacent. Releasing the second then puts
  // the end of the mapping at a known address, two + page.
  auto* two = static_cast<char*>(platform::ReserveMemory(2 * page));
  ASSERT_NE(two, nullptr);
  platform::ReleaseMemory(two + page, page);
  std::vector<char> across(2 * page);
  // The read starts 16 bytes before the released page and asks for 64, so a partial count of 16 is
  // expected rather than 0 or an error.
  EXPECT_EQ(platform::ReadSelfMemory(reinterpret_cast<uint64_t>(two + page - 16), across.data(), 64), 16u);
  platform::ReleaseMemory(two, page);
}

// A second thread parks itself in an event wait, and the test then looks at it from outside: first
// in the thread list, then through its stack pointer and program counter, which are matched
// against the process's mappings.
TEST(SelfInspect, ThreadsAndTheirStateInTheKernel) {
  platform::Event release(true);
  std::atomic<uint32_t> id{0};
  std::atomic<uint64_t> local{0};
  std::thread waiter([&] {
    int onStack = 0;
    // Stored before id, because the test waits only for id to become nonzero and then relies on
    // local being set as well.
    local = reinterpret_cast<uint64_t>(&onStack);
    id = platform::CurrentThreadId();
    // The wait keeps the thread in the kernel and its frame alive, so the address in local stays
    // meaningful until release is set.
    release.Wait(platform::Event::kInfinite);
  });
  ASSERT_TRUE(vrtest::WaitFor([&] { return id != 0; }));
  uint32_t ids[256];
  int count = platform::ListThreadIds(ids, 256);
  ASSERT_GT(count, 1);
  std::vector<uint32_t> listed(ids, ids + count);
  EXPECT_NE(std::find(listed.begin(), listed.end(), platform::CurrentThreadId()), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), id.load()), listed.end());

  uint64_t sp = 0, pc = 0;
  // The id is published before the thread enters its wait, so the first attempts may find it still
  // running. Polling covers that gap.
  EXPECT_TRUE(vrtest::WaitFor([&] { return platform::BlockedThreadState(id, sp, pc); }));
  // The stack pointer is below the thread's own local, in the same mapping;
  // the program counter is in executable code.
  static char maps[1 << 20];
  // The mappings are read after the thread has started, so that its stack is among them. The
  // buffers are static because 1 MiB of text and 8192 entries are too much to put on the stack.
  long length = platform::ReadSelfFile(platform::SelfFile::MAPS, maps, sizeof(maps));
  ASSERT_GT(length, 0);
  static platform::MemoryMapping mappings[8192];
  int n = platform::ParseMappings(maps, static_cast<size_t>(length), mappings, 8192);
  const platform::MemoryMapping* stack = platform::FindMapping(mappings, n, sp);
  ASSERT_NE(stack, nullptr);
  EXPECT_TRUE(stack->writable);
  EXPECT_LT(sp, local.load());
  // FindMapping returns a pointer into the array, so equal pointers mean that both addresses lie
  // in the same entry.
  EXPECT_EQ(platform::FindMapping(mappings, n, local), stack);
  const platform::MemoryMapping* code = platform::FindMapping(mappings, n, pc);
  ASSERT_NE(code, nullptr);
  EXPECT_TRUE(code->executable);

  // Must come before the join, since the thread waits without a timeout.
  release.Set();
  waiter.join();
}

TEST(SelfInspect, ParseMappings) {
  // Seven lines give six entries: the garbage line is skipped and parsing goes on after it. The
  // entries keep the order of the text, which is not sorted by address here.
  const std::string text =
      "55d0c6a00000-55d0c6a02000 r--p 00000000 08:01 1234                       /usr/bin/x\n"
      "55d0c6a02000-55d0c6a05000 r-xp 00002000 08:01 1234                       /usr/bin/x\n"
      "7ffd1c000000-7ffd1c021000 rw-p 00000000 00:00 0                          [stack]\n"
      "7f0000000000-7f0000001000 rw-s 00000000 00:05 99                         /dev/shm/a name with spaces (deleted)\n"
      "garbage line\n"
      "7f0000002000-7f0000003000 ---p 00000000 00:00 0\n"
      "7f0000004000-7f0000005000 r--p 0000f000 fe:01 77 /short";  // no final newline
  struct {
    uint64_t start, end, offset;
    const char* perms;
    std::string path;
  } want[] = {
      {0x55d0c6a00000, 0x55d0c6a02000, 0, "r--", "/usr/bin/x"},
      {0x55d0c6a02000, 0x55d0c6a05000, 0x2000, "r-x", "/usr/bin/x"},
      {0x7ffd1c000000, 0x7ffd1c021000, 0, "rw-", "[stack]"},
      {0x7f0000000000, 0x7f0000001000, 0, "rw-", "/dev/shm/a name with spaces (deleted)"},
      {0x7f0000002000, 0x7f0000003000, 0, "---", ""},
      {0x7f0000004000, 0x7f0000005000, 0xf000, "r--", "/short"},
  };
  platform::MemoryMapping out[8];
  int n = platform::ParseMappings(text.data(), text.size(), out, 8);
  ASSERT_EQ(n, 6);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i].start, want[i].start);
    EXPECT_EQ(out[i].end, want[i].end);
    EXPECT_EQ(out[i].offset, want[i].offset);
    // Only read, write and execute are compared. The fourth permission letter is not part of the
    // expected text, so the shared "rw-s" line is expected as "rw-".
    std::string perms = {out[i].readable ? 'r' : '-', out[i].writable ? 'w' : '-', out[i].executable ? 'x' : '-'};
    EXPECT_EQ(perms, want[i].perms);
    EXPECT_EQ(std::string(out[i].path, out[i].pathLength), want[i].path);
  }
  // This parse writes the same first two entries again, and n is still 6, so the lookups below
  // search the whole table.
  EXPECT_EQ(platform::ParseMappings(text.data(), text.size(), out, 2), 2);  // stops at cap
  // The end of a mapping is exclusive. 0x55d0c6a02000 ends the first entry and starts the second,
  // so the second is found; 0x55d0c6a05000 ends the second and no other entry holds it.
  EXPECT_EQ(platform::FindMapping(out, n, 0x55d0c6a02000), &out[1]);
  EXPECT_EQ(platform::FindMapping(out, n, 0x55d0c6a05000), nullptr);
}

TEST(SelfInspect, ModulesStartWithTheExecutable) {
  static char maps[1 << 20];
  long length = platform::ReadSelfFile(platform::SelfFile::MAPS, maps, sizeof(maps));
  ASSERT_GT(length, 0);
  static platform::MemoryMapping mappings[8192];
  int n = platform::ParseMappings(maps, static_cast<size_t>(length), mappings, 8192);
  static platform::LoadedModule modules[512];
  int count = platform::ListModules(mappings, n, modules, 512);
  ASSERT_GE(count, 2);
  EXPECT_EQ(std::string(modules[0].path, modules[0].pathLength), platform::ExecutablePath());
  // This very function lies inside the executable's image.
  auto here = reinterpret_cast<uint64_t>(&platform::ListModules);
  // The address tested is that of ListModules, so the range check needs the platform code linked
  // into the test executable, not loaded from a shared library.
  EXPECT_GE(here, modules[0].base);
  EXPECT_LT(here, modules[0].end);
  // The test executable must be linked with a build ID of 20 bytes, or this check fails.
  EXPECT_EQ(modules[0].buildIdLength, 20u);
  for (int i = 0; i < count; ++i) {
    std::string path(modules[i].path, modules[i].pathLength);
    // Starting at i + 1 compares each pair once. A module has several mappings, and they must be
    // merged into one entry; only the same path at the same base counts as a duplicate.
    for (int j = i + 1; j < count; ++j) {
      EXPECT_FALSE(path == std::string(modules[j].path, modules[j].pathLength) && modules[i].base == modules[j].base)
          << path << " listed twice";
    }
  }
}

// Carries what the callback saw back to the test, which checks it after the report call has
// returned.
struct SeenReport {
  platform::FaultReport report;
  platform::CpuRegisters registers;
  bool converted = false;
  uint64_t local = 0;
};

void Record(const platform::FaultReport& fault, void* arg) {
  auto* seen = static_cast<SeenReport*>(arg);
  seen->report = fault;
  // The conversion has to happen inside the callback, while the machine context is still valid;
  // the test later uses only the converted copy.
  seen->converted = platform::RegistersFromContext(fault.machineContext, seen->registers);
  seen->report.machineContext = nullptr;  // not valid after the call
}

TEST(Fence, SoftwareFailureReportsTheCallersState) {
  SeenReport seen;
  int marker = 0;
  seen.local = reinterpret_cast<uint64_t>(&marker);
  platform::ReportSoftwareFailure(&Record, &seen);
  EXPECT_EQ(seen.report.exceptionCode, 6u);
  EXPECT_EQ(seen.report.threadId, platform::CurrentThreadId());
  // Fatal on failure, because the registers below mean nothing unless the conversion succeeded.
  ASSERT_TRUE(seen.converted);
  EXPECT_TRUE(seen.registers.control);
  EXPECT_TRUE(seen.registers.integer);
  EXPECT_EQ(seen.registers.rip, seen.report.address);
  // The reporting frame is below this one on the stack.
  EXPECT_LT(seen.registers.rsp, seen.local);
  // The upper bound ties rsp to this thread's stack: it must lie less than 64 KiB below the
  // marker, not merely at some lower address.
  EXPECT_GT(seen.registers.rsp + 64 * 1024, seen.local);
}

void Count(void* arg) { ++*static_cast<int*>(arg); }
// Sets a flag instead of failing at once, so the test can check after both runs that no fault was
// reported.
void NeverCalled(const platform::FaultReport&, void* arg) { *static_cast<bool*>(arg) = true; }

TEST(Fence, ABodyThatReturnsPassesTheFence) {
  int runs = 0;
  bool faulted = false;
  EXPECT_TRUE(platform::RunFenced(&Count, &runs, &NeverCalled, &faulted));
  // The second run shows that the fence can be entered again after a body has returned normally.
  EXPECT_TRUE(platform::RunFenced(&Count, &runs, &NeverCalled, &faulted));
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(faulted);
  EXPECT_EQ(platform::RawThreadId(), platform::CurrentThreadId());
}

}  // namespace
