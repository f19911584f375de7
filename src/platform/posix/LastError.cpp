/*
 * Keeps one error code per thread, starting at 0, so threads cannot overwrite each other's.
 */
#include "platform/LastError.h"

namespace platform {
namespace {
thread_local uint32_t tLastError = 0;
}

uint32_t LastError() { return tLastError; }
void SetLastError(uint32_t code) { tLastError = code; }

}  // namespace platform
