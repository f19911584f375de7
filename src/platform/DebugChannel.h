// The OS's own debug channel, which Debug.cpp writes a report to when no
// test sink takes it: standard error on Linux, OutputDebugStringW on
// Windows. Internal to the platform layer.
//
// Threads: any thread.
#pragma once
#include <string>

namespace platform {

// Writes one report as a single write; failures are dropped (there is no
// channel left to tell them on).
void WriteDebugChannel(const std::wstring& text);

}  // namespace platform
