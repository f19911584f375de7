// The local time stamp of a dump's file name, "YYYY-MM-DD HH-MM-SS-mmm",
// made inside a fault handler. Converting UTC to local time takes the C
// library's time zone lock and may read the zone file, so it cannot happen
// there; instead the offsets from UTC are looked up in normal context ahead
// of time, for a stretch of time to come, with the instants where they
// change (a daylight saving change, mid-day or not, is one such instant, with
// the offsets on both sides). In the handler the stamp is the UTC clock
// plus the offset in force at that instant, turned into a calendar date by
// arithmetic alone.
#pragma once
#include <cstddef>
#include <cstdint>

// Offsets from UTC over a stretch of time, from `start` (Unix seconds) to
// `end`: offset[i] is in force from since[i] until since[i + 1]. Plain data,
// copied freely.
struct LocalOffsets {
  static constexpr int kMaxChanges = 32;
  int64_t start = 0;
  int64_t end = 0;
  int count = 0;  // 0: nothing known, the stamp is in UTC
  int64_t since[kMaxChanges] = {};
  int32_t offset[kMaxChanges] = {};  // seconds east of UTC
};

// Where offsets come from: the C library's rules in the service, a made-up
// zone in tests. False when the offset cannot be had.
using UtcOffsetSource = bool (*)(int64_t unixSeconds, int32_t& offsetSeconds);

// How far ahead offsets are looked up, and how finely: a change is found
// to the second between two samples that differ.
inline constexpr int64_t DUMPTIME_HORIZON_SECONDS = 400LL * 86400;
inline constexpr int64_t DUMPTIME_SAMPLE_SECONDS = 3LL * 3600;

// Looks up the offsets from `now` (Unix seconds) for the horizon. Normal
// context (the source may take locks). False, leaving `out` empty, when the
// source fails at `now`.
bool PrepareLocalOffsets(int64_t now, UtcOffsetSource source, LocalOffsets& out);

// The stamp of the instant `unixMs` (milliseconds since 1970, UTC) with the
// offset in force then: before `start` the first offset, after `end` the
// last one known. Writes DUMPTIME_STAMP_LENGTH characters and a zero into
// out. Async-signal-safe: no lock, no heap, no library call.
void FormatDumpTimestamp(const LocalOffsets& offsets, int64_t unixMs, char* out);
inline constexpr size_t DUMPTIME_STAMP_LENGTH = 23;
