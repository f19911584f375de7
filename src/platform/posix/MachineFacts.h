// What a crash dump says about the machine: the processor (CPUID), how many
// processors the process may use, and the kernel's name and release.
// Async-signal-safe: no heap, no locks.
//
// Threads: any thread, including a signal handler.
#pragma once
#include <cstdint>

namespace platform {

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

}  // namespace platform
