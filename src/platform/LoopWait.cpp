// What the loop waits of every OS share: the listener's report, noted by
// the OS's wait (posix/LoopWait.cpp, win32/LoopWait.cpp) and taken here.
#include "platform/LoopWait.h"

namespace platform {

bool LoopWait::ListenerReady() {
  const bool ready = listenerReady_;
  listenerReady_ = false;
  return ready;
}

}  // namespace platform
