// The crash dump writer: when a fenced worker thread fails, a minidump of
// the process goes into "Morvanic/dump/" on the fixed local disk with the
// most free space, named "<program>_YYYY-MM-DD HH-MM-SS-mmm.dmp" (local
// time), and the folder is pruned so that each program keeps only its
// oldest dump.
//
// A processor fault may strike while the failing thread holds the heap's
// lock or another lock of the C library, so the part that runs in the fault
// handler uses neither: everything that needs them is prepared when the
// thread starts (CrashDumpPlan), and what needs them afterwards (pruning,
// the debug report) runs after the handler, in normal context.
#pragma once
#include <memory>
#include <string>

#include "platform/Error.h"
#include "platform/OsTypes.h"
#include "platform/Fence.h"
#include "thread/DumpTimestamp.h"

namespace platform {
class CrashDumpScratch;
}

// What one fenced thread prepares for a dump, and the dump's outcome until
// Finish. Owned by the thread that may fail; one dump at a time.
class CrashDumpPlan {
 public:
  // Prepares, in normal context: picks the disk (GetRoomiestFixedDrive; the
  // working folder when there is none) and opens it, takes the program's
  // name and the local time offsets, and reserves the dump's memory.
  // Nothing is created yet. Never fails visibly: what cannot be prepared
  // means no dump later.
  CrashDumpPlan();
  ~CrashDumpPlan();
  CrashDumpPlan(const CrashDumpPlan&) = delete;
  CrashDumpPlan& operator=(const CrashDumpPlan&) = delete;

  // Writes the dump of `fault` on the failing thread, inside the fault
  // handler or at the fence, into a file it hands to platform::WriteMinidump.
  // Safe inside a fault handler: no heap, no lock, no library time
  // conversion; folders and file are created and opened below the prepared
  // disk without following links, the file only if its name is new (a file
  // of that name nobody is writing is replaced by removing it first). Never
  // fails visibly.
  void Write(const platform::FaultReport& fault);

  // Normal context, after Write: reports a folder that could not be created
  // on the debug channel (as CreateDirectoryPath would) or prunes the dump
  // folder, deleting only inside it.
  void Finish();

  // The dump folder's path as text, for reports ("<disk>Morvanic/dump/").
  const std::wstring& FolderText() const { return folderText_; }

 private:
  platform::FileHandle diskFd_ = platform::INVALID_FILE_HANDLE;
  platform::Error diskError_;  // why the disk could not be opened
  std::wstring diskText_;
  std::wstring folderText_;
  char program_[256] = {};
  size_t programLength_ = 0;
  LocalOffsets offsets_;
  std::unique_ptr<platform::CrashDumpScratch> scratch_;
  // The outcome of Write, for Finish.
  platform::FileHandle dumpFolderFd_ = platform::INVALID_FILE_HANDLE;
  int failedLevel_ = 0;  // 1: "Morvanic", 2: "dump" could not be made
  int failedError_ = 0;
};

// Writes the dump of `fault` in one go: prepares, writes and finishes (see
// CrashDumpPlan). For a failure found in normal context; a fault handler
// uses a plan prepared beforehand.
void WriteCrashDump(const platform::FaultReport& fault);

// Deletes the surplus dumps of `folder` (a path ending in a separator): of
// the files named "<program>_<time stamp>.dmp", only the first in name order
// survives per program (the oldest, since the stamps have a fixed width);
// every other ".dmp" file is deleted; files with other extensions stay.
// Program names are compared as they are on disk (the file system is case
// sensitive). The folder's last component must not be a link (then nothing
// is deleted), and only entries of the folder itself are removed, a link by
// its own name, never what it points to.
void PruneDumps(const std::wstring& folder);

// The same on a folder opened with platform::OpenFolder (the handle stays
// the caller's).
void PruneDumpsInFolder(platform::FileHandle folder);

// The program name a dump's base name (no folder, no extension) belongs to,
// or false when the name does not have the form program_timestamp: split at
// "_" it gives exactly two pieces (the first is the program), or it ends in
// "_" and a time stamp "YYYY-MM-DD HH-MM-SS-mmm" (everything before is the
// program, which may hold "_" itself).
bool DumpProgramName(const std::wstring& baseName, std::wstring& program);

// The folders below the disk root and the file extension.
inline constexpr const char* CRASHDUMP_COMPANY_FOLDER = "Morvanic";
inline constexpr const char* CRASHDUMP_DUMP_FOLDER = "dump";
inline constexpr const wchar_t* CRASHDUMP_FOLDER = L"Morvanic/dump/";
inline constexpr const wchar_t* CRASHDUMP_EXTENSION = L".dmp";
