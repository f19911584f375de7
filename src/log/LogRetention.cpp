/*
 * Deletes daily log files past their retention, judging age by the date in the file name rather
 * than by file times. PruneDailyLogs lists the folder, LogFileDay turns each name into a day
 * number, and files dated before the kept span are removed. Names that don't spell a real calendar
 * date are left alone.
 */
#include "log/LogRetention.h"

#include <vector>

#include "platform/FileSystem.h"
#include "platform/FolderEntry.h"
#include "platform/SafeIo.h"

namespace {

// The caller must have checked that text reaches from + count; after a failure, value holds only
// the digits read so far.
bool Digits(const std::string& text, size_t from, size_t count, int& value) {
  value = 0;
  for (size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

}  // namespace

int64_t LogDayNumber(int year, int month, int day) {
  // Days from civil (H. Hinnant): years start in March, so that the leap
  // day is the last day of a year.
  const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted first: y = -1 gives era -1 and
  // yearOfEra 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yearOfEra = y - era * 400;
  // Months count from March as 0; April gives (153 + 2) / 5 = 31 days before it.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // The offset makes 1970-01-01 day 0.
  return era * 146097 + dayOfEra - 719468;
}

bool LogFileDay(const std::string& name, int64_t& day) {
  // "YYYY-MM-DD.log": exactly 14 characters.
  if (name.size() != 14 || name[4] != '-' || name[7] != '-' || name.compare(10, 4, ".log") != 0) return false;
  int year = 0, month = 0, dayOfMonth = 0;
  if (!Digits(name, 0, 4, year) || !Digits(name, 5, 2, month) || !Digits(name, 8, 2, dayOfMonth)) return false;
  // The month range is tested first because DaysInMonth indexes its table with it.
  if (month < 1 || month > 12 || dayOfMonth < 1 || dayOfMonth > DaysInMonth(year, month)) return false;
  day = LogDayNumber(year, month, dayOfMonth);
  return true;
}

int PruneDailyLogs(const std::string& folder, int64_t today, int32_t keepDays) {
  if (keepDays <= 0) return 0;
  const platform::FileHandle fd = platform::OpenFolder(folder.c_str());
  if (fd == platform::INVALID_FILE_HANDLE) return -1;
  std::vector<platform::DirEntry> entries;
  if (!platform::ListFolder(fd, entries)) {
    platform::CloseFile(fd);
    return -1;
  }
  int deleted = 0;
  for (const platform::DirEntry& entry : entries) {
    int64_t day = 0;
    // With today 100 and keepDays 7, day 93 stays and day 92 goes; future dates stay too.
    if (entry.isDirectory || !LogFileDay(entry.name, day) || day >= today - keepDays) continue;
    // Looked at through the open folder, never through a link, right before
    // the removal.
    if (!platform::IsRegularFileIn(fd, entry.name.c_str())) continue;
    if (platform::RemoveEntry(fd, entry.name.c_str())) ++deleted;
  }
  platform::CloseFile(fd);
  return deleted;
}
