// Open-file-description locks on byte ranges of a named object's file, with
// a deadline: the holders lock of SharedMemory and the locks around the
// words of the named mutexes, semaphores and events. Such a lock belongs to
// one open of the file (two opens in one process exclude each other) and
// goes when the last descriptor of that open closes, so a dead holder never
// leaves it behind; another user who can open the file can hold it for
// ever, which is why every wait here ends. Internal to the POSIX platform
// layer; defined in SharedMemory.cpp, whose holders lock is the first user.
#pragma once
#include <cstdint>

namespace platform::posix {

enum class RangeLock { Shared, Exclusive };

// Takes the lock on the byte at `offset` of `fd`, trying until
// `deadlineMs` of MonotonicMs() (0: one try). 0 on success, EAGAIN when it
// stayed held until the deadline, else the errno of the attempt.
int LockByte(int fd, uint64_t offset, RangeLock kind, uint64_t deadlineMs);
// Gives up this open's lock on the byte. (Taking a lock of the other kind on
// a byte this open holds converts it at once, never leaving it free.)
void UnlockByte(int fd, uint64_t offset);

}  // namespace platform::posix
