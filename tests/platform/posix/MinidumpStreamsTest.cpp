// The Linux minidump's streams (our own writer; Windows has dbghelp's), each written from a known input and read
// back with the tests' strict reader: every field lands where a debugger
// looks for it, names are converted to UTF-16 (bad bytes become U+FFFD),
// the stack bytes are the thread's own, and a stream with nothing to hold
// is left out of the directory. The output's buffer is kept small so that
// the streams cross many flushes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/MinidumpReader.h"
#include "common/TestSupport.h"
#include "platform/SafeIo.h"
#include "platform/posix/MinidumpStreams.h"

namespace {

using namespace platform::minidump;

struct ModuleCase {
  std::string path;     // as the memory map gives it (UTF-8, maybe broken)
  std::string name;     // as the reader decodes the dump's UTF-16 name
  uint64_t size;        // end - base
  uint32_t sizeInDump;  // capped at 32 bits
  std::string buildId;
};

TEST(MinidumpStreams, EachStreamFromAKnownInput) {
  vrtest::TempDir dir;
  platform::FileHandle folder = platform::OpenFolder(dir.path().c_str());
  ASSERT_NE(folder, platform::INVALID_FILE_HANDLE);
  platform::FileHandle file = platform::CreateNewLockedFile(folder, "known.dmp");
  platform::CloseFile(folder);
  ASSERT_NE(file, platform::INVALID_FILE_HANDLE);
  char buffer[48];
  std::vector<char> chunk(CHUNK_BYTES);
  DumpOutput out(file, buffer, sizeof(buffer));
  StreamDirectory directory;
  ASSERT_TRUE(ReserveHeader(out));

  // Threads: the failing one with its stack in a known buffer, and one whose
  // stack pointer lies in no mapping (listed, but without memory).
  std::vector<char> stack(8192);
  for (size_t i = 0; i < stack.size(); ++i) stack[i] = static_cast<char>(i * 13 + 1);
  const uint64_t stackBase = reinterpret_cast<uint64_t>(stack.data());
  platform::MemoryMapping mapping;
  mapping.start = stackBase;
  mapping.end = stackBase + stack.size();
  mapping.readable = mapping.writable = true;
  ThreadRecord threads[2];
  threads[0].threadId = 101;
  platform::CpuRegisters& r = threads[0].registers;
  r.control = r.integer = true;
  r.rax = 0xA1;
  r.rbx = 0xB1;
  r.r15 = 0xF15;
  r.rip = 0x401234;
  r.rsp = stackBase + 1024;
  r.eflags = 0x246;
  r.cs = 0x33;
  r.ss = 0x2B;
  r.fs = 0x7;
  threads[1].threadId = 202;
  threads[1].registers.control = true;
  threads[1].registers.rsp = 0x1000;
  threads[1].registers.rip = 0x402000;
  WriteThreadList(out, directory, threads, 2, &mapping, 1, chunk.data());

  const ModuleCase moduleCases[] = {
      {"/usr/bin/plain", "/usr/bin/plain", 0x5000, 0x5000, std::string("\x01\x02\x03\x04", 4)},
      {"/lib/a\xff" "b.so", "/lib/a\xef\xbf\xbd" "b.so", 0x1000, 0x1000, ""},
      {"/opt/\xf0\x9f\x98\x80.so", "/opt/\xf0\x9f\x98\x80.so", 0x2000, 0x2000, std::string(20, '\x7f')},
      {"/opt/cut\xe2\x82", "/opt/cut\xef\xbf\xbd", 0x1'0000'0000ull + 5, 0xFFFFFFFFu, ""},
  };
  constexpr int kModules = sizeof(moduleCases) / sizeof(moduleCases[0]);
  platform::LoadedModule modules[kModules];
  for (int i = 0; i < kModules; ++i) {
    modules[i].base = 0x7f0000000000ull + 0x100000000ull * i;
    modules[i].end = modules[i].base + moduleCases[i].size;
    modules[i].path = moduleCases[i].path.data();
    modules[i].pathLength = static_cast<uint32_t>(moduleCases[i].path.size());
    std::memcpy(modules[i].buildId, moduleCases[i].buildId.data(), moduleCases[i].buildId.size());
    modules[i].buildIdLength = static_cast<uint32_t>(moduleCases[i].buildId.size());
  }
  MDModule entries[kModules];
  WriteModuleList(out, directory, modules, kModules, entries, chunk.data());
  WriteMemoryList(out, directory, threads, 2);

  platform::FaultReport fault;
  fault.exceptionCode = 11;
  fault.exceptionFlags = 1;
  fault.address = 16;
  fault.threadId = 101;
  WriteException(out, directory, fault, threads[0].contextRva);

  platform::MachineFacts facts;
  facts.x86_64 = true;
  facts.processorCount = 4;
  facts.cpuFamily = 6;
  facts.cpuModel = 0x55;
  facts.cpuStepping = 7;
  std::memcpy(facts.cpuVendor, "GenuineIntel", 12);
  facts.cpuidVersion = 0x50657;
  facts.cpuidFeatures = 0xBFEBFBFF;
  facts.cpuidExtFeatures = 0x1234;
  facts.kernelMajor = 6;
  facts.kernelMinor = 1;
  facts.kernelPatch = 42;
  std::strcpy(facts.description, "Linux 6.1.42 #1 SMP x86_64");
  WriteSystemInfo(out, directory, facts, chunk.data());
  WriteMiscInfo(out, directory, 4242);
  const std::string maps = "00400000-00401000 r-xp 00000000 08:01 7 /usr/bin/plain\n";
  WriteRawStream(out, directory, MD_STREAM_LINUX_MAPS, maps.data(), static_cast<long>(maps.size()));
  WriteRawStream(out, directory, MD_STREAM_LINUX_LSB_RELEASE, "", 0);      // an empty file
  WriteRawStream(out, directory, MD_STREAM_LINUX_CMD_LINE, nullptr, -1);  // a missing one
  ASSERT_TRUE(WriteHeader(out, file, directory, 1234));
  platform::CloseFile(file);

  vrtest::ParsedDump d;
  ASSERT_TRUE(vrtest::ReadDumpFile(dir.path() + "/known.dmp", d));
  ASSERT_TRUE(d.problems.empty()) << ::testing::PrintToString(d.problems);
  EXPECT_EQ(+d.header.numberOfStreams, 7u);
  EXPECT_EQ(+d.header.timeDateStamp, 1234u);
  EXPECT_EQ(d.streams.count(MD_STREAM_LINUX_LSB_RELEASE), 0u);
  EXPECT_EQ(d.streams.count(MD_STREAM_LINUX_CMD_LINE), 0u);

  // Threads, their contexts and the one stack that could be read.
  ASSERT_EQ(d.threads.size(), 2u);
  EXPECT_EQ(+d.threads[0].threadId, 101u);
  EXPECT_EQ(+d.threads[1].threadId, 202u);
  MDContextAmd64 c = d.Context(d.threads[0].threadContext);
  EXPECT_EQ(+c.contextFlags, MD_CONTEXT_AMD64_CONTROL | MD_CONTEXT_AMD64_INTEGER | MD_CONTEXT_AMD64_SEGMENTS);
  EXPECT_EQ(+c.rax, 0xA1u);
  EXPECT_EQ(+c.rbx, 0xB1u);
  EXPECT_EQ(+c.r15, 0xF15u);
  EXPECT_EQ(+c.rip, 0x401234u);
  EXPECT_EQ(+c.rsp, stackBase + 1024);
  EXPECT_EQ(+c.eFlags, 0x246u);
  EXPECT_EQ(+c.segFs, 0x7u);
  MDContextAmd64 other = d.Context(d.threads[1].threadContext);
  EXPECT_EQ(+other.contextFlags, +MD_CONTEXT_AMD64_CONTROL);
  EXPECT_EQ(+other.rsp, 0x1000u);
  EXPECT_EQ(+other.segCs, 0x33u);  // user mode's selectors when none is known
  EXPECT_EQ(+other.segSs, 0x2Bu);
  EXPECT_EQ(+d.threads[1].stack.memory.dataSize, 0u);
  ASSERT_EQ(d.memory.size(), 1u);
  const uint64_t low = stackBase + 1024 - RED_ZONE_BYTES;
  EXPECT_EQ(+d.memory[0].startOfMemoryRange, low);
  ASSERT_EQ(+d.memory[0].memory.dataSize, stack.size() - (low - stackBase));
  EXPECT_EQ(d.bytes.substr(d.memory[0].memory.rva, d.memory[0].memory.dataSize),
            std::string(stack.data() + (low - stackBase), stack.size() - (low - stackBase)));
  EXPECT_EQ(+d.threads[0].stack.memory.rva, +d.memory[0].memory.rva);

  ASSERT_EQ(d.modules.size(), static_cast<size_t>(kModules));
  for (int i = 0; i < kModules; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.modules[i].name, moduleCases[i].name);
    EXPECT_EQ(d.modules[i].base, modules[i].base);
    EXPECT_EQ(d.modules[i].size, moduleCases[i].sizeInDump);
    EXPECT_EQ(d.modules[i].cvRecord, moduleCases[i].buildId.empty() ? "" : "LEpB" + moduleCases[i].buildId);
  }

  ASSERT_TRUE(d.exception.has_value());
  EXPECT_EQ(+d.exception->threadId, 101u);
  EXPECT_EQ(+d.exception->exceptionCode, 11u);
  EXPECT_EQ(+d.exception->exceptionFlags, 1u);
  EXPECT_EQ(+d.exception->exceptionAddress, 16u);

  ASSERT_TRUE(d.system.has_value());
  EXPECT_EQ(+d.system->processorArchitecture, MD_CPU_ARCHITECTURE_AMD64);
  EXPECT_EQ(+d.system->processorLevel, 6u);
  EXPECT_EQ(+d.system->processorRevision, 0x5507u);
  EXPECT_EQ(+d.system->numberOfProcessors, 4u);
  EXPECT_EQ(+d.system->majorVersion, 6u);
  EXPECT_EQ(+d.system->minorVersion, 1u);
  EXPECT_EQ(+d.system->buildNumber, 42u);
  EXPECT_EQ(+d.system->platformId, MD_OS_LINUX);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.system->vendorId), 12), "GenuineIntel");
  EXPECT_EQ(+d.system->versionInformation, 0x50657u);
  EXPECT_EQ(+d.system->featureInformation, 0xBFEBFBFFu);
  EXPECT_EQ(+d.system->amdExtendedCpuFeatures, 0x1234u);
  EXPECT_EQ(d.csdVersion, facts.description);

  ASSERT_TRUE(d.misc.has_value());
  EXPECT_EQ(+d.misc->processId, 4242u);
  EXPECT_EQ(+d.misc->flags1, MD_MISC1_PROCESS_ID);
  EXPECT_EQ(d.Stream(MD_STREAM_LINUX_MAPS), maps);
}

}  // namespace
