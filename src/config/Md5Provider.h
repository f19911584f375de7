// Md5Provider: the MD5 text digest that guards a configuration data file,
// computed by the system's provider (platform/Md5.h). One instance per use,
// on one thread.
#pragma once
#include <cstddef>
#include <string>

#include "platform/Md5.h"

class Md5Provider {
 public:
  Md5Provider() = default;
  Md5Provider(const Md5Provider&) = delete;
  Md5Provider& operator=(const Md5Provider&) = delete;

  // Fetches the MD5 implementation. False when the library offers none;
  // Md5HexDigest then answers empty. A second Load keeps the first fetch.
  bool Load();

  // 32 lower-case hexadecimal digits of the standard MD5 (RFC 1321) of
  // `length` bytes at `data`; empty when Load has not succeeded, `data` is
  // null or `length` is 0.
  std::wstring Md5HexDigest(const void* data, size_t length) const;

 private:
  platform::Md5 md5_;
  bool loaded_ = false;
};

inline constexpr size_t MD5_HEX_DIGITS = 32;
