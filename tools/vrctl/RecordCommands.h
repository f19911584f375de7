// vrctl record and export: the client stream kept in a recording file
// (docs/recording.md) and printed from it.
#pragma once
#include <iosfwd>

#include "vrrecording/Recording.h"

// How long `record` keeps bytes before writing them: a crash loses at most
// this much of the recording.
inline constexpr int VRCTL_RECORD_FLUSH_MS = 200;
// ... or this many bytes, whichever comes first.
inline constexpr size_t VRCTL_RECORD_FLUSH_BYTES = 64 * 1024;

// Writes one row per record of `reader` (whose header has been read) to
// out: time, w, x, y, z, yaw, pitch, roll for a sample, the event or the
// record's kind for anything else; comma-separated with a heading row when
// `csv`, else in aligned columns. Answers the status that ended the reading.
vrrecording::ReadStatus WriteExportRows(vrrecording::RecordingReader& reader, bool csv, std::ostream& out);
