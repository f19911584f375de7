// The dump file's local time stamp against the C library's own local time
// in POSIX time zone rules set through TZ (Linux only: the Windows C
// library reads no such rules).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "thread/DumpTimestamp.h"

namespace {

std::string Stamp(const LocalOffsets& offsets, int64_t unixMs) {
  char out[DUMPTIME_STAMP_LENGTH + 1];
  FormatDumpTimestamp(offsets, unixMs, out);
  return std::string(out);
}

// The process's time zone for a test's duration.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* before = std::getenv("TZ")) before_ = before;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (before_) {
      setenv("TZ", before_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> before_;
};

std::string LibraryStamp(int64_t unixMs) {
  time_t secs = static_cast<time_t>(unixMs / 1000);
  tm parts{};
  localtime_r(&secs, &parts);
  char out[64];
  std::snprintf(out, sizeof(out), "%04d-%02d-%02d %02d-%02d-%02d-%03d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(unixMs % 1000));
  return out;
}

// Against the C library's own conversion, over the whole stretch, with the
// rules of central Europe and of a zone with half-hour changes.
TEST(DumpTimestamp, AgreesWithTheLibraryOverTheStretch) {
  for (const char* zone : {"CET-1CEST,M3.5.0,M10.5.0/3", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", "UTC0"}) {
    SCOPED_TRACE(zone);
    ZoneScope scope(zone);
    const int64_t start = 1704067200;  // 2024-01-01
    LocalOffsets o;
    ASSERT_TRUE(PrepareLocalOffsets(start, &platform::LocalUtcOffsetAt, o));
    for (int64_t t = start; t < o.end; t += 86400 / 4 + 7919) {
      ASSERT_EQ(Stamp(o, t * 1000 + 321), LibraryStamp(t * 1000 + 321)) << t;
    }
    // Each change to the second: the last millisecond before and the first after.
    for (int i = 1; i < o.count; ++i) {
      EXPECT_EQ(Stamp(o, o.since[i] * 1000 - 1), LibraryStamp(o.since[i] * 1000 - 1));
      EXPECT_EQ(Stamp(o, o.since[i] * 1000), LibraryStamp(o.since[i] * 1000));
    }
    EXPECT_EQ(o.count, std::string(zone) == "UTC0" ? 1 : 3);
  }
}

}  // namespace
