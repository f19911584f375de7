/*
 * Keeps a separate result code per thread, zero until that thread sets one.
 */
#include "platform/ResultCode.h"

namespace platform {
namespace {
thread_local uint32_t tResultCode = 0;
}

uint32_t ResultCode() { return tResultCode; }
void SetResultCode(uint32_t code) { tResultCode = code; }

}  // namespace platform
