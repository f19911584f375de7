// The fixed local disks and their free space: where the crash dumps go.
// Any thread.
#pragma once
#include <string>
#include <vector>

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
