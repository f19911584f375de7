/*
 * Fills the caller's 16 bytes with a random UUID from libuuid.
 */
#include "platform/Guid.h"

#include <uuid/uuid.h>

#include <cstring>

namespace platform {

bool NewGuid(uint8_t out[16]) {
  uuid_t id;
  uuid_generate_random(id);
  std::memcpy(out, id, 16);
  return true;
}

}  // namespace platform
