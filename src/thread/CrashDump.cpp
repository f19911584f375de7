#include "thread/CrashDump.h"

#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "platform/Clock.h"
#include "platform/CrashDump.h"
#include "platform/FileSystem.h"
#include "platform/SafeIo.h"
#include "platform/Text.h"
#include "util/DebugOutput.h"
#include "util/Directories.h"
#include "util/FileSearch.h"
#include "util/FixedDrives.h"
#include "util/Paths.h"
#include "util/TextPieces.h"

namespace {

// "YYYY-MM-DD HH-MM-SS-mmm", digits where digits belong.
bool IsTimestamp(const std::wstring& text) {
  static const wchar_t kShape[] = L"0000-00-00 00-00-00-000";
  constexpr size_t kLength = sizeof(kShape) / sizeof(kShape[0]) - 1;
  if (text.size() != kLength) return false;
  for (size_t i = 0; i < kLength; ++i) {
    if (kShape[i] == L'0' ? (text[i] < L'0' || text[i] > L'9') : text[i] != kShape[i]) return false;
  }
  return true;
}

// The local time offsets are shared by every plan: looking them up takes a
// few thousand conversions, and they change only with the day (a plan made
// on a later day looks them up afresh, so a run that outlives the horizon
// still gets its changes as long as some thread starts now and then).
std::mutex gOffsetsLock;
LocalOffsets gOffsets;

LocalOffsets CurrentOffsets() {
  const int64_t now = platform::UnixTimeMsNow() / 1000;
  std::lock_guard<std::mutex> guard(gOffsetsLock);
  if (gOffsets.count == 0 || now < gOffsets.start || now - gOffsets.start >= 86400) {
    LocalOffsets fresh;
    if (PrepareLocalOffsets(now, &platform::LocalUtcOffsetAt, fresh)) gOffsets = fresh;
  }
  return gOffsets;
}

// Appends text to a fixed buffer; false when it does not fit.
bool Append(char* buffer, size_t capacity, size_t& used, const char* text, size_t length) {
  if (used + length >= capacity) return false;
  std::memcpy(buffer + used, text, length);
  used += length;
  buffer[used] = 0;
  return true;
}

}  // namespace

bool DumpProgramName(const std::wstring& baseName, std::wstring& program) {
  std::vector<std::wstring> pieces = SplitText(baseName, L'_');
  if (pieces.size() == 2) {
    program = pieces[0];
    return true;
  }
  // A program whose own name holds "_" would otherwise never keep a dump:
  // its fresh dump would split into three or more pieces and be deleted.
  if (pieces.size() > 2 && IsTimestamp(pieces.back())) {
    program = baseName.substr(0, baseName.size() - pieces.back().size() - 1);
    return true;
  }
  return false;
}

void PruneDumpsInFolder(platform::FileHandle folder) {
  if (folder == platform::INVALID_FILE_HANDLE) return;
  std::set<std::wstring> dumps;
  std::vector<platform::DirEntry> entries;
  if (platform::ListFolder(folder, entries)) FindFilesAmong(entries, CRASHDUMP_EXTENSION, dumps);
  std::set<std::wstring> seen;
  for (const std::wstring& name : dumps) {
    std::wstring program;
    bool keep = DumpProgramName(GetFileBaseName(name), program) && seen.insert(program).second;
    if (!keep) platform::RemoveEntry(folder, platform::WideToUtf8(name).c_str());
  }
}

void PruneDumps(const std::wstring& folder) {
  std::wstring path = folder;
  // The folder itself, not a link in its place: strip the final separator,
  // which would make the system follow a link there.
  while (path.size() > 1 && (path.back() == L'/' || path.back() == L'\\')) path.pop_back();
  const platform::FileHandle folderHandle = platform::OpenFolder(platform::WideToUtf8(path).c_str());
  PruneDumpsInFolder(folderHandle);
  platform::CloseFile(folderHandle);
}

CrashDumpPlan::CrashDumpPlan() : scratch_(std::make_unique<platform::CrashDumpScratch>()) {
  diskText_ = GetRoomiestFixedDrive();
  folderText_ = diskText_ + CRASHDUMP_FOLDER;
  std::string disk = platform::WideToUtf8(diskText_);
  while (disk.size() > 1 && disk.back() == '/') disk.pop_back();
  // With no fixed disk the folder is relative to the working folder, as it
  // is at this moment.
  diskFd_ = platform::OpenFolder(disk.empty() ? "." : disk.c_str(), &diskError_);
  const std::string program = platform::WideToUtf8(GetFileBaseName(GetModulePath()));
  if (program.size() < sizeof(program_)) {
    std::memcpy(program_, program.data(), program.size());
    programLength_ = program.size();
  }
  offsets_ = CurrentOffsets();
}

CrashDumpPlan::~CrashDumpPlan() {
  platform::CloseFile(dumpFolderFd_);
  platform::CloseFile(diskFd_);
}

void CrashDumpPlan::Write(const platform::FaultReport& fault) {
  // From here to the end: system calls and arithmetic only.
  failedLevel_ = 0;
  failedError_ = 0;
  platform::CloseFile(dumpFolderFd_);
  dumpFolderFd_ = platform::INVALID_FILE_HANDLE;
  if (diskFd_ == platform::INVALID_FILE_HANDLE) {
    failedLevel_ = 1;
    failedError_ = diskError_.code();
    return;
  }
  platform::Error error;
  const platform::FileHandle company = platform::OpenOrMakeSubfolder(diskFd_, CRASHDUMP_COMPANY_FOLDER, &error);
  if (company == platform::INVALID_FILE_HANDLE) {
    failedLevel_ = 1;
    failedError_ = error.code();
    return;
  }
  const platform::FileHandle dumps = platform::OpenOrMakeSubfolder(company, CRASHDUMP_DUMP_FOLDER, &error);
  platform::CloseFile(company);
  if (dumps == platform::INVALID_FILE_HANDLE) {
    failedLevel_ = 2;
    failedError_ = error.code();
    return;
  }
  dumpFolderFd_ = dumps;

  char name[256];
  size_t used = 0;
  char stamp[DUMPTIME_STAMP_LENGTH + 1];
  FormatDumpTimestamp(offsets_, platform::UnixTimeMsNow(), stamp);
  const bool named = programLength_ > 0 && Append(name, sizeof(name), used, program_, programLength_) &&
                     Append(name, sizeof(name), used, "_", 1) &&
                     Append(name, sizeof(name), used, stamp, DUMPTIME_STAMP_LENGTH) &&
                     Append(name, sizeof(name), used, ".dmp", 4);
  if (!named || scratch_ == nullptr) return;
  const platform::FileHandle file = platform::CreateNewLockedFile(dumps, name);
  if (file == platform::INVALID_FILE_HANDLE) return;
  platform::WriteMinidump(file, fault, *scratch_);
  platform::CloseFile(file);
}

void CrashDumpPlan::Finish() {
  if (failedLevel_ != 0) {
    std::wstring folder = diskText_ + platform::Utf8ToWide(CRASHDUMP_COMPANY_FOLDER);
    if (failedLevel_ == 2) folder += L"/" + platform::Utf8ToWide(CRASHDUMP_DUMP_FOLDER);
    OutputDebugFormat(COMUTIL_FMT_CREATEDIR, COMUTIL_SOURCE, COMUTIL_LINE_CREATEDIR, folder.c_str(),
                      static_cast<unsigned>(failedError_));
  }
  PruneDumpsInFolder(dumpFolderFd_);
  platform::CloseFile(dumpFolderFd_);
  dumpFolderFd_ = platform::INVALID_FILE_HANDLE;
  failedLevel_ = 0;
}

void WriteCrashDump(const platform::FaultReport& fault) {
  CrashDumpPlan plan;
  plan.Write(fault);
  plan.Finish();
}
