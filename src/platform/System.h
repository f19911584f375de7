// Facts about the running operating system.
#pragma once
#include <optional>
#include <string>

namespace platform {

// The processor architecture the kernel runs on, as uname names it
// ("x86_64", "aarch64", ...), whatever the bitness of this process; empty
// when it cannot be had. Any thread.
std::string MachineArchitecture();

// Test seam: a fixed name replaces the kernel's answer; nullopt restores it.
// Not for production code.
void SetMachineArchitectureForTest(std::optional<std::string> machine);

}  // namespace platform
