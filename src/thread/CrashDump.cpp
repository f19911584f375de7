#include "thread/CrashDump.h"

#include <memory>
#include <set>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/SafeIo.h"
#include "platform/Text.h"
#include "thread/MinidumpWriter.h"
#include "util/ComUtility.h"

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

void PruneDumps(const std::wstring& folder) {
  std::set<std::wstring> dumps;
  FindFiles(folder, CRASHDUMP_EXTENSION, dumps, true, false);
  std::set<std::wstring> seen;
  for (const std::wstring& path : dumps) {
    std::wstring program;
    bool keep = DumpProgramName(GetFileBaseName(path), program) && seen.insert(program).second;
    if (!keep) platform::RemoveFile(platform::WideToUtf8(path));
  }
}

void WriteCrashDump(const platform::FaultReport& fault, CrashDumpScratch* scratch) {
  const std::wstring drive = GetRoomiestFixedDrive();
  const std::wstring program = GetFileBaseName(GetModulePath());
  const std::wstring folder = drive + CRASHDUMP_FOLDER;
  if (!CreateDirectoryPath(folder)) return;
  const std::wstring file = folder + program + L"_" + GetLocalTimestamp() + CRASHDUMP_EXTENSION;
  int fd = platform::CreateLockedFile(platform::WideToUtf8(file).c_str());
  if (fd >= 0) {
    std::unique_ptr<CrashDumpScratch> own;
    if (scratch == nullptr || !scratch->Valid()) {
      own = std::make_unique<CrashDumpScratch>();
      scratch = own.get();
    }
    WriteMinidump(fd, fault, *scratch);
    platform::CloseFile(fd);
  }
  PruneDumps(folder);
}
