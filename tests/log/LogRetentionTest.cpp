// Log retention: which file names count as the writer's daily files, and
// their day numbers. (wine-excluded/LogRetentionTest.cpp: what the writer
// deletes at start and at a change of date.)
#include <gtest/gtest.h>

#include <cstdint>

#include "log/LogRetention.h"

namespace {

TEST(LogRetentionNames, OnlyRealDatesInTheLogFileShapeCount) {
  struct Case {
    const char* name;
    bool isDate;
    int year, month, day;
  };
  const Case cases[] = {
      {"2024-02-29.log", true, 2024, 2, 29}, {"2000-02-29.log", true, 2000, 2, 29},
      {"1970-01-01.log", true, 1970, 1, 1},  {"2023-12-31.log", true, 2023, 12, 31},
      {"1900-02-29.log", false, 0, 0, 0},    {"2023-02-29.log", false, 0, 0, 0},
      {"2023-04-31.log", false, 0, 0, 0},    {"2023-00-10.log", false, 0, 0, 0},
      {"2023-01-00.log", false, 0, 0, 0},    {"2023-01-01.txt", false, 0, 0, 0},
      {"2023-01-01.log ", false, 0, 0, 0},   {"2023-01-1.log", false, 0, 0, 0},
      {"2023_01_01.log", false, 0, 0, 0},    {"+023-01-01.log", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t day = -1;
    EXPECT_EQ(LogFileDay(c.name, day), c.isDate);
    if (c.isDate) {
      EXPECT_EQ(day, LogDayNumber(c.year, c.month, c.day));
    }
  }
  // Day numbers count real days across month, leap and era boundaries.
  EXPECT_EQ(LogDayNumber(1970, 1, 1), 0);
  EXPECT_EQ(LogDayNumber(2024, 3, 1) - LogDayNumber(2024, 2, 28), 2);
  EXPECT_EQ(LogDayNumber(2023, 3, 1) - LogDayNumber(2023, 2, 28), 1);
  EXPECT_EQ(LogDayNumber(2000, 1, 1), 10957);
  EXPECT_EQ(LogDayNumber(1969, 12, 31), -1);
}


}  // namespace
