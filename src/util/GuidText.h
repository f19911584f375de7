// New GUIDs as the service names things with them. Any thread.
#pragma once
#include <string>

// 32 upper-case hex digits of a new GUID; empty when none can be made.
std::wstring NewGuidText();
