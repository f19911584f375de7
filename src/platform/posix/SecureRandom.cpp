#include "platform/SecureRandom.h"

#include <sys/random.h>

#include <cerrno>

namespace platform {

bool SecureRandomBytes(void* out, size_t length) {
  auto* at = static_cast<unsigned char*>(out);
  while (length > 0) {
    // Blocks only until the kernel's pool was first seeded (early boot).
    const ssize_t got = getrandom(at, length, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace platform
