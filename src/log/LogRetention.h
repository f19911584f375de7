// LogRetention: which daily log files are old enough to be deleted, and the
// deletion itself. The writer runs it on its own thread when it opens the
// first file of a run and at each later change of date, over its own log
// folder only (Log/<executable>/ beside the executable), so that a busy
// service does not gather a file a day for ever.
//
// Only regular files named as a log date ("YYYY-MM-DD.log", a real date)
// are candidates; a link, a folder, any other name and anything outside
// the folder are left alone.
//
// Threads: no state; the writer thread calls it, tests call it directly.
#pragma once
#include <cstdint>
#include <string>

// Day number (days since 1970-01-01 in the proleptic Gregorian calendar) of
// a date; the date is not checked.
int64_t LogDayNumber(int year, int month, int day);

// The day number of a log file name "YYYY-MM-DD.log" (four, two and two
// digits, a date that exists); false for every other name.
bool LogFileDay(const std::string& name, int64_t& day);

// Deletes from `folder` every regular file whose name is a log date more
// than keepDays days before `today` (a day number): with keepDays 30, the
// files of today and the 30 days before stay. keepDays <= 0 deletes
// nothing. The folder itself must not be a link. Answers how many files were
// deleted, or -1 when the folder cannot be opened or listed.
int PruneDailyLogs(const std::string& folder, int64_t today, int32_t keepDays);
