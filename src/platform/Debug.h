// The debug channel: infrastructure failures for a developer, never written
// to the log file. On Linux one line per report on standard error (the
// journal under systemd).
#pragma once
#include <functional>
#include <string>

namespace platform {

// Writes one report as a single write. Any thread.
void DebugWrite(const std::wstring& text);

// Test seam: every report goes to `sink` instead of standard error; an
// empty function restores standard error.
void SetDebugSinkForTest(std::function<void(const std::wstring&)> sink);

}  // namespace platform
