// A thread's processor state as a crash dump records it, read from the
// interrupted state a fence hands over (FaultReport's machineContext: on
// Linux the ucontext_t the kernel gave the signal handler, or the one
// getcontext filled for a software failure). x86-64 only; on another
// processor nothing is known and the calls answer false.
//
// Threads: any thread, including a signal handler (no heap, no locks).
#pragma once
#include <cstdint>

namespace platform {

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

}  // namespace platform
