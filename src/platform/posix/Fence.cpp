// platform/Fence.h on Linux. A processor fault is a synchronous signal
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL) raised by the kernel; a handler on an
// alternate stack (so that a stack overflow still finds one) hands it to the
// callback and jumps back to the fence with siglongjmp. The callback runs
// inside that signal handler: async-signal-safe calls only.
//
// What a FaultReport holds here: exceptionCode is the signal number (SIGABRT
// for a software failure), exceptionFlags the signal's si_code (0 for a
// software failure), address si_addr (the program counter for a software
// failure), threadId the kernel's thread id (gettid), and machineContext the
// ucontext_t the kernel gave the handler (getcontext's for a software
// failure), which platform/posix/CpuContext.h reads.
#include "platform/Fence.h"

#include <errno.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace platform {
namespace {

// The processor faults a fence catches.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kFaultSignalCount = sizeof(kFaultSignals) / sizeof(kFaultSignals[0]);

// Room for the dump writer, which runs on this stack: the minidump writer
// keeps a few buffers on it, and sanitizer builds widen frames.
constexpr size_t kAltStackSize = 512 * 1024;

enum FenceState : int {
  FENCE_IDLE = 0,
  FENCE_ARMED = 1,      // the body runs
  FENCE_REPORTING = 2,  // the handler is writing the dump
};

struct Fence {
  sigjmp_buf resume;
  volatile sig_atomic_t state = FENCE_IDLE;
  FaultCallback onFault = nullptr;
  void* faultArg = nullptr;
};

// Read by the signal handler: a plain pointer with initial-exec storage, so
// that reading it never allocates or takes a lock.
thread_local Fence* tFence __attribute__((tls_model("initial-exec"))) = nullptr;

struct sigaction gPrevious[kFaultSignalCount];
std::once_flag gInstallOnce;

int SignalIndex(int sig) {
  for (int i = 0; i < kFaultSignalCount; ++i) {
    if (kFaultSignals[i] == sig) return i;
  }
  return -1;
}

// A fault on a thread without an armed fence gets what it would have got
// without us: the earlier handler (a sanitizer's, say), or the default
// action, which for a real fault means re-running the instruction with the
// default disposition restored, so that the process ends with a core.
void PassOn(int sig, siginfo_t* info, void* uc, bool kernelFault) {
  int index = SignalIndex(sig);
  if (index < 0) return;
  const struct sigaction& previous = gPrevious[index];
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(sig, info, uc);
    return;
  }
  if (previous.sa_handler == SIG_IGN && !kernelFault) return;
  if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    if (!kernelFault) syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), sig);
    return;
  }
  previous.sa_handler(sig);
}

void OnFaultSignal(int sig, siginfo_t* info, void* uc) {
  const int savedErrno = errno;
  // Only what the kernel raises for an instruction is a processor fault; a
  // signal someone sent (kill, raise) keeps its usual meaning.
  const bool kernelFault = info != nullptr && info->si_code > 0;
  Fence* fence = tFence;
  if (fence != nullptr && kernelFault) {
    if (fence->state == FENCE_ARMED) {
      fence->state = FENCE_REPORTING;
      FaultReport report;
      report.exceptionCode = static_cast<uint32_t>(sig);
      report.exceptionFlags = static_cast<uint32_t>(info->si_code);
      report.address = reinterpret_cast<uint64_t>(info->si_addr);
      report.threadId = RawThreadId();
      report.machineContext = uc;
      if (fence->onFault != nullptr) fence->onFault(report, fence->faultArg);
      fence->state = FENCE_IDLE;
      siglongjmp(fence->resume, 1);
    }
    if (fence->state == FENCE_REPORTING) {
      // The dump writer itself faulted (SA_NODEFER lets the signal in
      // again): give up on the dump but still end only this thread.
      fence->state = FENCE_IDLE;
      siglongjmp(fence->resume, 1);
    }
  }
  PassOn(sig, info, uc, kernelFault);
  errno = savedErrno;
}

void InstallHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_sigaction = &OnFaultSignal;
  sigemptyset(&action.sa_mask);
  // SA_ONSTACK: a stack overflow must still find a stack to run on.
  // SA_NODEFER: a fault inside the dump writer reaches the handler again
  // instead of killing the process.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  for (int i = 0; i < kFaultSignalCount; ++i) sigaction(kFaultSignals[i], &action, &gPrevious[i]);
}

// The thread's alternate signal stack for the life of one fenced call; the
// earlier one (a sanitizer may have set one) comes back afterwards.
class AltStack {
 public:
  AltStack() {
    const size_t guard = static_cast<size_t>(getpagesize());
    void* p = mmap(nullptr, kAltStackSize + guard, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return;
    mprotect(p, guard, PROT_NONE);  // an overflow of the handler faults instead of corrupting
    stack_t stack;
    std::memset(&stack, 0, sizeof(stack));
    stack.ss_sp = static_cast<char*>(p) + guard;
    stack.ss_size = kAltStackSize;
    if (sigaltstack(&stack, &previous_) != 0) {
      munmap(p, kAltStackSize + guard);
      return;
    }
    memory_ = p;
    size_ = kAltStackSize + guard;
  }
  ~AltStack() {
    if (memory_ == nullptr) return;
    sigaltstack(&previous_, nullptr);
    munmap(memory_, size_);
  }
  AltStack(const AltStack&) = delete;
  AltStack& operator=(const AltStack&) = delete;

 private:
  void* memory_ = nullptr;
  size_t size_ = 0;
  stack_t previous_{};
};

// Disarms the fence however the fenced call ends.
class FenceScope {
 public:
  FenceScope(Fence& fence) : fence_(fence), outer_(tFence) { tFence = &fence; }
  ~FenceScope() {
    fence_.state = FENCE_IDLE;
    tFence = outer_;
  }
  FenceScope(const FenceScope&) = delete;
  FenceScope& operator=(const FenceScope&) = delete;

 private:
  Fence& fence_;
  Fence* outer_;
};

// Kept out of line so that sigsetjmp's frame holds nothing the compiler
// could keep in a register across the jump.
__attribute__((noinline)) bool RunArmed(Fence& fence, void (*fn)(void*), void* arg) {
  if (sigsetjmp(fence.resume, 1) != 0) return false;
  fence.state = FENCE_ARMED;
  fn(arg);
  fence.state = FENCE_IDLE;
  return true;
}

}  // namespace

uint32_t RawThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

bool RunFenced(void (*fn)(void*), void* arg, FaultCallback onFault, void* faultArg) {
  if (fn == nullptr) return true;
  std::call_once(gInstallOnce, &InstallHandlers);
  // A fault signal that is blocked cannot reach a handler: the kernel
  // ends the process instead.
  sigset_t faults;
  sigemptyset(&faults);
  for (int sig : kFaultSignals) sigaddset(&faults, sig);
  pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
  AltStack stack;
  Fence fence;
  fence.onFault = onFault;
  fence.faultArg = faultArg;
  FenceScope scope(fence);
  return RunArmed(fence, fn, arg);
}

__attribute__((noinline)) void ReportSoftwareFailure(FaultCallback onFault, void* arg) {
  if (onFault == nullptr) return;
  ucontext_t uc;
  std::memset(&uc, 0, sizeof(uc));
  if (getcontext(&uc) != 0) return;
  FaultReport report;
  report.exceptionCode = SIGABRT;
  report.exceptionFlags = 0;
#if defined(__x86_64__)
  report.address = static_cast<uint64_t>(uc.uc_mcontext.gregs[REG_RIP]);
#endif
  report.threadId = RawThreadId();
  report.machineContext = &uc;
  onFault(report, arg);
}

}  // namespace platform
