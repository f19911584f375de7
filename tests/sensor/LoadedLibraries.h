// What the process has loaded and runs, asked of the system: the proofs
// that a library's unload really unloaded. One file per system.
#pragma once

#include <cstddef>
#include <string>

namespace sensortest {

// Whether the library of this path is mapped into the process.
bool IsMapped(const std::string& path);

// The process's threads.
size_t ThreadCount();

// Whether the thread a library's body ran on ends with the body, so that
// ThreadCount shows the unload's join. Not on Windows, where the body runs
// on a thread of the process's pool, which the pool keeps.
extern const bool kLibraryThreadEndsWithItsBody;

}  // namespace sensortest
