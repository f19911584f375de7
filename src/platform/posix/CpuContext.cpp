/*
 * Picks the x86-64 registers out of a ucontext_t, either the two a stack walk starts from or the
 * whole set with flags for the groups that were filled. Both calls only read the context and write
 * to the caller's variables.
 */
#include "platform/posix/CpuContext.h"

#include <signal.h>
#include <ucontext.h>

#include <cstring>

namespace platform {

bool StackAndProgramCounter(const void* machineContext, uint64_t& stackPointer, uint64_t& programCounter) {
#if defined(__x86_64__)
  // Here a null context leaves both outputs as they were, so they mean something only after true.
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

bool RegistersFromContext(const void* machineContext, CpuRegisters& out) {
  // Cleared first, so after false no group flag is set; ds and es stay 0 even on success.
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
  // For example, 0x002B000000000033 gives cs 0x33, gs 0, fs 0 and ss 0x2B.
  out.cs = static_cast<uint16_t>(segments & 0xFFFF);
  out.gs = static_cast<uint16_t>((segments >> 16) & 0xFFFF);
  out.fs = static_cast<uint16_t>((segments >> 32) & 0xFFFF);
  out.ss = static_cast<uint16_t>((segments >> 48) & 0xFFFF);
  if (out.cs == 0) out.cs = 0x33;
  if (out.ss == 0 || (uc->uc_flags & 0x2) == 0) out.ss = 0x2B;  // UC_SIGCONTEXT_SS: ss is valid only with it
  out.control = true;
  out.integer = true;
  // fpregs is a pointer and may be null; then floating stays false and the image stays zero.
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

}  // namespace platform
