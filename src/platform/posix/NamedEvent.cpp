#include "platform/NamedEvent.h"

#include <atomic>
#include <climits>

#include "platform/posix/Futex.h"

namespace platform {
namespace {

constexpr uint32_t EVENT_MAGIC = 0x31545645;  // "EVT1"

struct EventWords {
  std::atomic<uint32_t> magic;
  std::atomic<uint32_t> manualReset;
  std::atomic<uint32_t> state;  // 1 while set
};

EventWords* Words(const SharedMemory& memory) { return static_cast<EventWords*>(memory.data()); }

}  // namespace

struct NamedEvent::Impl {
  SharedMemory memory;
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
      name, ObjectKind::Event, sizeof(EventWords), access,
      [&](void* data, size_t) {
        auto* w = static_cast<EventWords*>(data);
        w->manualReset.store(manualReset ? 1 : 0);
        w->state.store(initiallySet ? 1 : 0);
        w->magic.store(EVENT_MAGIC);
        return true;
      },
      [](const void* data, size_t) { return static_cast<const EventWords*>(data)->magic.load() == EVENT_MAGIC; },
      error);
}

void NamedEvent::Set() {
  if (!IsOpen() || impl_->memory.readOnly()) return;
  EventWords* w = Words(impl_->memory);
  w->state.store(1);
  // An automatic-reset event lets one waiter through; if another consumer
  // takes the signal first, the woken one simply waits again.
  posix::FutexWake(&w->state, w->manualReset.load() != 0 ? INT_MAX : 1);
}

void NamedEvent::Reset() {
  if (IsOpen() && !impl_->memory.readOnly()) Words(impl_->memory)->state.store(0);
}

bool NamedEvent::Wait(uint32_t timeoutMs) {
  if (!IsOpen()) return false;
  EventWords* w = Words(impl_->memory);
  const bool manual = w->manualReset.load() != 0;
  // Taking the signal of an automatic-reset event writes the word.
  if (!manual && impl_->memory.readOnly()) return false;
  const uint64_t deadline = timeoutMs == kInfinite ? 0 : posix::MonotonicMs() + timeoutMs;
  for (;;) {
    if (manual) {
      if (w->state.load() != 0) return true;
    } else {
      uint32_t one = 1;
      if (w->state.compare_exchange_strong(one, 0)) return true;
    }
    uint32_t wait = posix::WAIT_FOREVER;
    if (timeoutMs != kInfinite) {
      uint64_t now = posix::MonotonicMs();
      if (now >= deadline) return false;
      wait = static_cast<uint32_t>(deadline - now);
    }
    posix::FutexWait(&w->state, 0, wait);
  }
}

}  // namespace platform
