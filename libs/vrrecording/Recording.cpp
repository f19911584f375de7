/*
 * Turns a stream of frames into records that each hold only the difference from the frame before,
 * and turns them back. Encoder and reader both keep that previous frame, so records have to be
 * written and read in one unbroken order. On reading, Fill pulls bytes from the source into a
 * buffer, ReadHeader and then Next parse them there, and Stop latches the first status other than
 * Record, which Next then repeats. DecodeFrame stands apart: it keeps no state and parses a single
 * rebuilt frame through a bounded cursor.
 */
#include "vrrecording/Recording.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vrrecording {

namespace {

// magic, version, start time, the version's length byte
constexpr size_t HEADER_FIXED = 8 + 2 + 8 + 1;
constexpr size_t CRC_BYTES = 4;
// A varint carries 7 bits a byte: nine bytes hold 63 bits, so a 64-bit value can need a tenth.
constexpr size_t MAX_VARINT = 10;
constexpr size_t READ_CHUNK = 65536;

// Entry n is the remainder of the single byte n, shifted out lowest bit first. For n = 128, seven
// shifts bring it to 1 and the eighth leaves 0xEDB88320.
std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

// Writes seven bits a byte, lowest first, with the top bit set on all but the last. 300 becomes AC
// 02; 0 still takes one byte.
void PutVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void PutLittle(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t GetLittle(const char* p, int bytes) {
  uint64_t value = 0;
  // Without the cast to uint8_t, a byte of 0x80 or more could sign-extend where char is signed and
  // overwrite the higher bits.
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(p[i]);
  return value;
}

std::string At(uint64_t record, uint64_t byte) {
  return "record " + std::to_string(record) + " (at byte " + std::to_string(byte) + ")";
}

// --- the protocol-buffer wire format, as far as VRIPC.VRIpcCmd needs it ---

struct WireCursor {
  // p stays at or before end: each read compares its size with end - p before it moves, rather
  // than forming a pointer that may lie outside the bytes.
  const uint8_t* p;
  const uint8_t* end;

  // False when the bytes run out or a tenth byte still asks for more. p has moved by then, so
  // callers give up on the whole message.
  bool Varint(uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p == end) return false;
      const uint8_t b = *p++;
      value |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  bool Fixed32(uint32_t& value) {
    if (end - p < 4) return false;
    value = static_cast<uint32_t>(GetLittle(reinterpret_cast<const char*>(p), 4));
    p += 4;
    return true;
  }
  // Skips one field of wire type `type`; false when it does not fit or the
  // type is one a message of ours never holds (groups).
  bool Skip(uint32_t type) {
    uint64_t v = 0;
    switch (type) {
      case 0: return Varint(v);
      case 1:
        if (end - p < 8) return false;
        p += 8;
        return true;
      case 2:
        if (!Varint(v) || v > static_cast<uint64_t>(end - p)) return false;
        p += v;
        return true;
      case 5:
        if (end - p < 4) return false;
        p += 4;
        return true;
      default: return false;
    }
  }
  bool Tag(uint32_t& field, uint32_t& type) {
    uint64_t tag = 0;
    // The low three bits are the wire type and the rest the field number: 0x4A (74) is field 9,
    // type 2. Field 0 and numbers above 29 bits are refused.
    if (!Varint(tag) || (tag >> 3) == 0 || (tag >> 3) > 0x1FFFFFFF) return false;
    field = static_cast<uint32_t>(tag >> 3);
    type = static_cast<uint32_t>(tag & 7);
    return true;
  }
};

// A VRTQuat (x 1, y 2, z 3, w 4, all required floats), merged into what an
// earlier occurrence gave, as the message library merges a repeated message
// field. `present` collects the fields seen.
bool ReadQuat(WireCursor in, FrameContent& out, unsigned& present) {
  // The cursor is a copy, so the caller has to step over these bytes itself.
  while (in.p < in.end) {
    uint32_t field = 0, type = 0;
    if (!in.Tag(field, type)) return false;
    // A known field number with another wire type goes to Skip and is not counted as present.
    if (field >= 1 && field <= 4 && type == 5) {
      uint32_t bits = 0;
      if (!in.Fixed32(bits)) return false;
      float value = 0;
      std::memcpy(&value, &bits, sizeof(value));
      (field == 1 ? out.x : field == 2 ? out.y : field == 3 ? out.z : out.w) = value;
      // Bits 1 to 4 stand for x to w, so a full rotation gives 2 + 4 + 8 + 16 = 0x1E, the value
      // DecodeFrame compares with.
      present |= 1u << field;
    } else if (!in.Skip(type)) {
      return false;
    }
  }
  return true;
}

}  // namespace

uint32_t Crc32(const void* data, size_t length, uint32_t crc) {
  static const std::array<uint32_t, 256> table = MakeCrcTable();
  const auto* p = static_cast<const uint8_t*>(data);
  // Undoes the final inversion of an earlier call, so that passing its result as `crc` gives the
  // same checksum as one call over both pieces.
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::string EncodeHeader(const RecordingHeader& header) {
  std::string out(RECORDING_MAGIC, sizeof(RECORDING_MAGIC));
  PutLittle(out, RECORDING_VERSION, 2);
  PutLittle(out, static_cast<uint64_t>(header.startUnixMicros), 8);
  // The cut also keeps the length within the single byte written next.
  const std::string version = header.serviceVersion.substr(0, RECORDING_MAX_SERVICE_VERSION);
  out.push_back(static_cast<char>(version.size()));
  out += version;
  // The checksum covers everything before it, magic included. With an empty service version the
  // header is 19 + 4 = 23 bytes.
  PutLittle(out, Crc32(out.data(), out.size()), 4);
  return out;
}

bool RecordingEncoder::Append(uint64_t offsetMicros, const std::string& frame, std::string& out) {
  if (frame.empty() || frame.size() > RECORDING_MAX_FRAME) return false;
  // Keeps the unsigned difference below from wrapping: after 1000, an offset of 900 is stored as a
  // delta of 0.
  const uint64_t at = std::max(offsetMicros, lastOffset);
  const size_t shorter = std::min(previous.size(), frame.size());
  size_t keep = 0;
  while (keep < shorter && previous[keep] == frame[keep]) ++keep;
  // The tail may use only what the prefix left of the shorter frame. From "aba" to "ababa" keep is
  // 3 and tail 0, leaving 2 new bytes; a tail of 3 would count bytes twice and make the length
  // wrap.
  size_t tail = 0;
  while (tail < shorter - keep && previous[previous.size() - 1 - tail] == frame[frame.size() - 1 - tail]) ++tail;
  // `out` may already hold earlier records; the checksum covers this one alone.
  const size_t start = out.size();
  PutVarint(out, at - lastOffset);
  PutVarint(out, keep);
  PutVarint(out, tail);
  PutVarint(out, frame.size() - keep - tail);
  out.append(frame, keep, frame.size() - keep - tail);
  PutLittle(out, Crc32(out.data() + start, out.size() - start), 4);
  // From here on the next record is a difference against this frame, so the bytes just appended
  // have to reach the file, or later records cannot be rebuilt.
  previous = frame;
  lastOffset = at;
  return true;
}

void RecordingEncoder::AppendEnd(uint64_t offsetMicros, std::string& out) {
  const uint64_t at = std::max(offsetMicros, lastOffset);
  const size_t start = out.size();
  PutVarint(out, at - lastOffset);
  out.append(3, '\0');  // keep, tail and length 0: the empty frame
  PutLittle(out, Crc32(out.data() + start, out.size() - start), 4);
  previous.clear();
  lastOffset = at;
}

ByteSource MemorySource(const char* data, size_t size) {
  size_t at = 0;
  // The read position lives inside the function object, so a copy of the source continues on its
  // own from where it was copied. At the end n is 0, which the reader takes as the end of the
  // bytes.
  return [data, size, at](char* buffer, size_t length) mutable -> int64_t {
    const size_t n = std::min(length, size - at);
    if (n > 0) std::memcpy(buffer, data + at, n);
    at += n;
    return static_cast<int64_t>(n);
  };
}

RecordingReader::RecordingReader(ByteSource source) : source(std::move(source)) {}

// True once `wanted` unread bytes are in the buffer; on false, whatever did arrive stays there for
// the caller to judge. It may move the buffer and lower `position`, so pointers and indexes taken
// earlier are stale afterwards.
bool RecordingReader::Fill(size_t wanted) {
  while (buffer.size() - position < wanted) {
    if (sourceEnded || sourceFailed) return false;
    // Drops read bytes only when they make up at least half the buffer, so small records don't
    // each cause a move. consumed + position, the file offset, stays the same.
    if (position > 0 && position >= buffer.size() / 2) {
      buffer.erase(0, position);
      consumed += position;
      position = 0;
    }
    const size_t before = buffer.size();
    // Never more than a chunk beyond what is wanted: a length field cannot
    // make the buffer grow past the frame limit and a chunk.
    const size_t more = std::max(READ_CHUNK, wanted - (before - position));
    buffer.resize(before + more);
    const int64_t n = source(&buffer[before], more);
    // Shrinks to what the source delivered; a failure's -1 counts as 0 bytes. A short read just
    // goes round the loop again.
    buffer.resize(before + static_cast<size_t>(std::max<int64_t>(n, 0)));
    if (n < 0) sourceFailed = true;
    if (n == 0) sourceEnded = true;
  }
  return true;
}

// Moves only `at`, not `position`, and doesn't fetch bytes. On false, `at` having reached the
// buffer's end tells the caller that bytes ran out rather than that the number was too long.
bool RecordingReader::ReadVarint(size_t& at, uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (at >= buffer.size()) return false;
    const uint8_t b = static_cast<uint8_t>(buffer[at++]);
    value |= static_cast<uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

ReadStatus RecordingReader::Stop(ReadStatus status, const std::string& text) {
  stopped = status;
  // When the source failed, missing bytes don't prove that the file is cut, so Truncated turns
  // into ReadFailed.
  error = sourceFailed && status == ReadStatus::Truncated ? "reading the file failed" : text;
  if (sourceFailed && status == ReadStatus::Truncated) stopped = ReadStatus::ReadFailed;
  return stopped;
}

ReadStatus RecordingReader::ReadHeader(RecordingHeader& header) {
  if (headerRead) return Stop(ReadStatus::Damaged, "the header was read already");
  headerRead = true;
  // The result is ignored on purpose: a shorter file is told apart below by how much arrived.
  Fill(HEADER_FIXED);
  const size_t have = buffer.size() - position;
  const char* p = buffer.data() + position;
  // Compares only the bytes there are, so a file holding just the first three magic bytes is
  // reported as cut, not as something else.
  if (std::memcmp(p, RECORDING_MAGIC, std::min(have, sizeof(RECORDING_MAGIC))) != 0 || have == 0) {
    if (have == 0 && sourceFailed) return Stop(ReadStatus::ReadFailed, "reading the file failed");
    return Stop(ReadStatus::NotRecording, have == 0 ? "the file is empty, not a recording"
                                                    : "not a recording (its first bytes are not a recording's)");
  }
  if (have < HEADER_FIXED) return Stop(ReadStatus::Truncated, "the file ends inside its header");
  header.version = static_cast<uint16_t>(GetLittle(p + 8, 2));
  if (header.version != RECORDING_VERSION) {
    return Stop(ReadStatus::Unsupported, "a recording of version " + std::to_string(header.version) +
                                             "; this program reads version " + std::to_string(RECORDING_VERSION));
  }
  header.startUnixMicros = static_cast<int64_t>(GetLittle(p + 10, 8));
  const size_t versionLength = static_cast<uint8_t>(p[18]);
  if (versionLength > RECORDING_MAX_SERVICE_VERSION) return Stop(ReadStatus::Damaged, "the header is damaged");
  if (!Fill(HEADER_FIXED + versionLength + CRC_BYTES)) {
    return Stop(ReadStatus::Truncated, "the file ends inside its header");
  }
  // Fill may have reallocated or shifted the buffer, so the pointer is taken again.
  p = buffer.data() + position;
  const size_t crcAt = HEADER_FIXED + versionLength;
  if (Crc32(p, crcAt) != static_cast<uint32_t>(GetLittle(p + crcAt, 4))) {
    return Stop(ReadStatus::Damaged, "the header is damaged (its checksum does not match)");
  }
  header.serviceVersion.assign(p + HEADER_FIXED, versionLength);
  position += crcAt + CRC_BYTES;
  // Returned without Stop, so `stopped` remains Record and Next can go on.
  return ReadStatus::Record;
}

ReadStatus RecordingReader::Next(uint64_t& offsetMicros, std::string& frame) {
  if (stopped != ReadStatus::Record) return stopped;
  if (!headerRead) return Stop(ReadStatus::Damaged, "the header must be read first");
  const uint64_t number = records + 1;
  const uint64_t fileAt = consumed + position;
  // Asks for room for four varints of the longest kind, but a short answer is no error: an end
  // mark can be as small as 8 bytes.
  Fill(4 * MAX_VARINT);
  if (buffer.size() == position) {
    if (sourceFailed) return Stop(ReadStatus::ReadFailed, "reading the file failed");
    return Stop(ReadStatus::Unclosed, "the recording ends after record " + std::to_string(records) +
                                          " without its end mark (its writer stopped early)");
  }
  const std::string cut = "the file ends inside " + At(number, fileAt) + "; read up to record " +
                          std::to_string(records);
  size_t at = position;
  uint64_t delta = 0, keep = 0, tail = 0, length = 0;
  for (uint64_t* field : {&delta, &keep, &tail, &length}) {
    if (!ReadVarint(at, *field)) {
      if (at >= buffer.size()) return Stop(ReadStatus::Truncated, cut);
      return Stop(ReadStatus::Damaged, At(number, fileAt) + " is damaged (a number too long)");
    }
  }
  // Subtracting rather than adding keeps huge values from wrapping. With a previous frame of 92
  // bytes and keep 60, a tail of 40 is refused because only 32 remain.
  if (keep > previous.size() || tail > previous.size() - keep) {
    return Stop(ReadStatus::Damaged, At(number, fileAt) + " is damaged (it refers to more than the frame before it)");
  }
  // keep + tail is at most the previous frame's size, itself within the limit, so this cannot
  // wrap. It has to precede the Fill below, which would otherwise buffer whatever a damaged length
  // asks for.
  if (length > RECORDING_MAX_FRAME - keep - tail) {
    return Stop(ReadStatus::Damaged, At(number, fileAt) + " is damaged (a frame of " +
                                         std::to_string(length + keep + tail) + " bytes, more than the " +
                                         std::to_string(RECORDING_MAX_FRAME) + " a frame can have)");
  }
  const size_t fieldBytes = at - position;
  if (!Fill(fieldBytes + length + CRC_BYTES)) return Stop(ReadStatus::Truncated, cut);
  // Computed from `position` after the Fill, which may have changed it; `at` is no longer valid
  // here.
  const size_t crcAt = position + fieldBytes + length;
  if (Crc32(buffer.data() + position, crcAt - position) != static_cast<uint32_t>(GetLittle(&buffer[crcAt], 4))) {
    return Stop(ReadStatus::Damaged, At(number, fileAt) + " is damaged (its checksum does not match)");
  }
  // `offset` stays within the limit, so the subtraction cannot wrap.
  if (delta > RECORDING_MAX_OFFSET_US - offset) {
    return Stop(ReadStatus::Damaged, At(number, fileAt) + " is damaged (its time is beyond any recording's)");
  }
  // With a previous frame of 92 bytes, keep 60, length 20 and tail 12, this joins its bytes 0 to
  // 59, 20 from the file and its bytes 80 to 91.
  std::string next;
  next.reserve(keep + length + tail);
  next.append(previous, 0, keep);
  next.append(buffer, position + fieldBytes, length);
  next.append(previous, previous.size() - tail, tail);
  position = crcAt + CRC_BYTES;
  offset += delta;
  offsetMicros = offset;
  // The end mark's time has already been handed out through offsetMicros, though the status is not
  // Record.
  if (next.empty()) return Stop(ReadStatus::End, "");
  // The first four bytes give the body's length without the 6-byte header: a 92-byte frame has to
  // say 86.
  if (next.size() < 6 || GetLittle(next.data(), 4) != next.size() - 6) {
    return Stop(ReadStatus::Damaged, At(number, fileAt) + " is damaged (it holds no whole frame)");
  }
  previous = next;
  frame = std::move(next);
  ++records;
  return ReadStatus::Record;
}

FrameContent DecodeFrame(const std::string& frame) {
  FrameContent out;
  if (frame.size() < 10) return out;
  const uint64_t bodyLength = GetLittle(frame.data(), 4);
  const uint64_t messageLength = GetLittle(frame.data() + 6, 4);
  // bodyLength < 4 is tested before the subtraction that would wrap. Bytes after the message are
  // allowed and ignored.
  if (bodyLength != frame.size() - 6 || bodyLength < 4 || messageLength > bodyLength - 4) return out;
  const auto* begin = reinterpret_cast<const uint8_t*>(frame.data()) + 10;
  WireCursor in{begin, begin + messageLength};
  bool hasClientType = false, hasCmdType = false;
  unsigned rotationFields = 0;
  bool hasRotation = false;
  while (in.p < in.end) {
    uint32_t field = 0, type = 0;
    // Failures return a fresh object, so values read so far don't leak out with an Undecodable
    // kind.
    if (!in.Tag(field, type)) return FrameContent{};
    uint64_t value = 0;
    if ((field == 1 || field == 2 || field == 10) && type == 0) {
      if (!in.Varint(value)) return FrameContent{};
      // A negative int32 travels as a 64-bit varint; its low 32 bits give the number back.
      const auto number = static_cast<int32_t>(static_cast<uint32_t>(value));
      if (field == 1) out.clientType = number, hasClientType = true;
      if (field == 2) out.cmdType = number, hasCmdType = true;
      if (field == 10) out.helmetEvent = number;
    } else if (field == 9 && type == 2) {
      if (!in.Varint(value) || value > static_cast<uint64_t>(in.end - in.p)) return FrameContent{};
      // rotationFields lives outside the loop, so a rotation split over repeated fields counts as
      // complete once all four parts were seen.
      if (!ReadQuat(WireCursor{in.p, in.p + value}, out, rotationFields)) return FrameContent{};
      in.p += value;
      hasRotation = true;
    } else if (!in.Skip(type)) {
      return FrameContent{};
    }
  }
  // The message library refuses a message without its required fields.
  if (!hasClientType || !hasCmdType || (hasRotation && rotationFields != 0x1E)) return FrameContent{};
  // The rotation is optional here: without field 9 this is still a Sample, with x, y, z and w left
  // at 0.
  if (out.clientType == 0 && out.cmdType == 5) {
    out.kind = FrameKind::Sample;
  } else if (out.clientType == 0 && out.cmdType == 7) {
    out.kind = FrameKind::HelmetEvent;
  } else {
    out.kind = FrameKind::Record;
  }
  return out;
}

}  // namespace vrrecording
