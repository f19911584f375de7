// What both systems' locks mean by a lock that can never be ours.
#include "platform/InstanceLock.h"

namespace platform {

bool InstanceLock::Unusable(const Error& error) {
  switch (error.kind()) {
    case ErrorKind::NotFound:
    case ErrorKind::AccessDenied:
    case ErrorKind::Unsafe:
    case ErrorKind::NotAFolder:
      return true;
    default:
      return false;
  }
}

}  // namespace platform
