// Paths as the service names its files: where the executable lives, and the
// pieces of a path (folder, base name, extension). '\' and '/' both count as
// separators. No state; never throws. Any thread.
#pragma once
#include <string>

// Full path of the running executable; empty when the system cannot tell.
std::wstring GetModulePath();
// GetModulePath() cut after its last separator (so it ends with '/' on
// Linux); the whole path when it has none; empty when the path is empty.
std::wstring GetModuleDirectory();
// File name, with extension, of the module (executable or shared library)
// that contains this code; empty when it cannot be found.
std::wstring GetCodeModuleFileName();

// directory + one separator (unless it ends with '/' or '\') + name without
// its leading separators. The separator added is '\' when directory holds
// one, else '/'. Either side empty: the other one.
std::wstring JoinPath(const std::wstring& directory, const std::wstring& name);
// Text after the last '\' or '/' and before the last '.' after it.
std::wstring GetFileBaseName(const std::wstring& path);
// From the last '.' to the end, dot included; empty without a dot.
std::wstring GetFileExtension(const std::wstring& path);
