// Creating the folders a path needs. Any thread.
#pragma once
#include <string>

// Creates the missing folders of path up to its last separator ('\\' or
// '/'). False when path is empty or a folder cannot be created (one debug
// report, COMUTIL_FMT_CREATEDIR, naming that folder and the system's
// error). An existing file or folder at path counts as done.
bool CreateDirectoryPath(const std::wstring& path);

// Source name and line used by CreateDirectoryPath's debug report.
inline constexpr const wchar_t* COMUTIL_SOURCE = L"Src\\ComUtility";
inline constexpr unsigned COMUTIL_LINE_CREATEDIR = 188;
inline constexpr const wchar_t* COMUTIL_FMT_CREATEDIR = L"File:%s[%u] dir:%s error:%u";
