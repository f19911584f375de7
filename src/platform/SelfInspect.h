// Looking at the own process from inside a fault handler, for crash dumps:
// memory, threads, mappings, loaded modules, registers, machine facts, and
// the few system files a dump carries. Everything here is async-signal-safe:
// no heap, no locks, plain system calls into buffers the caller supplies.
// Any thread, including a signal handler.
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

// A thread's processor state, x86-64 registers as a dump records them.
struct CpuRegisters {
  bool control = false;   // rip, rsp (and cs, ss, eflags when integer is set)
  bool integer = false;   // every general register and the segments
  bool floating = false;  // the 512-byte FXSAVE image
  uint64_t rax = 0, rbx = 0, rcx = 0, rdx = 0, rsi = 0, rdi = 0, rbp = 0, rsp = 0;
  uint64_t r8 = 0, r9 = 0, r10 = 0, r11 = 0, r12 = 0, r13 = 0, r14 = 0, r15 = 0;
  uint64_t rip = 0;
  uint32_t eflags = 0;
  uint16_t cs = 0, ds = 0, es = 0, fs = 0, gs = 0, ss = 0;
  uint8_t fxsave[512] = {};
};

// The registers of the state a fence handed over (FaultReport's
// machineContext). False on a processor this does not know.
bool RegistersFromContext(const void* machineContext, CpuRegisters& out);

// Stack pointer and program counter of a state.
bool StackAndProgramCounter(const void* machineContext, uint64_t& stackPointer, uint64_t& programCounter);

struct MachineFacts {
  bool x86_64 = false;
  uint8_t processorCount = 0;  // processors the process may run on, at most 255
  uint16_t cpuFamily = 0;
  uint16_t cpuModel = 0;
  uint16_t cpuStepping = 0;
  char cpuVendor[12] = {};        // CPUID leaf 0: EBX, EDX, ECX
  uint32_t cpuidVersion = 0;      // CPUID leaf 1 EAX
  uint32_t cpuidFeatures = 0;     // CPUID leaf 1 EDX
  uint32_t cpuidExtFeatures = 0;  // CPUID 0x80000001 EBX
  uint32_t kernelMajor = 0;
  uint32_t kernelMinor = 0;
  uint32_t kernelPatch = 0;
  char description[400] = {};     // "sysname release version machine", terminated
};
void ReadMachineFacts(MachineFacts& out);

uint32_t SelfProcessId();
// Seconds since 1970 (UTC).
uint64_t UnixTimeNow();

}  // namespace platform
