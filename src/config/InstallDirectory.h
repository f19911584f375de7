// Where the installation lives: the folder of the running executable, and
// the installation directory that the product's installer records in the
// machine-wide registry (on Linux the settings folder of platform/Registry.h).
// The operations keep no state, take no locks and write no log line; any
// thread may call them.
#pragma once

#include <string>

#include "platform/PathSeparator.h"

// Registry location of the installation directory.
inline constexpr const wchar_t* CONFIG_REGISTRY_KEY_64 = L"SOFTWARE\\Wow6432Node\\Morvanic";
inline constexpr const wchar_t* CONFIG_REGISTRY_KEY_32 = L"SOFTWARE\\Morvanic";
inline constexpr const wchar_t* CONFIG_APPPATH_VALUE = L"AppPath";
// The registry hands over at most 1024 bytes with the terminating zero: a
// value of more UTF-16 units than this is refused.
inline constexpr size_t CONFIG_REGISTRY_VALUE_MAX_UNITS = 511;
// The etc folder after the executable's folder (which ends in a separator)
// and after the registry value (which may not).
inline constexpr const wchar_t* CONFIG_ETC_AFTER_MODULE = L"etc" VR_PATH_SEPARATOR;
inline constexpr const wchar_t* CONFIG_ETC_AFTER_APPPATH = VR_PATH_SEPARATOR L"etc" VR_PATH_SEPARATOR;

// True when the operating system runs on a 64-bit processor architecture
// (kernel machine "x86_64" or "ia64"), whatever this process's bitness.
bool IsNativeSystem64Bit();

// The registry key that holds AppPath on this system.
const wchar_t* InstallRegistryKey();

// Reads one machine-wide string value. False when the key or value is
// missing, unreadable, or longer than CONFIG_REGISTRY_VALUE_MAX_UNITS UTF-16
// units; `value` is then unchanged. On success `value` is the text up to its
// first zero character.
bool ReadRegistryString(const std::wstring& keyPath, const std::wstring& valueName, std::wstring& value);

// The recorded installation directory with the OS's separator added when it
// ends in none ('/' or '\'); empty when it is not recorded.
std::wstring GetInstallDirectory();

// Full path of fileName in an etc folder: the one next to the executable
// when it holds such an entry that is not a folder; else AppPath +
// CONFIG_ETC_AFTER_APPPATH + fileName, the value taken as stored and not
// tested for existence; empty when AppPath cannot be read.
std::wstring ResolveEtcFilePath(const std::wstring& fileName);
