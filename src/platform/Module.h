// Where the running code lives: the executable and the module (executable or
// shared library) that holds a given code address.
#pragma once
#include <string>

namespace platform {

// Full path of the running executable (UTF-8); empty when the system cannot
// tell. Any thread.
std::string ExecutablePath();

// Full path of the module that contains `address` (UTF-8); empty when the
// address belongs to no loaded module. Any thread.
std::string ModulePathOf(const void* address);

}  // namespace platform
