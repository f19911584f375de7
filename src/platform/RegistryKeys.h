// What the registry files of every OS share: the root and its test seam,
// and the check of a key path's pieces. Internal to the platform layer.
//
// Threads: any thread.
#pragma once
#include <string>
#include <vector>

namespace platform {

// The machine's own root, where no test has set one: said by the OS's
// Registry.cpp.
const char* MachineRegistryRoot();

// The pieces of a key path, separated by '\' or '/'; empty when the path is
// empty, holds a zero character, or a piece is empty, "." or "..", so that
// a key path never leaves the settings.
std::vector<std::wstring> KeyPathPieces(const std::wstring& keyPath);

}  // namespace platform
