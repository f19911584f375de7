// Events that every process of the machine can open by name ("Global\"
// names machine-wide, others per user), manual or automatic reset, with the
// lifetime of a Windows named object (see SharedMemory.h): the system's
// event on Windows, a futex word in a small shared object on Linux.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/SharedMemory.h"

namespace platform {

class NamedEvent {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  NamedEvent();
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // Opens the event, or creates it. An existing event keeps its state and
  // its reset kind (the arguments then do not matter); created() is then
  // false. False on failure, described in *error. With EveryoneReads, others
  // may only wait: a process that may not write the event opens it
  // read-only, and then Set and Reset do nothing and a wait on an
  // automatic-reset event answers false.
  bool Open(const std::wstring& name, ObjectAccess access, bool manualReset, bool initiallySet,
            Error* error = nullptr);
  void Close();
  bool IsOpen() const;
  bool created() const;
  // True when this process may only wait (see Open).
  bool readOnly() const;

  // Any thread, any process. An automatic-reset event releases one waiter
  // (or the next one to wait) per Set; a manual-reset one stays set.
  void Set();
  void Reset();
  // True when signalled within timeoutMs (kInfinite: no limit); consumes
  // the signal of an automatic-reset event. False on time-out or not open.
  bool Wait(uint32_t timeoutMs);

 private:
  struct Impl;  // the open object, defined by each OS
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
