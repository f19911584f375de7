/*
 * Scans a prefix against fixed ASCII ranges, whatever the locale.
 */
#include "platform/ObjectName.h"

namespace platform {

bool IsSafeObjectPrefix(const std::string& prefix) {
  for (char c : prefix) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  // An empty prefix skips the loop and passes.
  return true;
}

}  // namespace platform
