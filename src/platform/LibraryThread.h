// A worker thread owned by a library that a process loads and unloads at
// run time (the headset's sensor library, its test stand-ins), which the
// library ends from its own unload code.
//
// On Linux that is a plain thread and a join. On Windows a library's unload
// code runs under the system's loader lock, and a thread that ends needs
// that lock to report its end to every library: joining it there would wait
// for ever. So on Windows the body runs on a thread of the process's thread
// pool, and Join waits for the event the pool sets once the body has
// returned into the pool's own code: then no instruction of the library is
// left to run on that thread (an event set by the body's own code would
// still leave the return from that call), and the thread stays with the
// pool. Join also returns when that thread is gone without the event (the
// process is ending: Windows ends the other threads before it unloads
// libraries).
//
// The body must never need the loader lock while the unload may wait for
// it (no LoadLibrary, GetProcAddress or GetModuleHandle, no wait for a
// thread's start or end), or neither goes on. The C runtime makes one
// such call by itself, on the library's first timed wait; Start makes it
// beforehand on the caller's thread.
//
// Start is not for the library's load code (on Windows it waits until the
// body runs, and the pool's new thread needs the loader lock that code
// holds to start): a library starts its thread on its first call that
// needs one.
//
// Threads: Start and Join from one thread at a time (the library's own
// lock or its load/unload order serialises them); the body runs on another
// thread.
#pragma once

namespace platform {

class LibraryThread {
 public:
  LibraryThread() = default;
  ~LibraryThread();  // joins a thread still running
  LibraryThread(const LibraryThread&) = delete;
  LibraryThread& operator=(const LibraryThread&) = delete;

  // Starts body(context) on a new thread. False when the system refuses a
  // thread or one is already started and not joined.
  bool Start(void (*body)(void*), void* context);
  bool Joinable() const { return impl_ != nullptr; }
  // Waits until the body has returned (see above); nothing when not started.
  void Join();

  struct Impl;  // each OS's own

 private:
  Impl* impl_ = nullptr;
};

}  // namespace platform
