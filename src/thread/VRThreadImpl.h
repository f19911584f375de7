// VRThreadImpl: runs one function on its own thread with a stop request and
// a completion signal, behind a failure fence. Whatever escapes the body (a
// C++ exception, or a processor fault: invalid memory access, integer
// division by zero, illegal instruction, bus error) ends only that thread:
// a crash dump is written, the done event is set, one log line at level 2
// names the executable, and the process runs on. The done event comes
// before the log line (and before the dump folder is pruned): a fault
// inside the allocator leaves the thread holding the heap's lock, and what
// allocates after it may never return, but the owner's Stop does.
//
// Typical owner (the body watches the stop request through its context):
//
//   struct Writer { std::unique_ptr<VRThreadImpl> thread; ... };
//   void Body(void* ctx) {
//     auto* w = static_cast<Writer*>(ctx);
//     platform::Event* stop = w->thread->StopEvent();
//     while (!stop->Wait(10)) { ... }
//   }
//   w.thread = std::make_unique<VRThreadImpl>(&Body, &w);
//   w.thread->Start();  ...  w.thread->Stop();
//
// What a fenced failure may leave behind: the body's frames are abandoned,
// not unwound, after a processor fault, so destructors between the fault and
// the fence do not run: a mutex the body held stays locked, memory it owned
// leaks, and a data structure it was changing may be half changed. The owner
// sees only that the thread ended (its done event is set). For a C++
// exception the frames are unwound normally before the fence catches it, and
// the dump shows the state at the fence, not at the throw.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "logfacade/FixedLogLine.h"
#include "platform/Event.h"

// The work of a thread: gets the context given at construction.
using ThreadBody = void (*)(void* context);

class VRThreadImpl {
 public:
  // Stores body and context; no events and no thread yet. The context is
  // borrowed: it must outlive the thread.
  VRThreadImpl(ThreadBody body, void* context);

  // Neither stops nor waits for the thread: owners call Stop() first. Safe
  // whatever the thread is doing: a thread still running keeps its own
  // events alive and never touches this object again (but its body may
  // still use the context).
  ~VRThreadImpl();

  VRThreadImpl(const VRThreadImpl&) = delete;
  VRThreadImpl& operator=(const VRThreadImpl&) = delete;

  // Creates a fresh manual-reset stop event and done event (both not set),
  // replacing those of an earlier Start, then a thread with the default
  // stack size that runs the body at once. False when an event or the
  // thread cannot be created; then there is no run to stop (Stop answers
  // false). A Start while an earlier thread still runs leaves that thread
  // running on its own events. Owner's thread.
  bool Start();

  // Sets the stop event, then waits without time limit until the done event
  // is set; true when it was. False at once without a successful Start, and
  // when called from the body's own thread (it could only wait for itself).
  // Owner's thread.
  bool Stop();

  // The stop event the body watches, and the done event the thread sets as
  // its last act. From the body's own thread these are always the events of
  // the run that thread belongs to; from any other thread, those of the
  // latest successful Start. Null before a successful Start. The pointer is
  // valid on the body's thread until the body returns, elsewhere until the
  // next Start or the destruction.
  platform::Event* StopEvent() const;
  platform::Event* DoneEvent() const;

  // Kernel thread id of the latest run's thread; 0 before the thread has
  // begun to run.
  uint32_t ThreadId() const;

  // Called with the context on the failed thread, after the fence has
  // caught a failure and before the done event and the failure's log line,
  // so that the owner can stop relying on the thread (and on locks it may
  // have left held) before anything else runs. The thread may have faulted
  // inside the allocator: the hook must not allocate, lock or block (set a
  // flag; report later from another thread). Null for none. Takes effect at
  // the next Start. Owner's thread.
  void SetFailureHook(ThreadBody hook) { failureHook_ = hook; }

  // Waits up to timeoutMs until the latest run's thread has finished
  // reporting a failure (dump written and pruned, log line queued); true
  // when it has. False for a run that did not fail, and at once before a
  // successful Start. The report may never finish (a fault inside the
  // allocator), hence the limit. Owner's thread.
  bool WaitFailureReported(uint32_t timeoutMs) const;

  // One thread run: the events and what the thread needs, shared between
  // the object and the thread so that either may go first.
  struct Run;

 private:
  ThreadBody body_;
  void* context_;
  ThreadBody failureHook_ = nullptr;
  mutable std::mutex runLock_;  // guards run_ against the body's accessors
  std::shared_ptr<Run> run_;
};

// The log line of a failed body: source, line, level and format (filled with
// the executable's file name).
inline constexpr FixedLogLine VRTHREAD_LOG_EXCEPTION{L"Src\\Thread\\VRThreadImpl", 192, LOG_ERROR,
                                                    L"ModName %s is exception"};
