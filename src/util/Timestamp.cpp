/*
 * Writes local clock readings as zero-padded, fixed-width fields, so the texts sort in clock
 * order.
 */
#include "util/Timestamp.h"

#include "platform/Clock.h"
#include "util/FormatText.h"

void GetLocalDateAndTime(std::wstring& date, std::wstring& time) {
  // Both texts come from one reading; two could fall on either side of midnight.
  platform::LocalTime t = platform::LocalTimeNow();
  date = FormatText(L"%04d-%02d-%02d", t.year, t.month, t.day);
  time = FormatText(L"%02d-%02d-%02d-%03d", t.hour, t.minute, t.second, t.millisecond);
}

std::wstring GetLocalTimestamp() {
  platform::LocalTime t = platform::LocalTimeNow();
  return FormatText(L"%04d-%02d-%02d %02d-%02d-%02d-%03d", t.year, t.month, t.day, t.hour, t.minute, t.second,
                    t.millisecond);
}
