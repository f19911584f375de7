// The crash dump writer: when a fenced worker thread fails, a minidump of
// the process goes into "Morvanic/dump/" on the local disk with the most
// free space, named "<program>_YYYY-MM-DD HH-MM-SS-mmm.dmp", and the folder
// is pruned so that each program keeps only its oldest dump.
#pragma once
#include <string>

#include "platform/Fence.h"

class CrashDumpScratch;

// Writes the dump of `fault` (called on the failing thread, from the fence's
// fault handler or right after the fence caught an exception), then prunes
// the folder. Never fails visibly: with no folder there is no dump and no
// prune; with no file there is no dump but still the prune. `scratch` is
// memory reserved beforehand for the dump; without one it is reserved here.
// The dump itself allocates nothing and takes no lock; choosing its name
// and pruning use the ordinary utilities, which do.
void WriteCrashDump(const platform::FaultReport& fault, CrashDumpScratch* scratch = nullptr);

// Deletes the surplus dumps of `folder` (a path ending in a separator): of
// the files named "<program>_<time stamp>.dmp", only the first in name order
// survives per program (the oldest, since the stamps have a fixed width);
// every other ".dmp" file is deleted; files with other extensions stay.
// Program names are compared as they are on disk (the file system is case
// sensitive).
void PruneDumps(const std::wstring& folder);

// The program name a dump's base name (no folder, no extension) belongs to,
// or false when the name does not have the form program_timestamp: split at
// "_" it gives exactly two pieces (the first is the program), or it ends in
// "_" and a time stamp "YYYY-MM-DD HH-MM-SS-mmm" (everything before is the
// program, which may hold "_" itself).
bool DumpProgramName(const std::wstring& baseName, std::wstring& program);

// The folder below the disk root and the file extension.
inline constexpr const wchar_t* CRASHDUMP_FOLDER = L"Morvanic/dump/";
inline constexpr const wchar_t* CRASHDUMP_EXTENSION = L".dmp";
