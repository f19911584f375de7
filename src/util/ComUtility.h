// Free functions shared by the whole service: where the executable lives,
// path pieces, text conversions, printf-style formatting, splitting, local
// time texts, directory creation, GUID text, disks and free space, a file
// search, and the debug channel. They keep no state and never throw; bad
// input gives the empty or false result stated below. Any thread.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/OsTypes.h"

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
// ASCII A-Z lowered, everything else unchanged.
std::wstring ToLowerCopy(const std::wstring& text);

// Conversions stop at the first zero character of their input. The ANSI
// code page is UTF-8 on Linux. Invalid input becomes U+FFFD; WideToAnsi
// writes '?' for what it cannot encode (lone surrogates, > U+10FFFF).
std::wstring AnsiToWide(const std::string& narrow);
std::wstring Utf8ToWide(const std::string& narrow);
std::string WideToAnsi(const std::wstring& wide);

// printf-style formatting of wide text; %s and %c take wide arguments as on
// the platform the service's formats were written for (%hs / %S: narrow).
// Output beyond 2048 characters is cut off.
std::wstring FormatText(const wchar_t* format, ...);
constexpr size_t FORMAT_TEXT_MAX = 2048;

std::wstring IntToText(int32_t value);
// Pieces between occurrences of separator. Adjacent separators give an
// empty piece; a trailing separator gives none after it; "" gives none.
std::vector<std::wstring> SplitText(const std::wstring& text, wchar_t separator);
// SplitText at ',' into a sorted set.
std::set<std::wstring> SplitToSet(const std::wstring& text);

// date := "YYYY-MM-DD", time := "HH-MM-SS-mmm" of one reading of the clock.
void GetLocalDateAndTime(std::wstring& date, std::wstring& time);
// "YYYY-MM-DD HH-MM-SS-mmm".
std::wstring GetLocalTimestamp();

// Creates the missing folders of path up to its last separator. False when
// path is empty or a folder cannot be created (one debug report).
bool CreateDirectoryPath(const std::wstring& path);

// 32 upper-case hex digits of a new GUID; empty when none can be made.
std::wstring NewGuidText();

// Mount points of the fixed local disks (see platform/Drives.h: read-write,
// hardware of this machine, not removable, mounted by root), each ending in
// '/'.
std::vector<std::wstring> GetFixedDrives();
// Whole MiB available to the caller on the disk of path; 0 when path is
// empty, not an existing folder, or the query fails.
double GetFreeSpaceMB(const std::wstring& path);
// The fixed drive with the most free space (an earlier one wins a tie);
// empty when there is none or none has free space.
std::wstring GetRoomiestFixedDrive();

// Adds the files of directory whose extension is in the comma-separated
// list to found (full paths or names; searched recursively on request).
// With one extension it matches as a wildcard would, ignoring letter case;
// with several, GetFileExtension must be one of them exactly. Names are kept
// as they are on disk: the file system is case-sensitive here.
void FindFiles(const std::wstring& directory, const std::wstring& extensions, std::set<std::wstring>& found,
               bool fullPaths, bool recurse);

// FindFiles on a folder opened with platform::OpenFolder: the names (not
// paths) of its matching files, no subfolder searched, no link followed
// (a link is a file here, by its own name). The descriptor stays the caller's.
void FindFilesInFolder(platform::FileHandle folder, const std::wstring& extensions, std::set<std::wstring>& found);

// The debug channel: text + CR LF as one report; nothing for null.
void OutputDebugText(const wchar_t* text);
void OutputDebugText(const std::wstring& text);
void OutputDebugFormat(const wchar_t* format, ...);

// Source name and line used by CreateDirectoryPath's debug report.
inline constexpr const wchar_t* COMUTIL_SOURCE = L"Src\\ComUtility";
inline constexpr unsigned COMUTIL_LINE_CREATEDIR = 188;
inline constexpr const wchar_t* COMUTIL_FMT_CREATEDIR = L"File:%s[%u] dir:%s error:%u";
