/*
 * Names the machine's architecture as uname reports it, or as a test has set it under the lock; a
 * failed uname gives an empty string.
 */
#include "platform/System.h"

#include <sys/utsname.h>

#include <mutex>

namespace platform {
namespace {
std::mutex gSeamLock;
std::optional<std::string> gTestMachine;
}  // namespace

std::string MachineArchitecture() {
  {
    std::lock_guard<std::mutex> guard(gSeamLock);
    if (gTestMachine) return *gTestMachine;
  }
  utsname info{};
  if (uname(&info) != 0) return {};
  return info.machine;
}

void SetMachineArchitectureForTest(std::optional<std::string> machine) {
  std::lock_guard<std::mutex> guard(gSeamLock);
  gTestMachine = std::move(machine);
}

}  // namespace platform
