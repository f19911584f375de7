/*
 * Turns the bytes of a new GUID into plain hex without braces or hyphens.
 */
#include "util/GuidText.h"

#include <cstdint>

#include "platform/Guid.h"
#include "util/FormatText.h"

std::wstring NewGuidText() {
  uint8_t b[16];
  if (!platform::NewGuid(b)) return {};
  // High byte first, so the digits keep array order: 0x12, 0x34 start the text with "1234".
  uint32_t d1 = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  unsigned d2 = (unsigned{b[4]} << 8) | b[5];
  unsigned d3 = (unsigned{b[6]} << 8) | b[7];
  return FormatText(L"%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", d1, d2, d3, b[8], b[9], b[10], b[11], b[12],
                    b[13], b[14], b[15]);
}
