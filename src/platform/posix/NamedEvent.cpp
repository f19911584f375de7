#include "platform/NamedEvent.h"

#include <errno.h>

#include <climits>

#include "platform/posix/Futex.h"
#include "platform/posix/NamedWords.h"

namespace platform {
namespace {

constexpr uint32_t EVENT_MAGIC = 0x32545645;  // "EVT2": words changed only under their lock
// Words: the magic, manual reset (1) or automatic, the state (1 while set);
// the byte after them is the lock.
constexpr size_t EVT_WORD_MAGIC = 0;
constexpr size_t EVT_WORD_MANUAL = 1;
constexpr size_t EVT_WORD_STATE = 2;
constexpr size_t EVT_SIZE = 12;
constexpr uint64_t EVT_LOCK_BYTE = 12;

}  // namespace

struct NamedEvent::Impl {
  SharedMemory memory;
  posix::NamedWords words{memory};
};

NamedEvent::NamedEvent() : impl_(std::make_unique<Impl>()) {}
NamedEvent::~NamedEvent() = default;
void NamedEvent::Close() { impl_->memory.Close(); }
bool NamedEvent::IsOpen() const { return impl_->memory.IsOpen(); }
bool NamedEvent::created() const { return impl_->memory.created(); }
bool NamedEvent::readOnly() const { return impl_->memory.readOnly(); }

bool NamedEvent::Open(const std::wstring& name, ObjectAccess access, bool manualReset, bool initiallySet,
                      Error* error) {
  return impl_->memory.Open(
      name, ObjectKind::Event, EVT_SIZE, access,
      [&](void* data, size_t) {
        auto* w = static_cast<uint32_t*>(data);
        w[EVT_WORD_MANUAL] = manualReset ? 1 : 0;
        w[EVT_WORD_STATE] = initiallySet ? 1 : 0;
        w[EVT_WORD_MAGIC] = EVENT_MAGIC;
        return true;
      },
      [](const void* data, size_t) { return static_cast<const uint32_t*>(data)[EVT_WORD_MAGIC] == EVENT_MAGIC; },
      error);
}

namespace {

// Writes the state word. Only taking the signal of an automatic-reset event
// reads and writes the state in one step, so only there is it written under
// the lock; the state of a manual-reset one is written alone, so that a user
// who may only read it (and so hold a shared lock on it for ever) cannot
// keep it from being set. False when it could not be written; `manual`
// tells which kind the event is.
bool PutState(posix::NamedWords& words, uint32_t state, uint32_t& manual) {
  if (!words.Get(EVT_WORD_MANUAL, manual)) return false;
  int error = 0;
  if (manual == 0 && !words.Hold(EVT_LOCK_BYTE, error)) return false;
  const bool put = words.Put(EVT_WORD_STATE, state);
  if (manual == 0) words.Let(EVT_LOCK_BYTE);
  return put;
}

}  // namespace

void NamedEvent::Set() {
  if (!IsOpen() || impl_->memory.readOnly()) return;
  uint32_t manual = 0;
  // An automatic-reset event lets one waiter through; if another consumer
  // takes the signal first, the woken one simply waits again.
  if (PutState(impl_->words, 1, manual)) {
    posix::FutexWake(impl_->words.Address(EVT_WORD_STATE), manual != 0 ? INT_MAX : 1);
  }
}

void NamedEvent::Reset() {
  if (!IsOpen() || impl_->memory.readOnly()) return;
  uint32_t manual = 0;
  PutState(impl_->words, 0, manual);
}

bool NamedEvent::Wait(uint32_t timeoutMs) {
  if (!IsOpen()) return false;
  posix::NamedWords& words = impl_->words;
  uint32_t manual = 0;
  if (!words.Get(EVT_WORD_MANUAL, manual)) return false;
  // Taking the signal of an automatic-reset event writes the word.
  if (manual == 0 && impl_->memory.readOnly()) return false;
  const uint64_t deadline = timeoutMs == kInfinite ? 0 : posix::MonotonicMs() + timeoutMs;
  for (;;) {
    uint32_t state = 0;
    bool read = false, taken = false;
    if (manual != 0) {
      read = words.Get(EVT_WORD_STATE, state);
      taken = read && state != 0;
    } else {
      int error = 0;
      if (!words.Hold(EVT_LOCK_BYTE, error)) return false;
      read = words.Get(EVT_WORD_STATE, state);
      taken = read && state != 0 && words.Put(EVT_WORD_STATE, 0);
      words.Let(EVT_LOCK_BYTE);
    }
    if (taken) return true;
    if (!read) return false;  // cut short by another process
    uint32_t wait = posix::WAIT_FOREVER;
    if (timeoutMs != kInfinite) {
      uint64_t now = posix::MonotonicMs();
      if (now >= deadline) return false;
      wait = static_cast<uint32_t>(deadline - now);
    }
    if (posix::FutexWait(words.Address(EVT_WORD_STATE), 0, wait) == EFAULT) return false;
  }
}

}  // namespace platform
