#include "platform/System.h"

#include <mutex>

#include "platform/OsTypes.h"

namespace platform {
namespace {
std::mutex gSeamLock;
std::optional<std::string> gTestMachine;

using GetNativeSystemInfoFn = void(WINAPI*)(LPSYSTEM_INFO);
}  // namespace

std::string MachineArchitecture() {
  {
    std::lock_guard<std::mutex> guard(gSeamLock);
    if (gTestMachine) return *gTestMachine;
  }
  // The native system's processor, not the one a 32-bit process on 64-bit
  // Windows is shown: GetNativeSystemInfo, looked up at run time because
  // systems before XP have none (GetSystemInfo then tells the truth).
  SYSTEM_INFO info{};
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto native = kernel != nullptr
                    ? reinterpret_cast<GetNativeSystemInfoFn>(
                          reinterpret_cast<void*>(GetProcAddress(kernel, "GetNativeSystemInfo")))
                    : nullptr;
  if (native != nullptr) {
    native(&info);
  } else {
    GetSystemInfo(&info);
  }
  // Named as uname names them, which is what callers compare with.
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: return "x86_64";
    case PROCESSOR_ARCHITECTURE_IA64: return "ia64";
    case PROCESSOR_ARCHITECTURE_INTEL: return "i686";
    case PROCESSOR_ARCHITECTURE_ARM64: return "aarch64";
    case PROCESSOR_ARCHITECTURE_ARM: return "arm";
    default: return {};
  }
}

void SetMachineArchitectureForTest(std::optional<std::string> machine) {
  std::lock_guard<std::mutex> guard(gSeamLock);
  gTestMachine = std::move(machine);
}

}  // namespace platform
