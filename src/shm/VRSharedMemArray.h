// VRSharedMemArray: a small key/value store in named shared memory that
// every process of the machine opens under one name, whichever user it runs
// for. Keys are short UTF-16 names, values byte strings. The processes that
// use it register under a user index; a removal releases one named semaphore
// per registered user, and every write or removal sets a named event per key.
// The byte layout is VRSharedArea's.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/NamedMutex.h"
#include "platform/SharedMemory.h"
#include "shm/VRSharedArea.h"

// The store's names. The area lock and the registration lock carry the
// names of the semaphores they stand for.
inline constexpr const wchar_t* SMA_BASE_NAME = L"Global\\{970197C5-98FE-4061-8F03-5ECF59A4DDAC}";
inline constexpr const wchar_t* SMA_AREA_LOCK_SUFFIX = L"_Sync";
inline constexpr const wchar_t* SMA_REGISTRATION_LOCK_SUFFIX = L"_Notify";
inline constexpr const wchar_t* SMA_USER_SIGNAL_INFIX = L"_Event_";
inline constexpr const wchar_t* SMA_KEY_SIGNAL_SUFFIX = L"_Event";
inline constexpr uint32_t SMA_USER_SIGNAL_MAXIMUM = 2147483647;

inline constexpr const wchar_t* SMA_KEY_USER_INDEX = L"DEF_SMAUserIndex";
inline constexpr const wchar_t* SMA_KEY_USER_NAMES = L"DEF_SMAUserNames";

// Debug channel texts.
inline constexpr const wchar_t* SMA_DEBUG_NOT_READY = L"共享内存未创建";
inline constexpr const wchar_t* SMA_DEBUG_KEY_TOO_LONG = L"共享内存key字段名称太长";
inline constexpr const wchar_t* SMA_DEBUG_WRITE_FAILED = L"共享内存写入错误 code = %d \n";
// Added on Linux: a lock recovered from a process that ended holding it,
// and an area whose entries had to be cut back to the readable ones.
inline constexpr const wchar_t* SMA_DEBUG_SOURCE = L"Src\\Resource\\VRFileMapApiDefs";
inline constexpr const wchar_t* SMA_DEBUG_FORMAT = L"File:%s,Line:%u,Error:%s";
inline constexpr unsigned SMA_LINE_LOCK_RECOVERED = 301;
inline constexpr const wchar_t* SMA_TEXT_LOCK_RECOVERED = L"shared memory lock recovered from a process that ended holding it";
inline constexpr unsigned SMA_LINE_AREA_REPAIRED = 302;
inline constexpr const wchar_t* SMA_TEXT_AREA_REPAIRED = L"shared memory area damaged; cut back to its readable entries";
// Also added: a lock that another process held past SMA_LOCK_WAIT_MS (the
// operation then fails with SMA_ERROR_NOT_READY), and a registration or
// unregistration given up because of it.
inline constexpr unsigned SMA_LINE_LOCK_TIMED_OUT = 303;
inline constexpr const wchar_t* SMA_TEXT_LOCK_TIMED_OUT = L"shared memory lock held too long by another process";
inline constexpr unsigned SMA_LINE_REGISTRATION_SKIPPED = 304;
inline constexpr const wchar_t* SMA_TEXT_REGISTRATION_SKIPPED = L"shared memory registration skipped: store busy";

// Every wait on the store's locks ends after this long: any user of the
// machine may open them, and so hold them for ever.
inline constexpr uint32_t SMA_LOCK_WAIT_MS = platform::OBJECT_WAIT_LIMIT_MS;
// A removal signals at most this many users of the list, each named by a
// decimal index in [0, 2147483647], duplicates once; the rest of a longer
// list (which only a foreign writer makes: the list holds one entry per live
// process, plus those of processes that died registered) is left out. All
// of them within SMA_LOCK_WAIT_MS.
inline constexpr size_t SMA_NOTIFY_USERS_MAXIMUM = 64;

// The user indices that a removal signals, from the DEF_SMAUserNames list:
// its items that are plain decimal numbers (digits only, at most
// 2147483647), each once, in list order, at most SMA_NOTIFY_USERS_MAXIMUM.
std::vector<int32_t> SignalledUsers(const std::wstring& names);

// The callback side of the store's implementation.
class VRPostMsgBase {
 public:
  virtual ~VRPostMsgBase() = default;
  virtual void PostMsg(void* argument) = 0;
};

class VRSharedMemArray {
 public:
  class VRImpl;

  // Opens or creates the store and registers this process as a user. A
  // store that cannot be opened leaves every operation failing with
  // SMA_ERROR_NOT_READY. Waits while another process registers, at most
  // SMA_LOCK_WAIT_MS per lock; a store held longer is not registered in
  // (reported on the debug channel).
  VRSharedMemArray();
  // Removes the registration (if it was made) and closes everything.
  ~VRSharedMemArray();
  VRSharedMemArray(const VRSharedMemArray&) = delete;
  VRSharedMemArray& operator=(const VRSharedMemArray&) = delete;

  // The operations answer false on failure with the code in lastError() and
  // in platform::ResultCode(), both of the calling thread. `key` is a zero-terminated name of at most 39
  // UTF-16 units. Any thread; calls serialise on the machine-wide area lock.
  bool SetValue(const wchar_t* key, const void* data, uint32_t length);
  // `length`: the buffer's capacity in, the value's length out. A null
  // buffer asks for the length only.
  bool GetValue(const wchar_t* key, void* buffer, uint32_t& length);
  bool RemoveValue(const wchar_t* key);
  // The DEF_SMAUserNames list as wide text (ANSI bytes in the area). A
  // longer list than the stored one replaces it; if it does not fit, the
  // old list stays and the write fails (with a debug report).
  bool ReadUserNames(std::wstring& text);
  bool WriteUserNames(const std::wstring& text);

  int32_t userIndex() const;
  uint32_t lastError() const;
  // True once this process is in the user list of a usable store.
  bool registered() const { return registered_; }
  VRImpl& impl() { return *impl_; }

 private:
  std::unique_ptr<VRImpl> impl_;
  bool registered_ = false;
};

// The store's hidden implementation: the mapped area, its two locks, and
// the operations on them.
class VRSharedMemArray::VRImpl : public VRPostMsgBase {
 public:
  // Opens the store (without registering). Failures leave it not ready.
  VRImpl();
  ~VRImpl() override;
  VRImpl(const VRImpl&) = delete;
  VRImpl& operator=(const VRImpl&) = delete;

  using Callback = void (*)(void* context);
  // Calls every added callback in order with its own context; `argument` is
  // not used. Any thread.
  void PostMsg(void* argument) override;
  void AddCallback(Callback callback, void* context);

  bool SetValue(const wchar_t* key, const void* data, uint32_t length);
  bool GetValue(const wchar_t* key, void* buffer, uint32_t& length);
  bool RemoveValue(const wchar_t* key);
  bool ReadUserNames(std::wstring& text);
  bool WriteUserNames(const std::wstring& text);

  // With the area lock held.
  bool AddEntry(const wchar_t* key, uint32_t length, const void* data);
  bool FindEntry(const wchar_t* key, SmaEntry& entry);
  // Releases the user signal of every registered user by one: of those the
  // list names validly (see SMA_NOTIFY_USERS_MAXIMUM) whose signal exists
  // and is held open by a process of that user. Opens none for good and
  // creates none: a user that opens its signal only later has missed the
  // releases made before.
  void NotifyUsers();

  // The two machine-wide locks, each waited for at most SMA_LOCK_WAIT_MS
  // (a longer hold is reported on the debug channel). Lock answers false
  // when the lock could not be opened or taken; LockArea also when the
  // area's object is smaller than it should be (cut by another process:
  // damaged, reported, never read), and then holds nothing. The area's
  // bytes are copied in by LockArea and what changed is written back by
  // UnlockArea: other users may cut the object short at any moment, and a
  // copy through the descriptor cannot fault where the mapped bytes would.
  // Never take the registration lock while holding the area lock.
  bool LockArea();
  void UnlockArea();
  bool LockRegistration();
  void UnlockRegistration();

  bool ready() const { return ready_; }
  bool creator() const { return creator_; }
  uint32_t size() const { return size_; }
  // The code of the calling thread's last operation on this store (0 after
  // a success); before any, the reason the store could not be opened (0 when
  // it could). Other threads' calls do not change it.
  uint32_t lastError() const;
  const std::wstring& baseName() const { return baseName_; }
  int32_t userIndex() const { return userIndex_; }
  void setUserIndex(int32_t index) { userIndex_ = index; }

 private:
  bool Fail(uint32_t code);
  void SetLastCode(uint32_t code);
  bool NotReady();
  VRSharedArea Area() { return VRSharedArea(image_.data(), size_); }
  void SignalKey(const wchar_t* key);
  bool TakeLock(platform::NamedMutex& lock);

  std::mutex callbackLock_;
  std::vector<std::pair<Callback, void*>> callbacks_;
  std::wstring baseName_;
  uint32_t openError_ = 0;  // written by the constructor only
  platform::NamedMutex areaLock_;
  platform::NamedMutex registrationLock_;
  bool creator_ = false;
  bool ready_ = false;
  uint32_t size_ = 0;
  platform::SharedMemory mapping_;  // the view and its object
  // The area as read by LockArea (and its state then), while the area lock
  // is held.
  std::vector<uint8_t> image_ = std::vector<uint8_t>(SMA_AREA_SIZE);
  std::vector<uint8_t> read_ = std::vector<uint8_t>(SMA_AREA_SIZE);
  int32_t userIndex_ = 0;
};
