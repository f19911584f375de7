#include "platform/LastError.h"

#include <errno.h>
#include <string.h>

namespace platform {
namespace {
thread_local uint32_t tLastError = 0;
}

uint32_t LastError() { return tLastError; }
void SetLastError(uint32_t code) { tLastError = code; }
int SystemErrno() { return errno; }

std::string SystemErrorText(int code) {
  char buf[256];
  // GNU strerror_r answers a pointer that may or may not be buf.
  const char* text = strerror_r(code, buf, sizeof(buf));
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace platform
