// A named mutex on Linux is an open-file-description lock on one byte of a
// small object file, not a process-shared pthread mutex in the file's
// mapping: every user may write that file, and so cut it short under the
// mutex (SIGBUS inside pthread_mutex_lock) or rewrite the links of a robust
// mutex's list (which the holder's own unlock then follows). The kernel lock
// needs no shared bytes, goes with its holder's death, and is waited for
// with a deadline. Threads of one process share the one open per object and
// per file: they exclude each other in this process (see Local), where a
// thread that ended holding the lock is seen and its lock handed on.
#include "platform/NamedMutex.h"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "platform/posix/Futex.h"
#include "platform/posix/ObjectLock.h"

namespace platform {
namespace {

constexpr uint32_t MUTEX_MAGIC = 0x3258544D;  // "MTX2"
// The object: the magic, then the holder's process id while the lock is
// held (left behind by a holder that died with it: the next one is told).
constexpr size_t MUTEX_OFFSET_HOLDER = 4;
constexpr size_t MUTEX_SIZE = 8;
// The byte whose exclusive lock is the mutex (past the holders lock's).
constexpr uint64_t MUTEX_LOCK_BYTE = 8;
// How often a waiting thread looks whether this process's holder has ended.
constexpr uint32_t MUTEX_LOCAL_POLL_MS = 5;

long ThreadId() { return syscall(SYS_gettid); }
bool ThreadAlive(long tid) { return syscall(SYS_tgkill, getpid(), tid, 0) == 0 || errno != ESRCH; }

// This process's side of one mutex file, shared by every NamedMutex of this
// process open on it: which thread holds it, through which descriptor.
struct Local {
  std::mutex lock;
  std::condition_variable freed;
  long owner = 0;     // thread id of the holder, 0 when free here
  int lockFd = -1;    // the descriptor whose open holds the file's lock
  int users = 0;
};

std::mutex gLocalsLock;
std::map<std::pair<dev_t, ino_t>, std::shared_ptr<Local>>& Locals() {
  static auto* locals = new std::map<std::pair<dev_t, ino_t>, std::shared_ptr<Local>>();
  return *locals;
}

}  // namespace

struct NamedMutex::Impl {
  SharedMemory memory;
  std::shared_ptr<Local> local;
  std::pair<dev_t, ino_t> key{};
};

NamedMutex::NamedMutex() : impl_(std::make_unique<Impl>()) {}
NamedMutex::~NamedMutex() { Close(); }
bool NamedMutex::IsOpen() const { return impl_->memory.IsOpen(); }
bool NamedMutex::created() const { return impl_->memory.created(); }

void NamedMutex::Close() {
  if (impl_->local) {
    std::lock_guard<std::mutex> guard(gLocalsLock);
    {
      std::lock_guard<std::mutex> localGuard(impl_->local->lock);
      // The file's lock goes with this descriptor: a holder of this process
      // (a thread that ended with it) then holds nothing more.
      if (impl_->local->lockFd == impl_->memory.handle()) impl_->local->lockFd = -1;
    }
    if (--impl_->local->users == 0) Locals().erase(impl_->key);
    impl_->local.reset();
  }
  impl_->memory.Close();
}

bool NamedMutex::Open(const std::wstring& name, ObjectAccess access, Error* error) {
  Close();
  const bool opened = impl_->memory.Open(
      name, ObjectKind::Mutex, MUTEX_SIZE, access,
      [](void* data, size_t) {
        *static_cast<uint32_t*>(data) = MUTEX_MAGIC;
        return true;
      },
      [](const void* data, size_t) { return *static_cast<const uint32_t*>(data) == MUTEX_MAGIC; }, error);
  if (!opened) return false;
  struct stat st{};
  fstat(impl_->memory.handle(), &st);
  impl_->key = {st.st_dev, st.st_ino};
  std::lock_guard<std::mutex> guard(gLocalsLock);
  std::shared_ptr<Local>& local = Locals()[impl_->key];
  if (!local) local = std::make_shared<Local>();
  ++local->users;
  impl_->local = local;
  return true;
}

NamedMutex::LockResult NamedMutex::Lock(uint32_t timeoutMs, Error* error) {
  if (!IsOpen()) return Fail(error, SystemError(EBADF), LockResult::Failed);
  // Cut short by another process: not a lock anybody may trust.
  if (!impl_->memory.Intact()) return Fail(error, SystemError(EINVAL), LockResult::Failed);
  const long self = ThreadId();
  Local& local = *impl_->local;
  std::unique_lock<std::mutex> guard(local.lock);
  if (local.owner == self) return Fail(error, SystemError(EDEADLK), LockResult::Failed);
  bool ownerDied = false;
  while (local.owner != 0) {
    if (!ThreadAlive(local.owner)) {
      // A thread of this process ended holding it: take it over, with the
      // file's lock if its descriptor is still open.
      local.owner = self;
      ownerDied = true;
      break;
    }
    // Another thread of this process holds it, for one store operation
    // whose own waits are bounded: waited for without the limit, which is
    // for what other processes hold. A thread of a busy process would
    // otherwise time out on its own siblings' turns.
    local.freed.wait_for(guard, std::chrono::milliseconds(MUTEX_LOCAL_POLL_MS));
  }
  local.owner = self;  // claimed here; the file's lock is taken unlocked
  const int heldFd = local.lockFd;
  guard.unlock();
  const uint64_t deadline = timeoutMs == kInfinite ? UINT64_MAX : posix::MonotonicMs() + timeoutMs;

  if (heldFd < 0) {
    const int fd = impl_->memory.handle();
    const int rc = posix::LockByte(fd, MUTEX_LOCK_BYTE, posix::RangeLock::Exclusive,
                                   timeoutMs == kInfinite ? UINT64_MAX : deadline);
    if (rc != 0) {
      guard.lock();
      local.owner = 0;
      local.freed.notify_one();
      if (rc == EAGAIN) return LockResult::TimedOut;
      return Fail(error, SystemError(rc), LockResult::Failed);
    }
    guard.lock();
    local.lockFd = fd;
    guard.unlock();
  }
  // A holder's mark left behind: it died holding the lock.
  uint32_t holder = 0;
  if (!impl_->memory.Read(MUTEX_OFFSET_HOLDER, &holder, sizeof(holder))) holder = 0;
  const uint32_t mark = static_cast<uint32_t>(getpid());
  impl_->memory.Write(MUTEX_OFFSET_HOLDER, &mark, sizeof(mark));
  return ownerDied || holder != 0 ? LockResult::AcquiredOwnerDied : LockResult::Acquired;
}

void NamedMutex::Unlock() {
  if (!IsOpen()) return;
  Local& local = *impl_->local;
  std::lock_guard<std::mutex> guard(local.lock);
  if (local.owner != ThreadId()) return;  // not this thread's
  const uint32_t none = 0;
  impl_->memory.Write(MUTEX_OFFSET_HOLDER, &none, sizeof(none));
  if (local.lockFd >= 0) posix::UnlockByte(local.lockFd, MUTEX_LOCK_BYTE);
  local.lockFd = -1;
  local.owner = 0;
  local.freed.notify_one();
}

}  // namespace platform
