// The MD5 digest (RFC 1321) of a byte range, from the system's provider:
// OpenSSL's libcrypto on Linux (linked in, so nothing is loaded by name at run
// time; what can still be missing is the algorithm itself, for example under
// a FIPS-only configuration).
//
// Threads: one instance per use, on one thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

inline constexpr size_t MD5_DIGEST_BYTES = 16;

class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  // Fetches the implementation. False when the system offers none; Digest
  // then fails. A second Load keeps the first fetch.
  bool Load();

  // The digest of `length` bytes at `data` into `out`. False when Load has
  // not succeeded or the provider fails.
  bool Digest(const void* data, size_t length, uint8_t (&out)[MD5_DIGEST_BYTES]) const;

 private:
  struct Impl;  // the provider's state, defined by each OS
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
