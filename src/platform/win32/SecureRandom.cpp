#include "platform/SecureRandom.h"

// First: it includes <winsock2.h> before <windows.h>, as WinSock wants.
#include "platform/OsTypes.h"

#include <bcrypt.h>

#include <climits>

namespace platform {

bool SecureRandomBytes(void* out, size_t length) {
  auto* at = static_cast<unsigned char*>(out);
  while (length > 0) {
    const ULONG chunk = length > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(length);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, at, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
    at += chunk;
    length -= chunk;
  }
  return true;
}

}  // namespace platform
