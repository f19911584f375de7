/*
 * Makes a local time stamp in two stages, so that the second needs only arithmetic.
 * PrepareLocalOffsets steps through the time ahead, bisecting wherever two samples differ, and
 * records the changes in ascending order. FormatDumpTimestamp picks an offset from that table,
 * adds it and derives the date; with an empty table the stamp stays in UTC.
 */
#include "thread/DumpTimestamp.h"

namespace {

// Rounds towards minus infinity, where C++ division truncates: -1 ms gives second -1 and 999 ms,
// not second 0 and -1 ms.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// The first second at which the offset differs from the one at `low`, in
// (low, high], where the offset at high is known to differ.
int64_t FindChange(int64_t low, int64_t high, int32_t lowOffset, UtcOffsetSource source) {
  while (high - low > 1) {
    int64_t mid = low + (high - low) / 2;
    int32_t offset = lowOffset;
    // A failed lookup counts as a change, so the search goes on in the earlier half.
    if (source(mid, offset) && offset == lowOffset) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return high;
}

void PutDigits(char* out, int64_t value, int width) {
  if (value < 0) value = 0;
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

bool PrepareLocalOffsets(int64_t now, UtcOffsetSource source, LocalOffsets& out) {
  out = LocalOffsets();
  int32_t current = 0;
  if (source == nullptr || !source(now, current)) return false;
  out.start = now;
  out.end = now + DUMPTIME_HORIZON_SECONDS;
  out.since[0] = now;
  out.offset[0] = current;
  out.count = 1;
  for (int64_t at = now; at < out.end && out.count < LocalOffsets::kMaxChanges;) {
    int64_t next = at + DUMPTIME_SAMPLE_SECONDS;
    int32_t offset = current;
    if (!source(next, offset)) {
      // Nothing is known from here on: stop, the last offset stands.
      out.end = at;
      break;
    }
    if (offset != current) {
      const int64_t change = FindChange(at, next, current, source);
      int32_t after = offset;
      // Read at the change itself, since the sample at next may lie beyond a second change;
      // resuming from there finds that one too.
      source(change, after);
      out.since[out.count] = change;
      out.offset[out.count] = after;
      ++out.count;
      current = after;
      at = change;
      continue;
    }
    at = next;
  }
  return true;
}

void FormatDumpTimestamp(const LocalOffsets& offsets, int64_t unixMs, char* out) {
  const int64_t seconds = FloorDiv(unixMs, 1000);
  const int64_t millis = unixMs - seconds * 1000;
  int32_t offset = 0;
  for (int i = 0; i < offsets.count; ++i) {
    // Entries ascend, so the last match wins; entry 0 also covers instants before the table.
    if (i == 0 || offsets.since[i] <= seconds) offset = offsets.offset[i];
  }
  const int64_t local = seconds + offset;
  const int64_t days = FloorDiv(local, 86400);
  const int64_t secondOfDay = local - days * 86400;
  // Civil date from a day count (days since 1970-01-01), in the proleptic
  // Gregorian calendar, by eras of 400 years.
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t dayOfEra = z - era * 146097;
  // Years here start in March, which puts the leap day last. For 1970-01-01, z is 719468: era 4,
  // dayOfEra 135080, yearOfEra 369, dayOfYear 306.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // March = 0
  const int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  // January and February belong to the year begun the March before: 369 + 1600 + 1 = 1970.
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

  PutDigits(out, year, 4);
  out[4] = '-';
  PutDigits(out + 5, month, 2);
  out[7] = '-';
  PutDigits(out + 8, day, 2);
  out[10] = ' ';
  PutDigits(out + 11, secondOfDay / 3600, 2);
  out[13] = '-';
  PutDigits(out + 14, secondOfDay / 60 % 60, 2);
  out[16] = '-';
  PutDigits(out + 17, secondOfDay % 60, 2);
  out[19] = '-';
  PutDigits(out + 20, millis, 3);
  out[DUMPTIME_STAMP_LENGTH] = 0;
}
