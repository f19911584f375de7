/*
 * Text, path, folder and drive helpers that work on wide strings and turn to UTF-8 where they meet
 * the platform layer. Formatted text, debug lines included, runs through FormatTextV, which first
 * adapts the format string and then caps the result at FORMAT_TEXT_MAX. File searches split a
 * comma list of extensions into a set, list one folder, filter the entries and add the matches to
 * the caller's set. The functions keep no state between calls, and failures come back as false,
 * zero or empty results.
 */
#include "util/ComUtility.h"

#include <cstdarg>
#include <cerrno>
#include <cwchar>

#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/Drives.h"
#include "platform/FileSystem.h"
#include "platform/Guid.h"
#include "platform/Module.h"
#include "platform/Text.h"

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

size_t LastSeparator(const std::wstring& path) { return path.find_last_of(L"\\/"); }

std::string ToNarrowPath(const std::wstring& path) { return platform::WideToUtf8(path); }

// The service's formats are written for a platform where %s and %c in a
// wide format take wide arguments. glibc reads them as narrow, so they are
// rewritten to %ls / %lc; %hs and %S (narrow there) become %s.
std::wstring RewriteFormat(const wchar_t* format) {
  std::wstring out;
  out.reserve(wcslen(format) + 8);
  // Copies plain text and rebuilds each conversion in pieces: flags, width and precision first,
  // then length, then the letter. For example, "%-10s took %5d ms, %hs" becomes "%-10ls took %5d
  // ms, %s". The number and order of arguments stay the same, so the caller's argument list still
  // fits.
  for (const wchar_t* p = format; *p != 0; ++p) {
    out.push_back(*p);
    if (*p != L'%') continue;
    ++p;
    // A lone percent sign at the end has been copied already; stopping here keeps the loop's own
    // step from running past the terminator.
    if (*p == 0) break;
    if (*p == L'%') {
      out.push_back(L'%');
      continue;
    }
    // flags, width, precision
    while (*p != 0 && wcschr(L"-+ #0123456789.*'", *p) != nullptr) out.push_back(*p++);
    bool narrow = false;
    bool hasLength = false;
    while (*p != 0 && wcschr(L"hlLqjzt", *p) != nullptr) {
      if (*p == L'h' && (p[1] == L's' || p[1] == L'c')) {
        narrow = true;  // drop the h: %s is narrow in glibc's wide printf
        ++p;
        continue;
      }
      // An explicit length is kept and blocks the rewrite below, so "%ls" stays "%ls" and does not
      // gain a second l.
      hasLength = true;
      out.push_back(*p++);
    }
    if (*p == 0) break;
    if ((*p == L's' || *p == L'c') && !narrow && !hasLength) {
      out.push_back(L'l');
      out.push_back(*p);
    } else if (*p == L'S' || *p == L'C') {
      out.push_back(static_cast<wchar_t>(*p == L'S' ? L's' : L'c'));
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

// Works on copies of args, because each formatting attempt uses up the list it reads; the caller
// still ends its own list. A null format gives an empty text.
std::wstring FormatTextV(const wchar_t* format, va_list args) {
  if (format == nullptr) return {};
  std::wstring fmt = RewriteFormat(format);
  wchar_t buf[FORMAT_TEXT_MAX + 1];
  buf[0] = 0;
  va_list copy;
  va_copy(copy, args);
  // vswprintf reports a text that does not fit as a negative value, not as the length needed, so
  // the size of the larger buffer has to be found by trying.
  int n = vswprintf(buf, FORMAT_TEXT_MAX + 1, fmt.c_str(), copy);
  va_end(copy);
  if (n >= 0) return std::wstring(buf, static_cast<size_t>(n));
  // Too long for the buffer (or an unencodable argument): format into a
  // larger buffer so that the first 2048 characters are kept, not lost.
  std::vector<wchar_t> big(FORMAT_TEXT_MAX * 4);
  for (int tries = 0; tries < 8; ++tries) {
    va_copy(copy, args);
    n = vswprintf(big.data(), big.size(), fmt.c_str(), copy);
    va_end(copy);
    if (n >= 0) break;
    big.resize(big.size() * 4);
  }
  if (n < 0) {
    // The string below is read up to its first null, so the buffer must hold one even when no
    // attempt succeeded.
    big[big.size() - 1] = 0;
  }
  std::wstring out(big.data());
  if (out.size() > FORMAT_TEXT_MAX) out.resize(FORMAT_TEXT_MAX);
  return out;
}

}  // namespace

std::wstring GetModulePath() { return platform::Utf8ToWide(platform::ExecutablePath()); }

// Keeps the trailing separator, so "/opt/app/run" gives "/opt/app/". A path without any separator
// comes back whole.
std::wstring GetModuleDirectory() {
  std::wstring path = GetModulePath();
  size_t sep = LastSeparator(path);
  if (sep == std::wstring::npos) return path;
  return path.substr(0, sep + 1);
}

// Looks up the module by the address of this very function, so the answer is the binary this code
// is linked into, which need not be the executable if that is a shared library.
std::wstring GetCodeModuleFileName() {
  std::wstring path = platform::Utf8ToWide(platform::ModulePathOf(reinterpret_cast<const void*>(&GetCodeModuleFileName)));
  size_t sep = LastSeparator(path);
  if (sep == std::wstring::npos) return {};
  return path.substr(sep + 1);
}

std::wstring JoinPath(const std::wstring& directory, const std::wstring& name) {
  if (directory.empty()) return name;
  if (name.empty()) return directory;
  std::wstring out = directory;
  // Follows the style the directory already uses: a backslash if it contains one, else a slash.
  // Leading separators of the name are dropped next, so "data" and "/x.log" give "data/x.log".
  if (!IsSeparator(out.back())) out.push_back(directory.find(L'\\') != std::wstring::npos ? L'\\' : L'/');
  size_t start = 0;
  while (start < name.size() && IsSeparator(name[start])) ++start;
  out.append(name, start, std::wstring::npos);
  return out;
}

std::wstring GetFileBaseName(const std::wstring& path) {
  size_t sep = LastSeparator(path);
  std::wstring name = sep == std::wstring::npos ? path : path.substr(sep + 1);
  size_t dot = name.rfind(L'.');
  // Cuts at the last dot of the file name alone: "a/b.tar.gz" gives "b.tar", and ".profile" gives
  // an empty text.
  if (dot != std::wstring::npos) name.resize(dot);
  return name;
}

std::wstring GetFileExtension(const std::wstring& path) {
  size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos) return {};
  return path.substr(dot);
}

// Changes A to Z and nothing else, so the result does not depend on the locale and accented
// letters keep their case.
std::wstring ToLowerCopy(const std::wstring& text) {
  std::wstring out = text;
  for (wchar_t& c : out) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return out;
}

std::wstring AnsiToWide(const std::string& narrow) { return Utf8ToWide(narrow); }

// Converts up to the first null character, so a fixed-size buffer with padding yields just its
// text.
std::wstring Utf8ToWide(const std::string& narrow) {
  size_t zero = narrow.find('\0');
  return platform::Utf8ToWide(std::string_view(narrow.data(), zero == std::string::npos ? narrow.size() : zero));
}

std::string WideToAnsi(const std::wstring& wide) {
  std::string out;
  platform::AppendUtf8(std::wstring_view(wide).substr(0, wide.find(L'\0')), out, U'?');
  return out;
}

std::wstring FormatText(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring out = FormatTextV(format, args);
  va_end(args);
  return out;
}

std::wstring IntToText(int32_t value) { return std::to_wstring(value); }

std::vector<std::wstring> SplitText(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> pieces;
  size_t start = 0;
  // Empty pieces at the start or in the middle are kept, but a final separator adds none: "a,,b,"
  // gives "a", "" and "b". Empty text gives no pieces.
  while (start < text.size()) {
    size_t sep = text.find(separator, start);
    if (sep == std::wstring::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, sep - start));
    start = sep + 1;
  }
  return pieces;
}

std::set<std::wstring> SplitToSet(const std::wstring& text) {
  std::vector<std::wstring> pieces = SplitText(text, L',');
  return std::set<std::wstring>(pieces.begin(), pieces.end());
}

void GetLocalDateAndTime(std::wstring& date, std::wstring& time) {
  // One clock reading feeds both texts, so date and time cannot fall on different sides of
  // midnight.
  platform::LocalTime t = platform::LocalTimeNow();
  date = FormatText(L"%04d-%02d-%02d", t.year, t.month, t.day);
  time = FormatText(L"%02d-%02d-%02d-%03d", t.hour, t.minute, t.second, t.millisecond);
}

std::wstring GetLocalTimestamp() {
  platform::LocalTime t = platform::LocalTimeNow();
  return FormatText(L"%04d-%02d-%02d %02d-%02d-%02d-%03d", t.year, t.month, t.day, t.hour, t.minute, t.second,
                    t.millisecond);
}

// Creates the folders leading to the last separator; what follows it is taken as a file name and
// not created. End the path with a separator to create all of it. Without any separator the whole
// text is the folder.
bool CreateDirectoryPath(const std::wstring& path) {
  if (path.empty()) return false;
  if (platform::Exists(ToNarrowPath(path))) return true;
  if (path.size() <= 2) return true;
  std::vector<std::wstring> missing;
  size_t end = LastSeparator(path);
  if (end == std::wstring::npos) end = path.size();
  // Climbs from the deepest folder until one exists. For "/srv/a/b/x.log" with just "/srv"
  // present, the list becomes "/srv/a/b", "/srv/a".
  while (end != std::wstring::npos && end > 0) {
    std::wstring prefix = path.substr(0, end);
    if (platform::IsDirectory(ToNarrowPath(prefix))) break;
    missing.push_back(prefix);
    if (prefix.size() <= 2) break;  // a drive name such as C:
    end = prefix.find_last_of(L"\\/");
  }
  // Goes through the list backwards because a parent must exist before its child. Folders made
  // before a failure stay.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    int err = platform::MakeDirectory(ToNarrowPath(*it));
    // Another creator may have won the race; a file of that name is a failure.
    if (err != 0 && !(err == EEXIST && platform::IsDirectory(ToNarrowPath(*it)))) {
      OutputDebugFormat(COMUTIL_FMT_CREATEDIR, COMUTIL_SOURCE, COMUTIL_LINE_CREATEDIR, it->c_str(),
                        static_cast<unsigned>(err));
      return false;
    }
  }
  return true;
}

std::wstring NewGuidText() {
  uint8_t b[16];
  if (!platform::NewGuid(b)) return {};
  // Joins the bytes with the first one highest, so the 32 upper-case digits show the 16 bytes in
  // their stored order, without dashes.
  uint32_t d1 = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  unsigned d2 = (unsigned{b[4]} << 8) | b[5];
  unsigned d3 = (unsigned{b[6]} << 8) | b[7];
  return FormatText(L"%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", d1, d2, d3, b[8], b[9], b[10], b[11], b[12],
                    b[13], b[14], b[15]);
}

std::vector<std::wstring> GetFixedDrives() {
  std::vector<std::wstring> out;
  for (const std::string& disk : platform::MountedLocalDisks()) out.push_back(platform::Utf8ToWide(disk));
  return out;
}

double GetFreeSpaceMB(const std::wstring& path) {
  if (path.empty()) return 0;
  std::string narrow = ToNarrowPath(path);
  if (!platform::IsDirectory(narrow)) return 0;
  uint64_t bytes = 0;
  if (!platform::FreeBytes(narrow, bytes)) return 0;
  // Whole units of 1048576 bytes, rounded down. Zero can also mean an empty path, no such folder
  // or a failed query.
  return static_cast<double>(bytes >> 20);
}

std::wstring GetRoomiestFixedDrive() {
  std::wstring best;
  double bestFree = 0;
  for (const std::wstring& drive : GetFixedDrives()) {
    double freeMB = GetFreeSpaceMB(drive);
    // A drive must beat the best so far, so the first of equals wins and a drive reporting zero is
    // not chosen. With no candidate the result is empty.
    if (freeMB - bestFree > 1e-8) {
      best = drive;
      bestFree = freeMB;
    }
  }
  return best;
}

namespace {

bool EndsWithIgnoringCase(const std::wstring& name, const std::wstring& suffix) {
  // Also keeps the subtraction below from wrapping around when the suffix is the longer one.
  if (suffix.size() > name.size()) return false;
  return ToLowerCopy(name.substr(name.size() - suffix.size())) == ToLowerCopy(suffix);
}

// The files among one folder's entries that the extension list selects
// (see FindFiles); plain subfolders go to `subfolders`.
void SelectFiles(const std::vector<platform::DirEntry>& entries, const std::set<std::wstring>& exts,
                 std::vector<std::wstring>& files, std::vector<std::wstring>& subfolders) {
  for (const platform::DirEntry& entry : entries) {
    std::wstring name = platform::Utf8ToWide(entry.name);
    // The pattern "*<ext>" with one extension, "*.*" (everything) otherwise.
    if (exts.size() == 1 && !EndsWithIgnoringCase(name, *exts.begin())) continue;
    // With a single extension, folders have passed the name test too: for ".log", a folder
    // "old.log" is kept for recursion while "old" is not.
    if (entry.plainDirectory) {
      subfolders.push_back(std::move(name));
      continue;
    }
    // The set is searched for the extension with its dot, so list entries need the dot as well. An
    // empty entry, as in ",.log", selects names without a dot.
    if (exts.size() > 1 && exts.count(GetFileExtension(name)) == 0) continue;
    files.push_back(std::move(name));
  }
}

}  // namespace

void FindFiles(const std::wstring& directory, const std::wstring& extensions, std::set<std::wstring>& found,
               bool fullPaths, bool recurse) {
  std::wstring folder = directory;
  if (folder.empty() || !IsSeparator(folder.back())) folder.push_back(L'/');
  std::set<std::wstring> exts = SplitToSet(extensions);
  if (exts.empty()) return;
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDirectory(ToNarrowPath(folder), entries)) return;
  std::vector<std::wstring> files, subfolders;
  SelectFiles(entries, exts, files, subfolders);
  if (recurse) {
    for (const std::wstring& sub : subfolders) FindFiles(folder + sub, extensions, found, fullPaths, recurse);
  }
  // Matches are added to what the set already holds. Without full paths, files of the same name in
  // different folders become one entry.
  for (const std::wstring& name : files) found.insert(fullPaths ? folder + name : name);
}

void FindFilesInFolder(int folder, const std::wstring& extensions, std::set<std::wstring>& found) {
  std::set<std::wstring> exts = SplitToSet(extensions);
  if (exts.empty()) return;
  std::vector<platform::DirEntry> entries;
  if (!platform::ListFolder(folder, entries)) return;
  // The subfolders are collected because SelectFiles needs somewhere to put them, then dropped:
  // this search does not descend and returns bare names.
  std::vector<std::wstring> files, subfolders;
  SelectFiles(entries, exts, files, subfolders);
  found.insert(files.begin(), files.end());
}

void OutputDebugText(const wchar_t* text) {
  if (text == nullptr) return;
  platform::DebugWrite(std::wstring(text) + L"\r\n");
}

void OutputDebugText(const std::wstring& text) { platform::DebugWrite(text + L"\r\n"); }

// The cap applies before the line end is added, so even a shortened text still ends its line.
void OutputDebugFormat(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = FormatTextV(format, args);
  va_end(args);
  OutputDebugText(text);
}
