// The dump file's local time stamp, made without the C library's time
// conversion: calendar arithmetic, offsets looked up ahead of time, and
// daylight saving changes in the middle of a day.
#include <gtest/gtest.h>

#include <string>

#include "thread/DumpTimestamp.h"

namespace {

std::string Stamp(const LocalOffsets& offsets, int64_t unixMs) {
  char out[DUMPTIME_STAMP_LENGTH + 1];
  FormatDumpTimestamp(offsets, unixMs, out);
  return std::string(out);
}

LocalOffsets Fixed(int32_t offset) {
  LocalOffsets o;
  o.count = 1;
  o.offset[0] = offset;
  o.end = INT64_MAX;
  return o;
}

TEST(DumpTimestamp, CalendarArithmetic) {
  struct {
    int64_t unixMs;
    int32_t offset;
    const char* stamp;
  } cases[] = {
      {0, 0, "1970-01-01 00-00-00-000"},
      {-1, 0, "1969-12-31 23-59-59-999"},
      {951782400000, 0, "2000-02-29 00-00-00-000"},             // a leap day of a century year
      {4107542400000, 0, "2100-03-01 00-00-00-000"},            // 2100 is no leap year
      {1709251199999, 0, "2024-02-29 23-59-59-999"},
      {1496296987045, 8 * 3600, "2017-06-01 14-03-07-045"},     // 06:03 UTC in UTC+8
      {1496296987045, -10 * 3600, "2017-05-31 20-03-07-045"},   // the day before west of UTC
      {1704067199999, 3600, "2024-01-01 00-59-59-999"},         // the new year east of UTC
      {1704067200000, -1800, "2023-12-31 23-30-00-000"},
      {253402300799999, 0, "9999-12-31 23-59-59-999"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Stamp(Fixed(c.offset), c.unixMs), c.stamp) << c.unixMs << " " << c.offset;
  }
  EXPECT_EQ(Stamp(LocalOffsets(), 0), "1970-01-01 00-00-00-000") << "nothing known: UTC";
}

// A made-up zone: UTC+1, UTC+2 from a change at 13:17:05 UTC on 2024-03-31
// (mid-day on purpose), back to UTC+1 at 01:00:00 UTC on 2024-10-27.
constexpr int64_t kSpring = 1711891025;  // 2024-03-31 13:17:05 UTC
constexpr int64_t kAutumn = 1729990800;  // 2024-10-27 01:00:00 UTC
bool MadeUpZone(int64_t t, int32_t& offset) {
  offset = (t >= kSpring && t < kAutumn) ? 7200 : 3600;
  return true;
}

TEST(DumpTimestamp, ChangesInTheMiddleOfADayTakeEffectToTheSecond) {
  LocalOffsets o;
  const int64_t prepared = 1711843200;  // 2024-03-31 00:00:00 UTC, the morning of the change
  ASSERT_TRUE(PrepareLocalOffsets(prepared, &MadeUpZone, o));
  ASSERT_EQ(o.count, 3);
  EXPECT_EQ(o.since[1], kSpring);
  EXPECT_EQ(o.since[2], kAutumn);
  EXPECT_EQ(o.end, prepared + DUMPTIME_HORIZON_SECONDS);
  EXPECT_EQ(Stamp(o, prepared * 1000), "2024-03-31 01-00-00-000");
  EXPECT_EQ(Stamp(o, kSpring * 1000 - 1), "2024-03-31 14-17-04-999");
  EXPECT_EQ(Stamp(o, kSpring * 1000), "2024-03-31 15-17-05-000");
  EXPECT_EQ(Stamp(o, kAutumn * 1000 - 1), "2024-10-27 02-59-59-999");
  EXPECT_EQ(Stamp(o, kAutumn * 1000), "2024-10-27 02-00-00-000");  // the hour repeats, as on the wall
  // Before the stretch the first offset, after it the last one known.
  EXPECT_EQ(Stamp(o, (prepared - 86400) * 1000), "2024-03-30 01-00-00-000");
  EXPECT_EQ(Stamp(o, (o.end + 86400) * 1000), Stamp(Fixed(3600), (o.end + 86400) * 1000));
}

bool FailingSource(int64_t, int32_t&) { return false; }

TEST(DumpTimestamp, NoOffsetNoStretch) {
  LocalOffsets o = Fixed(3600);
  EXPECT_FALSE(PrepareLocalOffsets(0, &FailingSource, o));
  EXPECT_EQ(o.count, 0);
  EXPECT_FALSE(PrepareLocalOffsets(0, nullptr, o));
}

}  // namespace
