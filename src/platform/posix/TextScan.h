// Small number and text scanning for code that runs inside a fault handler:
// no locale, no heap, no stdio, only the caller's buffers. Private to the
// crash dump's self-inspection files.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {
namespace textscan {

inline bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Parses hex digits (an optional 0x first) at p; advances p. False without digits.
inline bool ParseHex(const char*& p, const char* end, uint64_t& value) {
  if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  const char* start = p;
  value = 0;
  while (p < end && IsHexDigit(*p)) value = (value << 4) | static_cast<uint64_t>(HexValue(*p++));
  return p != start;
}

inline bool ParseDecimal(const char*& p, const char* end, uint64_t& value) {
  const char* start = p;
  value = 0;
  while (p < end && *p >= '0' && *p <= '9') value = value * 10 + static_cast<uint64_t>(*p++ - '0');
  return p != start;
}

inline void SkipSpaces(const char*& p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
}

inline bool Expect(const char*& p, const char* end, char c) {
  if (p >= end || *p != c) return false;
  ++p;
  return true;
}

// Appends the decimal text of value at out (no terminator): the new end.
inline char* AppendDecimal(char* out, char* limit, uint64_t value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0 && out < limit) *out++ = digits[--n];
  return out;
}

inline char* AppendText(char* out, char* limit, const char* text) {
  while (*text != 0 && out < limit) *out++ = *text++;
  return out;
}

}  // namespace textscan
}  // namespace platform
