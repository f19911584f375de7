#include "thread/VRThreadImpl.h"

#include <cxxabi.h>

#include <atomic>
#include <new>
#include <thread>

#include "logfacade/LogFacade.h"
#include "platform/Clock.h"
#include "platform/Fence.h"
#include "thread/CrashDump.h"
#include "util/FormatText.h"
#include "util/Paths.h"

struct VRThreadImpl::Run {
  Run(const VRThreadImpl* o, ThreadBody b, void* c, ThreadBody h) : owner(o), body(b), context(c), failureHook(h) {}

  // Identity only: the thread never dereferences it, since the owner may be
  // gone by the time the thread ends.
  const VRThreadImpl* owner;
  ThreadBody body;
  void* context;
  ThreadBody failureHook;
  platform::Event stopEvent{true};
  platform::Event doneEvent{true};
  platform::Event reportedEvent{true};  // the failure's dump and log line are done
  std::atomic<uint32_t> threadId{0};
  bool threw = false;  // the body let an exception out (thread-local use only)
};

namespace {

// The run the calling thread belongs to, if it is a worker thread.
thread_local VRThreadImpl::Run* tCurrentRun = nullptr;

void RunBody(void* arg) {
  auto* run = static_cast<VRThreadImpl::Run*>(arg);
  if (run->body == nullptr) return;
  try {
    run->body(run->context);
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must go on unwinding
  } catch (...) {
    run->threw = true;
  }
}

// Writes the dump while the failure is being examined: inside the fault
// handler for a processor fault, at the fence for an exception.
void DumpFailure(const platform::FaultReport& fault, void* plan) {
  if (plan != nullptr) static_cast<CrashDumpPlan*>(plan)->Write(fault);
}

// Sets the done event once, at the latest when the thread routine ends
// however it ends (a cancellation unwinds through it): the thread's last
// touch of the run's events.
class DoneSetter {
 public:
  explicit DoneSetter(VRThreadImpl::Run& run) : run_(run) {}
  ~DoneSetter() { Signal(); }
  void Signal() {
    if (signalled_) return;
    signalled_ = true;
    tCurrentRun = nullptr;
    run_.doneEvent.Set();
  }
  DoneSetter(const DoneSetter&) = delete;
  DoneSetter& operator=(const DoneSetter&) = delete;

 private:
  VRThreadImpl::Run& run_;
  bool signalled_ = false;
};

void ThreadRoutine(std::shared_ptr<VRThreadImpl::Run> run) {
  if (!run) return;
  DoneSetter done(*run);
  tCurrentRun = run.get();
  run->threadId.store(platform::CurrentThreadId(), std::memory_order_release);
  // Prepared now, while the heap and the C library's locks are sound: after
  // a fault they may not be. Without a plan there is no dump, but the fence
  // still holds.
  std::unique_ptr<CrashDumpPlan> plan;
  try {
    plan = std::make_unique<CrashDumpPlan>();
  } catch (...) {
  }
  bool failed = !platform::RunFenced(&RunBody, run.get(), &DumpFailure, plan.get());
  if (run->threw) {
    // The exception has unwound the body's frames by now, so the dump
    // shows this thread at the fence.
    platform::ReportSoftwareFailure(&DumpFailure, plan.get());
    failed = true;
  }
  if (!failed) return;
  // The owner hears first, while its context is certainly alive (once the
  // done event is set it may be torn down): the log line below may be its
  // own writer's.
  if (run->failureHook != nullptr) run->failureHook(run->context);
  // A fault inside the allocator leaves its lock held by this very thread,
  // and whatever follows allocates (pruning, the report, the log line), so
  // it may block for good: the owner is told first, so that Stop returns.
  done.Signal();
  if (plan) plan->Finish();
  VRLog(VRTHREAD_LOG_EXCEPTION, FormatText(VRTHREAD_LOG_EXCEPTION.format, GetCodeModuleFileName().c_str()));
  run->reportedEvent.Set();
}

}  // namespace

VRThreadImpl::VRThreadImpl(ThreadBody body, void* context) : body_(body), context_(context) {}

VRThreadImpl::~VRThreadImpl() = default;

bool VRThreadImpl::Start() {
  std::shared_ptr<Run> run;
  {
    std::lock_guard<std::mutex> guard(runLock_);
    run_.reset();
  }
  try {
    run = std::make_shared<Run>(this, body_, context_, failureHook_);
  } catch (...) {
    return false;
  }
  if (!run->stopEvent.Valid() || !run->doneEvent.Valid()) return false;
  try {
    // Detached: nothing ever joins, so neither destruction nor a new Start
    // can meet a joinable thread. The thread keeps its run alive itself.
    std::thread(&ThreadRoutine, run).detach();
  } catch (...) {
    // No thread: forget the run, so that Stop does not wait for a done
    // event nobody will set.
    return false;
  }
  std::lock_guard<std::mutex> guard(runLock_);
  run_ = std::move(run);
  return true;
}

bool VRThreadImpl::Stop() {
  if (tCurrentRun != nullptr && tCurrentRun->owner == this) {
    tCurrentRun->stopEvent.Set();
    return false;
  }
  std::shared_ptr<Run> run;
  {
    std::lock_guard<std::mutex> guard(runLock_);
    run = run_;
  }
  if (!run) return false;
  run->stopEvent.Set();
  return run->doneEvent.Wait(platform::Event::kInfinite);
}

platform::Event* VRThreadImpl::StopEvent() const {
  if (tCurrentRun != nullptr && tCurrentRun->owner == this) return &tCurrentRun->stopEvent;
  std::lock_guard<std::mutex> guard(runLock_);
  return run_ ? &run_->stopEvent : nullptr;
}

platform::Event* VRThreadImpl::DoneEvent() const {
  if (tCurrentRun != nullptr && tCurrentRun->owner == this) return &tCurrentRun->doneEvent;
  std::lock_guard<std::mutex> guard(runLock_);
  return run_ ? &run_->doneEvent : nullptr;
}

bool VRThreadImpl::WaitFailureReported(uint32_t timeoutMs) const {
  std::shared_ptr<Run> run;
  {
    std::lock_guard<std::mutex> guard(runLock_);
    run = run_;
  }
  return run && run->reportedEvent.Valid() && run->reportedEvent.Wait(timeoutMs);
}

uint32_t VRThreadImpl::ThreadId() const {
  std::lock_guard<std::mutex> guard(runLock_);
  return run_ ? run_->threadId.load(std::memory_order_acquire) : 0;
}
