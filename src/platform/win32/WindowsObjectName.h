// The kernel object name of a named object on Windows, with the test
// prefix, for the win32/ files (ObjectPath answers it as UTF-8).
//
// Threads: any thread, once the test prefix is set (before threads start).
#pragma once
#include <string>

#include "platform/ObjectName.h"

namespace platform::win32 {

// "Global\NAME" and "Local\NAME" keep their name space; any other name is
// the logon's local one, as the system takes it. Production names go to
// the system as they are, so that the product's other processes find the
// same objects; a test prefix goes after the name space ("Global\<prefix>.NAME").
std::wstring KernelObjectName(const std::wstring& name);

}  // namespace platform::win32
