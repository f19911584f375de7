// A worker thread owned by a library that a process loads and unloads at
// run time (the headset's sensor library, its test stand-ins), which the
// library ends from its own unload code.
//
// On Linux that is a plain thread and a join. On Windows a library's unload
// code runs under the system's loader lock, and a thread that ends needs
// that lock to report its end to every library: joining it there would wait
// for ever. So on Windows Join waits for the body to have returned (an
// event set as the thread's last act in our code), not for the thread to
// have ended; the thread then ends on its own once the loader lock is free,
// without running anything of the unloaded library again. Join also returns
// when the thread is already gone without having said so (the process is
// ending: Windows ends the other threads before it unloads libraries).
//
// Start is not for the library's load code (on Windows it waits until the
// new thread runs, which needs the loader lock that code holds): a library
// starts its thread on its first call that needs one.
//
// Threads: Start and Join from one thread at a time (the library's own
// lock or its load/unload order serialises them); the body runs on the new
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
