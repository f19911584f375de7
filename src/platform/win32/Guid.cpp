#include "platform/Guid.h"

// First: it includes <winsock2.h> before <windows.h>, as WinSock wants.
#include "platform/OsTypes.h"

#include <objbase.h>

namespace platform {

bool NewGuid(uint8_t out[16]) {
  GUID id{};
  if (FAILED(CoCreateGuid(&id))) return false;
  // A GUID keeps its first three fields in the machine's (little-endian)
  // order; RFC 4122 writes every field big-endian.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(id.Data1 >> (24 - 8 * i));
  out[4] = static_cast<uint8_t>(id.Data2 >> 8);
  out[5] = static_cast<uint8_t>(id.Data2);
  out[6] = static_cast<uint8_t>(id.Data3 >> 8);
  out[7] = static_cast<uint8_t>(id.Data3);
  for (int i = 0; i < 8; ++i) out[8 + i] = id.Data4[i];
  return true;
}

}  // namespace platform
