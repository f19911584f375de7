// Files and folders on Windows: CreateFileW (whose handles are not
// inherited without security attributes that ask for it), FindFirstFileExW
// for a folder named by path, the listing of an open folder's handle, and
// FlushFileBuffers.
#include "platform/FileSystem.h"

#include <algorithm>
#include <memory>

#include "platform/Text.h"
#include "platform/win32/FolderHandle.h"
#include "platform/win32/ObjectSecurity.h"
#include "platform/win32/WidePath.h"

namespace platform {
namespace {

// A handle closed when the scope ends.
struct HandleCloser {
  void operator()(void* h) const { CloseHandle(h); }
};
using Owned = std::unique_ptr<void, HandleCloser>;

Owned Adopt(HANDLE h) { return Owned(h == INVALID_HANDLE_VALUE ? nullptr : h); }

// The attributes of what `path` names, through a link as the posix stat
// goes: a reparse point is opened (following it) and asked for its
// target's. False when nothing is there or it cannot be reached.
bool AttributesFollowing(const std::string& path, DWORD& attributes) {
  if (path.empty()) return false;
  const std::wstring wide = Utf8ToWide(path);
  attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  Owned target = Adopt(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return target && AttributesOf(target.get(), attributes);
}

// A folder with no further attribute: neither hidden, read-only, system,
// a link nor anything else (the listing's own rule of what is descended).
constexpr bool IsPlainFolder(DWORD attributes) { return attributes == FILE_ATTRIBUTE_DIRECTORY; }

DirEntry EntryOf(std::string name, DWORD attributes, bool followed) {
  DirEntry entry;
  entry.name = std::move(name);
  entry.isDirectory = followed ? (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 : IsRealFolder(attributes);
  entry.plainDirectory = entry.isDirectory && IsPlainFolder(attributes);
  return entry;
}

bool IsDotOrDotDot(std::wstring_view name) { return name == L"." || name == L".."; }

// Writes all of data to a synchronous handle; 0 or the system's error.
DWORD WriteAll(HANDLE h, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const size_t left = data.size() - done;
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(h, data.data() + done, chunk, &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    done += written;
  }
  return 0;
}

}  // namespace

bool Exists(const std::string& path) {
  DWORD attributes = 0;
  return AttributesFollowing(path, attributes);
}

bool IsDirectory(const std::string& path) {
  DWORD attributes = 0;
  return AttributesFollowing(path, attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsRegularFile(const std::string& path) {
  DWORD attributes = 0;
  return AttributesFollowing(path, attributes) &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

Error MakeDirectory(const std::string& path) {
  // No security attributes: the folder gets what its parent passes on.
  if (CreateDirectoryW(Utf8ToWide(path).c_str(), nullptr)) return Error();
  return SystemErrorNow();
}

bool ListDirectory(const std::string& dir, std::vector<DirEntry>& out) {
  std::wstring pattern = Utf8ToWide(dir.empty() ? "." : dir);
  if (pattern.back() != L'\\' && pattern.back() != L'/') pattern.push_back(L'\\');
  pattern.push_back(L'*');
  WIN32_FIND_DATAW found;
  // The basic level skips the short 8.3 names, which nothing here uses.
  const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    // A folder lists "." and ".." however empty, but the root of a drive
    // lists nothing of itself: an empty root answers "no file".
    return GetLastError() == ERROR_FILE_NOT_FOUND && IsDirectory(dir.empty() ? "." : dir);
  }
  do {
    if (IsDotOrDotDot(found.cFileName)) continue;
    out.push_back(EntryOf(WideToUtf8(found.cFileName), found.dwFileAttributes, true));
  } while (FindNextFileW(search, &found));
  const DWORD why = GetLastError();
  FindClose(search);
  return why == ERROR_NO_MORE_FILES;
}

bool ListFolder(FileHandle folder, std::vector<DirEntry>& out) {
  if (folder == INVALID_FILE_HANDLE || folder == nullptr) return false;
  // The listing of the handle itself, started afresh on every call so that
  // an earlier listing does not use it up. The attributes are the
  // entries' own: a link or junction carries the reparse-point one.
  std::vector<uint64_t> block(8 * 1024);  // 64 KiB, aligned for the records
  auto* buffer = reinterpret_cast<unsigned char*>(block.data());
  const DWORD bufferSize = static_cast<DWORD>(block.size() * sizeof(uint64_t));
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  std::vector<DirEntry> entries;
  for (;;) {
    if (!GetFileInformationByHandleEx(folder, kind, buffer, bufferSize)) {
      if (GetLastError() != ERROR_NO_MORE_FILES) return false;
      break;
    }
    kind = FileIdBothDirectoryInfo;
    for (size_t at = 0;;) {
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      const std::wstring_view name(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (!IsDotOrDotDot(name)) entries.push_back(EntryOf(WideToUtf8(name), e->FileAttributes, false));
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
  out.insert(out.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
  return true;
}

bool RemoveFile(const std::string& path) { return DeleteFileW(Utf8ToWide(path).c_str()) != FALSE; }

bool ReadWholeFile(const std::string& path, std::string& out, Error* error) {
  Owned file = Adopt(CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Fail(error, SystemErrorNow(), false);
  // Only files on a disk are read: a pipe or a device could block or never
  // end.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return Fail(error, SystemError(ERROR_INVALID_FUNCTION), false);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return Fail(error, SystemErrorNow(), false);
  out.clear();
  out.reserve(static_cast<size_t>(size.QuadPart));
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buf, sizeof(buf), &got, nullptr)) return Fail(error, SystemErrorNow(), false);
    if (got == 0) break;
    out.append(buf, got);
  }
  return true;
}

bool ReadOwnedFile(const std::string& folder, const std::string& name, uint32_t owner, uint32_t, size_t limit,
                   std::string& out, Error* error) {
  out.clear();
  // The folder itself (a junction is refused) and its file through it.
  Owned place = Adopt(OpenEntryItself(Utf8ToWide(folder).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE |
                                                                      FILE_READ_ATTRIBUTES | READ_CONTROL));
  if (!place) return Fail(error, SystemErrorNow(), false);
  DWORD attributes = 0;
  if (!AttributesOf(place.get(), attributes)) return Fail(error, SystemErrorNow(), false);
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Fail(error, ErrorOf(ErrorKind::Unsafe), false);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Fail(error, ErrorOf(ErrorKind::NotAFolder), false);
  // The administrator's folder (owner 0) must be the administration's: any
  // user may make folders in ProgramData. A user's own folder is under its
  // profile, which its access list keeps to it.
  if (owner == 0 && !win32::OwnedByAdministration(place.get())) {
    return Fail(error, ErrorOf(ErrorKind::AccessDenied), false);
  }
  Owned file = Adopt(win32::OpenEntryIn(place.get(), Utf8ToWide(name), GENERIC_READ, win32::FOLDER_ENTRY_OPEN,
                                        win32::EntryKind::Any));
  if (!file) return Fail(error, SystemErrorNow(), false);
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return Fail(error, ErrorOf(ErrorKind::Invalid), false);
  }
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > limit) return Fail(error, ErrorOf(ErrorKind::TooLarge), false);
  out.resize(limit + 1);
  size_t got = 0;
  while (got < out.size()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(out.size() - got, 65536));
    DWORD n = 0;
    if (!ReadFile(file.get(), &out[got], want, &n, nullptr)) {
      out.clear();
      return Fail(error, SystemErrorNow(), false);
    }
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  if (got > limit) {
    out.clear();
    return Fail(error, ErrorOf(ErrorKind::TooLarge), false);
  }
  return true;
}

bool WriteWholeFile(const std::string& path, const std::string& data, Error* error) {
  Owned file = Adopt(CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Fail(error, SystemErrorNow(), false);
  if (const DWORD failure = WriteAll(file.get(), data)) return Fail(error, SystemError(static_cast<int>(failure)), false);
  if (!CloseHandle(file.release())) return Fail(error, SystemErrorNow(), false);
  return true;
}

bool WriteNewFileSynced(const std::string& path, const std::string& data, Error* error) {
  const std::wstring wide = Utf8ToWide(path);
  // CREATE_NEW never opens what holds the name; FILE_FLAG_OPEN_REPARSE_POINT
  // keeps a dangling link from being followed to create its target.
  Owned file = Adopt(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return Fail(error, SystemErrorNow(), false);
  DWORD failure = WriteAll(file.get(), data);
  if (failure == 0 && !FlushFileBuffers(file.get())) failure = GetLastError();
  if (!CloseHandle(file.release()) && failure == 0) failure = GetLastError();
  if (failure != 0) {
    DeleteFileW(wide.c_str());
    return Fail(error, SystemError(static_cast<int>(failure)), false);
  }
  return true;
}

bool ReplaceFileIn(FileHandle folder, const std::string& name, const std::string& tempName, const std::string& data,
                   Error* error) {
  const std::wstring wideName = Utf8ToWide(name);
  const std::wstring wideTemp = Utf8ToWide(tempName);
  // A temporary file left behind goes first; its entry itself, a link
  // included, never what it leads to.
  if (Owned stale = Adopt(win32::OpenEntryIn(folder, wideTemp, DELETE, win32::FOLDER_ENTRY_OPEN,
                                              win32::EntryKind::Any))) {
    win32::MarkForDeletion(stale.get());
  }
  // Created afresh: the folder's inheritable grants (readable by Users in
  // the runtime folder) are the file's.
  Owned file = Adopt(win32::OpenEntryIn(folder, wideTemp, GENERIC_WRITE | DELETE, win32::FOLDER_ENTRY_CREATE,
                                        win32::EntryKind::File));
  if (!file) return Fail(error, SystemErrorNow(), false);
  DWORD failure = WriteAll(file.get(), data);
  if (failure == 0 && !FlushFileBuffers(file.get())) failure = GetLastError();
  // The open file itself is renamed: whatever holds its old name by then
  // is not touched.
  if (failure == 0 && !win32::RenameEntryInto(file.get(), folder, wideName, true)) failure = GetLastError();
  if (failure != 0) {
    win32::MarkForDeletion(file.get());
    return Fail(error, SystemError(static_cast<int>(failure)), false);
  }
  return true;
}

bool SyncFolder(const std::string& path, Error* error) {
  Owned folder = Adopt(CreateFileW(Utf8ToWide(path.empty() ? "." : path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) return Fail(error, SystemErrorNow(), false);
  DWORD attributes = 0;
  if (!AttributesOf(folder.get(), attributes)) return Fail(error, SystemErrorNow(), false);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Fail(error, SystemError(ERROR_DIRECTORY), false);
  if (FlushFileBuffers(folder.get())) return true;
  // File systems that keep their folders in a journal of their own (NTFS)
  // or cannot flush a folder answer that the call does not apply: the
  // entries are as safe as the system makes them.
  const DWORD why = GetLastError();
  if (why == ERROR_INVALID_FUNCTION || why == ERROR_NOT_SUPPORTED) return true;
  return Fail(error, SystemError(static_cast<int>(why)), false);
}

}  // namespace platform
