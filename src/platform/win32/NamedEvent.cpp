// A named event on Windows is the system's own (CreateEventW). A process
// that may only wait on it (ObjectAccess::EveryoneReads) must not consume
// the signal of an automatic-reset event meant for the process that may:
// the system's query of the event's kind (NtQueryEvent) tells it which
// kind it has.
#include "platform/NamedEvent.h"

#include "platform/win32/NamedHandle.h"

namespace platform {
namespace {

// True when the event is known to be a manual-reset one.
bool IsManualReset(HANDLE event) {
  struct EventBasicInformation {
    int type;  // 0: NotificationEvent (manual), 1: SynchronizationEvent
    LONG state;
  };
  static const win32::NtQueryFn query = win32::NtdllQuery("NtQueryEvent");
  EventBasicInformation info{};
  return query != nullptr && query(event, 0 /* EventBasicInformation */, &info, sizeof(info), nullptr) == 0 &&
         info.type == 0;
}

}  // namespace

struct NamedEvent::Impl {
  NamedHandle handle;
};

NamedEvent::NamedEvent() : impl_(std::make_unique<Impl>()) {}
NamedEvent::~NamedEvent() = default;
void NamedEvent::Close() { impl_->handle.Close(); }
bool NamedEvent::IsOpen() const { return impl_->handle.IsOpen(); }
bool NamedEvent::created() const { return impl_->handle.created(); }
bool NamedEvent::readOnly() const { return impl_->handle.readOnly(); }

bool NamedEvent::Open(const std::wstring& name, ObjectAccess access, bool manualReset, bool initiallySet,
                      Error* error) {
  return impl_->handle.Open(
      name, ObjectKind::Event, access,
      [&](SECURITY_ATTRIBUTES* attributes, const wchar_t* kernelName) {
        return CreateEventW(attributes, manualReset, initiallySet, kernelName);
      },
      error);
}

void NamedEvent::Set() {
  if (IsOpen() && !readOnly()) SetEvent(impl_->handle.handle());
}

void NamedEvent::Reset() {
  if (IsOpen() && !readOnly()) ResetEvent(impl_->handle.handle());
}

bool NamedEvent::Wait(uint32_t timeoutMs) {
  if (!IsOpen()) return false;
  if (readOnly() && !IsManualReset(impl_->handle.handle())) return false;
  return WaitForSingleObject(impl_->handle.handle(), timeoutMs == kInfinite ? INFINITE : timeoutMs) == WAIT_OBJECT_0;
}

}  // namespace platform
