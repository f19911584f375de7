#include "shm/VRSharedMemArray.h"

#include <algorithm>
#include <cstring>

#include "platform/AnsiText.h"
#include "platform/Clock.h"
#include "platform/ResultCode.h"
#include "platform/NamedEvent.h"
#include "platform/NamedSemaphore.h"
#include "util/DebugOutput.h"
#include "util/FormatText.h"
#include "util/TextPieces.h"

namespace {

// The decimal value of a list item; false for anything but an optional
// sign and digits that fit 32 bits.
bool ParseIndex(const std::wstring& text, int32_t& value) {
  if (text.empty()) return false;
  size_t i = text[0] == L'-' || text[0] == L'+' ? 1 : 0;
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return false;
    v = v * 10 + (text[i] - L'0');
    if (v > 0x80000000LL) return false;
  }
  if (text[0] == L'-') v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  value = static_cast<int32_t>(v);
  return true;
}

}  // namespace

std::vector<int32_t> SignalledUsers(const std::wstring& names) {
  std::vector<int32_t> users;
  size_t start = 0;
  while (start <= names.size() && users.size() < SMA_NOTIFY_USERS_MAXIMUM) {
    size_t end = names.find(L';', start);
    if (end == std::wstring::npos) end = names.size();
    const std::wstring item = names.substr(start, std::min<size_t>(end - start, 11));
    int32_t index = 0;
    // Digits only: no sign, no blanks, nothing a name could be made of.
    const bool digits = end - start <= 10 && !item.empty() &&
                        std::all_of(item.begin(), item.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
    if (digits && ParseIndex(item, index) && std::find(users.begin(), users.end(), index) == users.end()) {
      users.push_back(index);
    }
    start = end + 1;
  }
  return users;
}

// --- VRImpl ---------------------------------------------------------------

VRSharedMemArray::VRImpl::VRImpl() {
  const std::wstring base = SMA_BASE_NAME;
  // Every user of the machine opens these objects: mode 0666 stands for the
  // access list that lets Everyone use them.
  const platform::ObjectAccess everyone = platform::ObjectAccess::Everyone;
  if (!areaLock_.Open(base + SMA_AREA_LOCK_SUFFIX, everyone) ||
      !registrationLock_.Open(base + SMA_REGISTRATION_LOCK_SUFFIX, everyone)) {
    // Without its locks the area cannot be shared safely: not ready, which
    // is also what every operation will answer.
    openError_ = SMA_ERROR_NOT_READY;
    return;
  }
  // A fresh area is zeroed and sized before any other process can map it,
  // so that nobody ever sees it half made.
  bool ok = mapping_.Open(base, platform::ObjectKind::SharedMemory, SMA_AREA_SIZE, everyone, [](void* data, size_t size) {
    VRSharedArea(static_cast<uint8_t*>(data), static_cast<uint32_t>(size)).Format(SMA_AREA_SIZE);
    return true;
  });
  if (!ok) {
    openError_ = SMA_ERROR_NOT_READY;
    return;
  }
  creator_ = mapping_.created();
  platform::SetResultCode(creator_ ? SMA_OK : SMA_RESULT_OPENED_EXISTING);
  size_ = SMA_AREA_SIZE;  // until areaSize is read under the lock
  if (!LockArea()) {
    openError_ = SMA_ERROR_NOT_READY;
    mapping_.Close();
    return;
  }
  VRSharedArea area = Area();
  uint32_t areaSize = area.AreaSizeField();
  if (!creator_) {
    if (areaSize == 0) {
      // Its creator ended before it wrote the size: the area was never
      // made, so nothing can be in it yet. Make it now rather than take 0.
      area.Format(SMA_AREA_SIZE);
      areaSize = SMA_AREA_SIZE;
    }
    // A size that does not fit the mapping is not believed.
    size_ = areaSize >= SMA_HEADER_SIZE && areaSize <= SMA_AREA_SIZE ? areaSize : SMA_AREA_SIZE;
  }
  ready_ = true;
  baseName_ = base;
  UnlockArea();
}

VRSharedMemArray::VRImpl::~VRImpl() {
  mapping_.Close();
  areaLock_.Close();
  registrationLock_.Close();
}

void VRSharedMemArray::VRImpl::PostMsg(void* /*argument*/) {
  std::lock_guard<std::mutex> guard(callbackLock_);
  for (auto& [callback, context] : callbacks_) callback(context);
}

void VRSharedMemArray::VRImpl::AddCallback(Callback callback, void* context) {
  if (callback == nullptr) return;
  std::lock_guard<std::mutex> guard(callbackLock_);
  callbacks_.emplace_back(callback, context);
}

namespace {
// The result of the calling thread's last operation, and on which store: one
// thread's call must never overwrite the code another thread is about to
// read.
struct LastCall {
  const void* store = nullptr;
  uint32_t code = 0;
};
thread_local LastCall tLastCall;
}  // namespace

void VRSharedMemArray::VRImpl::SetLastCode(uint32_t code) { tLastCall = LastCall{this, code}; }

uint32_t VRSharedMemArray::VRImpl::lastError() const {
  return tLastCall.store == this ? tLastCall.code : openError_;
}

bool VRSharedMemArray::VRImpl::Fail(uint32_t code) {
  SetLastCode(code);
  platform::SetResultCode(code);
  return false;
}

bool VRSharedMemArray::VRImpl::NotReady() {
  OutputDebugText(SMA_DEBUG_NOT_READY);
  return Fail(SMA_ERROR_NOT_READY);
}

bool VRSharedMemArray::VRImpl::TakeLock(platform::NamedMutex& lock) {
  platform::NamedMutex::LockResult result = lock.Lock(SMA_LOCK_WAIT_MS);
  if (result == platform::NamedMutex::LockResult::TimedOut) {
    OutputDebugFormat(SMA_DEBUG_FORMAT, SMA_DEBUG_SOURCE, SMA_LINE_LOCK_TIMED_OUT, SMA_TEXT_LOCK_TIMED_OUT);
    return false;
  }
  if (result == platform::NamedMutex::LockResult::AcquiredOwnerDied) {
    OutputDebugFormat(SMA_DEBUG_FORMAT, SMA_DEBUG_SOURCE, SMA_LINE_LOCK_RECOVERED, SMA_TEXT_LOCK_RECOVERED);
  }
  return result != platform::NamedMutex::LockResult::Failed;
}

bool VRSharedMemArray::VRImpl::LockArea() {
  if (!TakeLock(areaLock_)) return false;
  // Any user may cut the object short (it is open to every user for
  // writing). A store that is too small is damaged: it is not read at all.
  if (mapping_.IsOpen() && !mapping_.Read(0, image_.data(), size_)) {
    OutputDebugFormat(SMA_DEBUG_FORMAT, SMA_DEBUG_SOURCE, SMA_LINE_AREA_REPAIRED, SMA_TEXT_AREA_REPAIRED);
    areaLock_.Unlock();
    platform::SetResultCode(SMA_ERROR_NOT_READY);
    return false;
  }
  std::copy(image_.begin(), image_.begin() + size_, read_.begin());
  // Other processes write these bytes; a writer that ended half way (or a
  // foreign one) must not lead this one outside the area.
  if (mapping_.IsOpen() && Area().Repair()) {
    OutputDebugFormat(SMA_DEBUG_FORMAT, SMA_DEBUG_SOURCE, SMA_LINE_AREA_REPAIRED, SMA_TEXT_AREA_REPAIRED);
  }
  return true;
}

void VRSharedMemArray::VRImpl::UnlockArea() {
  // Only the bytes that changed go back: the fewer written, the less a
  // writer that ignores the lock can lose.
  size_t first = 0, last = size_;
  while (first < last && image_[first] == read_[first]) ++first;
  while (last > first && image_[last - 1] == read_[last - 1]) --last;
  if (first < last) mapping_.Write(first, image_.data() + first, last - first);
  areaLock_.Unlock();
}

bool VRSharedMemArray::VRImpl::LockRegistration() { return TakeLock(registrationLock_); }

void VRSharedMemArray::VRImpl::UnlockRegistration() { registrationLock_.Unlock(); }

bool VRSharedMemArray::VRImpl::FindEntry(const wchar_t* key, SmaEntry& entry) {
  return key != nullptr && Area().Find(ToKeyUnits(key), entry);
}

bool VRSharedMemArray::VRImpl::AddEntry(const wchar_t* key, uint32_t length, const void* data) {
  if (!ready_) return NotReady();
  if (key == nullptr || (data == nullptr && length != 0)) return Fail(SMA_ERROR_INVALID_PARAMETER);
  uint32_t code = Area().Add(ToKeyUnits(key), data, length);
  if (code == SMA_ERROR_KEY_TOO_LONG) OutputDebugText(SMA_DEBUG_KEY_TOO_LONG);
  return code == SMA_OK ? true : Fail(code);
}

void VRSharedMemArray::VRImpl::SignalKey(const wchar_t* key) {
  // Key signals belong to the writer's user and carry no access list.
  platform::NamedEvent signal;
  if (signal.Open(std::wstring(key) + SMA_KEY_SIGNAL_SUFFIX, platform::ObjectAccess::CurrentUser, false, false)) {
    signal.Set();
  }
}

bool VRSharedMemArray::VRImpl::SetValue(const wchar_t* key, const void* data, uint32_t length) {
  if (!ready_) return NotReady();
  if (key == nullptr || (data == nullptr && length != 0)) return Fail(SMA_ERROR_INVALID_PARAMETER);
  if (length == 0) {
    RemoveValue(key);  // an empty value removes the key, whatever that answers
  } else {
    if (!LockArea()) return Fail(SMA_ERROR_NOT_READY);
    SmaEntry entry;
    if (FindEntry(key, entry)) {
      if (length > entry.dataLength) {
        UnlockArea();
        return Fail(SMA_ERROR_VALUE_TOO_LONG);
      }
      // The entry keeps its length: a shorter value reads back with zeros.
      Area().Overwrite(entry, data, length);
    } else if (!AddEntry(key, length, data)) {
      uint32_t code = lastError();
      UnlockArea();
      return Fail(code);
    }
    UnlockArea();
  }
  SignalKey(key);
  SetLastCode(0);
  return true;
}

bool VRSharedMemArray::VRImpl::GetValue(const wchar_t* key, void* buffer, uint32_t& length) {
  if (!ready_) return NotReady();
  if (key == nullptr) return Fail(SMA_ERROR_INVALID_PARAMETER);
  if (!LockArea()) return Fail(SMA_ERROR_NOT_READY);
  SmaEntry entry;
  uint32_t code = SMA_OK;
  if (!FindEntry(key, entry)) {
    code = SMA_ERROR_NOT_FOUND;
  } else if (buffer == nullptr) {
    length = entry.dataLength;
  } else if (length < entry.dataLength) {
    length = entry.dataLength;
    code = SMA_ERROR_BUFFER_TOO_SMALL;
  } else {
    std::memcpy(buffer, Area().Data(entry), entry.dataLength);
    length = entry.dataLength;
  }
  UnlockArea();
  if (code != SMA_OK) return Fail(code);
  SetLastCode(0);
  return true;
}

bool VRSharedMemArray::VRImpl::RemoveValue(const wchar_t* key) {
  if (!ready_) return NotReady();
  if (key == nullptr) return Fail(SMA_ERROR_INVALID_PARAMETER);
  if (!LockArea()) return Fail(SMA_ERROR_NOT_READY);
  uint32_t code = Area().Remove(ToKeyUnits(key));
  UnlockArea();
  if (code != SMA_OK) return Fail(code);
  NotifyUsers();
  SignalKey(key);
  SetLastCode(0);
  return true;
}

void VRSharedMemArray::VRImpl::NotifyUsers() {
  std::wstring names;
  if (!ReadUserNames(names)) return;
  // The names are copied: the area lock is not held while signalling, which
  // opens objects that other users may hold.
  const uint32_t start = platform::TickCount();
  for (int32_t user : SignalledUsers(names)) {
    if (platform::TickCount() - start >= SMA_LOCK_WAIT_MS) break;
    platform::NamedSemaphore signal;
    if (signal.OpenExisting(baseName_ + SMA_USER_SIGNAL_INFIX + std::to_wstring(user))) signal.Release(1);
  }
}

bool VRSharedMemArray::VRImpl::ReadUserNames(std::wstring& text) {
  text.clear();
  std::string bytes(65, '\0');
  uint32_t length = 64;
  if (!GetValue(SMA_KEY_USER_NAMES, bytes.data(), length)) {
    if (lastError() != SMA_ERROR_BUFFER_TOO_SMALL) return false;
    bytes.assign(static_cast<size_t>(length) + 1, '\0');
    if (!GetValue(SMA_KEY_USER_NAMES, bytes.data(), length)) return false;
  }
  // The list ends at its first zero byte, as a C string would.
  text = platform::AnsiToWide(BeforeFirstZero(bytes));
  return true;
}

bool VRSharedMemArray::VRImpl::WriteUserNames(const std::wstring& text) {
  // The list is stored as a C string: it ends at its first zero character.
  std::string bytes = platform::WideToAnsi(BeforeFirstZero(text));
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  if (SetValue(SMA_KEY_USER_NAMES, bytes.data(), length)) return true;
  if (lastError() != SMA_ERROR_VALUE_TOO_LONG) return false;
  // The longer list goes in anew. Should it not fit, the old list is put
  // back rather than lost: a stale list still reaches the users it names.
  std::string old(SMA_AREA_SIZE, '\0');
  uint32_t oldLength = static_cast<uint32_t>(old.size());
  const bool haveOld = GetValue(SMA_KEY_USER_NAMES, old.data(), oldLength);
  RemoveValue(SMA_KEY_USER_NAMES);
  if (SetValue(SMA_KEY_USER_NAMES, bytes.data(), length)) return true;
  const uint32_t code = lastError();
  OutputDebugFormat(SMA_DEBUG_WRITE_FAILED, static_cast<int>(code));
  if (haveOld) SetValue(SMA_KEY_USER_NAMES, old.data(), oldLength);
  SetLastCode(code);
  platform::SetResultCode(code);
  return false;
}

// --- VRSharedMemArray -------------------------------------------------------

VRSharedMemArray::VRSharedMemArray() : impl_(std::make_unique<VRImpl>()) {
  if (!impl_->LockRegistration()) {
    OutputDebugFormat(SMA_DEBUG_FORMAT, SMA_DEBUG_SOURCE, SMA_LINE_REGISTRATION_SKIPPED, SMA_TEXT_REGISTRATION_SKIPPED);
    return;
  }
  int32_t index = 0;
  uint32_t length = sizeof(index);
  uint8_t raw[4] = {0, 0, 0, 0};
  if (impl_->GetValue(SMA_KEY_USER_INDEX, raw, length)) {
    index = static_cast<int32_t>(uint32_t{raw[0]} | (uint32_t{raw[1]} << 8) | (uint32_t{raw[2]} << 16) |
                                 (uint32_t{raw[3]} << 24));
  } else if (impl_->ready() && impl_->lastError() != SMA_ERROR_NOT_FOUND &&
             impl_->lastError() != SMA_ERROR_BUFFER_TOO_SMALL) {
    // The area lock was held too long (or the area is damaged): an index
    // guessed now could be another process's.
    OutputDebugFormat(SMA_DEBUG_FORMAT, SMA_DEBUG_SOURCE, SMA_LINE_REGISTRATION_SKIPPED, SMA_TEXT_REGISTRATION_SKIPPED);
    impl_->UnlockRegistration();
    return;
  }
  // Any user may write the index: one that no registration made (negative,
  // or with no successor) starts the count again.
  if (index < 0 || index == INT32_MAX) index = 0;
  impl_->setUserIndex(index);
  const uint32_t next = static_cast<uint32_t>(index) + 1;
  const uint8_t nextBytes[4] = {static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8),
                                static_cast<uint8_t>(next >> 16), static_cast<uint8_t>(next >> 24)};
  impl_->SetValue(SMA_KEY_USER_INDEX, nextBytes, sizeof(nextBytes));
  std::wstring names;
  impl_->ReadUserNames(names);
  names = names.empty() ? FormatText(L"%d", index) : FormatText(L"%s;%d", names.c_str(), index);
  impl_->WriteUserNames(names);
  registered_ = impl_->ready();
  impl_->UnlockRegistration();
}

VRSharedMemArray::~VRSharedMemArray() {
  // A store that never opened goes through the steps (each fails at once,
  // as registration did); a usable one only unregisters what it registered.
  if ((impl_->ready() && !registered_) || !impl_->LockRegistration()) return;
  std::wstring names;
  // A list that cannot be read is not rewritten: that would drop the others.
  if (impl_->ReadUserNames(names) || impl_->lastError() != SMA_ERROR_NOT_READY || !impl_->ready()) {
    std::vector<std::wstring> items = SplitText(names, L';');
    for (auto it = items.begin(); it != items.end(); ++it) {
      int32_t value = 0;
      if (ParseIndex(*it, value) && value == impl_->userIndex()) {
        items.erase(it);
        break;
      }
    }
    std::wstring rest;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i != 0) rest += L';';
      rest += items[i];
    }
    impl_->WriteUserNames(rest);
  }
  impl_->UnlockRegistration();
  impl_.reset();
}

bool VRSharedMemArray::SetValue(const wchar_t* key, const void* data, uint32_t length) {
  return impl_->SetValue(key, data, length);
}
bool VRSharedMemArray::GetValue(const wchar_t* key, void* buffer, uint32_t& length) {
  return impl_->GetValue(key, buffer, length);
}
bool VRSharedMemArray::RemoveValue(const wchar_t* key) { return impl_->RemoveValue(key); }
bool VRSharedMemArray::ReadUserNames(std::wstring& text) { return impl_->ReadUserNames(text); }
bool VRSharedMemArray::WriteUserNames(const std::wstring& text) { return impl_->WriteUserNames(text); }
int32_t VRSharedMemArray::userIndex() const { return impl_->userIndex(); }
uint32_t VRSharedMemArray::lastError() const { return impl_->lastError(); }
