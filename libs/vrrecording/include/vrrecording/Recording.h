// The recording file of the service's client stream (docs/recording.md):
// what `vrctl record` writes, `vrctl export` prints and the replay headset
// plays. A header (magic, version, start time, the service's version), then
// one record per frame received, each with its arrival time. A record keeps
// only the bytes in which its frame differs from the frame before it, so a
// gyro sample costs about 27 bytes instead of 92, and carries a CRC-32, so a
// damaged record is found rather than played.
//
// Reading treats the file as untrusted: every length is checked before
// anything is allocated (a frame is at most RECORDING_MAX_FRAME bytes), a
// file cut inside a record reads up to its last whole record, and no input
// makes the reader loop, crash or hold more than one frame and one read
// buffer. Nothing here throws or logs; one thread at a time per object.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vrrecording {

inline constexpr char RECORDING_MAGIC[8] = {'V', 'R', 'R', 'E', 'C', '\r', '\n', '\x1a'};
inline constexpr uint16_t RECORDING_VERSION = 1;
// The longest service version the header holds (bytes of UTF-8).
inline constexpr size_t RECORDING_MAX_SERVICE_VERSION = 64;
// The longest frame a record holds: the 6-byte header and the longest body
// the service sends (docs/protocol.md, "Wire limits").
inline constexpr uint32_t RECORDING_MAX_FRAME = 6 + (1u << 20) + 89;
// Time offsets beyond this (about 146 years in µs) mark a damaged file.
inline constexpr uint64_t RECORDING_MAX_OFFSET_US = 1ull << 62;

struct RecordingHeader {
  uint16_t version = RECORDING_VERSION;
  int64_t startUnixMicros = 0;  // wall clock (UTC) when the recording began
  std::string serviceVersion;   // as the service reported it; empty when unknown
};

// The header's bytes; a service version longer than the limit is cut.
std::string EncodeHeader(const RecordingHeader& header);

// Turns frames into records, each relative to the frame before it.
class RecordingEncoder {
 public:
  // Appends to `out` the record of `frame` (one whole frame: its 6-byte
  // header and body), received `offsetMicros` after the recording's start.
  // Offsets must not decrease (a smaller one is taken as the last one).
  // False, appending nothing, for a frame that is empty or longer than
  // RECORDING_MAX_FRAME.
  bool Append(uint64_t offsetMicros, const std::string& frame, std::string& out);
  // Appends the end mark: an empty frame, which only a clean end writes.
  void AppendEnd(uint64_t offsetMicros, std::string& out);

 private:
  std::string previous;
  uint64_t lastOffset = 0;
};

// Where a reader takes its bytes: fills up to `length` bytes of `buffer`,
// answers the count (0 at the end), or -1 when reading failed.
using ByteSource = std::function<int64_t(char* buffer, size_t length)>;
// A source over bytes in memory, which must outlive it.
ByteSource MemorySource(const char* data, size_t size);

enum class ReadStatus {
  Record,     // one more record
  End,        // the end mark: the recording was closed cleanly
  Unclosed,   // the bytes end after a whole record, without the end mark (a crash)
  Truncated,  // the bytes end inside a record (or the header): that record is lost
  Damaged,    // a record or the header is not what its own fields or checksum say
  NotRecording,  // the first bytes are not a recording's magic
  Unsupported,   // a version this reader does not read
  ReadFailed,    // the source failed
};

class RecordingReader {
 public:
  explicit RecordingReader(ByteSource source);

  // Reads the header; anything but Record is a failure, described by
  // Error(). Call once, first.
  ReadStatus ReadHeader(RecordingHeader& header);
  // The next record: Record with its offset (µs since the start) and its
  // frame, else the end or the failure that stops the reading (Error()
  // says which and where). After anything but Record, answers the same
  // again.
  ReadStatus Next(uint64_t& offsetMicros, std::string& frame);

  // One sentence for the last status other than Record.
  const std::string& Error() const { return error; }
  // Whole records read so far.
  uint64_t RecordCount() const { return records; }

 private:
  bool Fill(size_t wanted);
  bool ReadVarint(size_t& at, uint64_t& value);
  ReadStatus Stop(ReadStatus status, const std::string& text);

  ByteSource source;
  std::string buffer;
  size_t position = 0;     // of the next unread byte in buffer
  uint64_t consumed = 0;   // file offset of buffer[0]
  bool sourceEnded = false;
  bool sourceFailed = false;
  bool headerRead = false;
  ReadStatus stopped = ReadStatus::Record;
  std::string error;
  std::string previous;
  uint64_t offset = 0;
  uint64_t records = 0;
};

// What a recorded frame carries, read without the service's message
// library: enough to play it back and to export it.
enum class FrameKind {
  Undecodable,  // not a frame holding a VRIPC.VRIpcCmd with clientType and cmdType
  Sample,       // a gyro sample (cmdType 5, clientType 0): the rotation
  HelmetEvent,  // a helmet event (cmdType 7, clientType 0): the code
  Record,       // anything else: an echo or a request
};
struct FrameContent {
  FrameKind kind = FrameKind::Undecodable;
  int32_t clientType = 0;
  int32_t cmdType = 0;
  int32_t helmetEvent = 0;
  float x = 0, y = 0, z = 0, w = 0;  // rotation as on the wire; 0 when absent
};
// Reads one whole frame (header and body) as docs/protocol.md frames it.
FrameContent DecodeFrame(const std::string& frame);

// CRC-32 (the polynomial of zlib, PNG and Python's zlib.crc32), continuing
// from `crc` (0 to start).
uint32_t Crc32(const void* data, size_t length, uint32_t crc = 0);

}  // namespace vrrecording
