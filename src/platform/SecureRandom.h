// Bytes from the operating system's random source, for secrets such as a
// per-run access token: getrandom on Linux, the system's preferred
// generator (BCryptGenRandom) on Windows. Never a seeded user-space
// generator.
#pragma once
#include <cstddef>

namespace platform {

// Fills `length` bytes at `out`. False when the source fails (the bytes are
// then not to be used). Any thread.
bool SecureRandomBytes(void* out, size_t length);

}  // namespace platform
