// Random GUIDs (libuuid).
#pragma once
#include <cstdint>

namespace platform {

// Fills 16 bytes in RFC 4122 order (the first four are the GUID's first
// 32-bit part, big-endian). False when no GUID can be generated.
bool NewGuid(uint8_t out[16]);

}  // namespace platform
