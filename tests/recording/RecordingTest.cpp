// The recording file: what is written reads back as it was, and broken or
// hostile files end the reading with the right status, up to the last
// whole record, with bounded memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/RecordedFrames.h"
#include "vrrecording/Recording.h"

namespace {

using namespace vrrecording;

using vrtest::EventFrame;
using vrtest::Frame;
using vrtest::SampleFrame;

// What one pass over a recording yields. When the header is refused, end keeps its initial value
// Record and records stays empty, so end means something only if header is Record.
struct Read {
  ReadStatus header;
  ReadStatus end;
  std::vector<std::pair<uint64_t, std::string>> records;
  std::string error;
};

// Reads the header once, then calls Next until it answers something other than Record; that last
// status becomes end. The bytes must outlive the reader, which holds as both live within this
// call.
Read ReadAll(const std::string& bytes) {
  RecordingReader reader(MemorySource(bytes.data(), bytes.size()));
  RecordingHeader header;
  Read r{reader.ReadHeader(header), ReadStatus::Record, {}, {}};
  if (r.header == ReadStatus::Record) {
    uint64_t offset = 0;
    std::string frame;
    while ((r.end = reader.Next(offset, frame)) == ReadStatus::Record) r.records.emplace_back(offset, frame);
  }
  r.error = reader.Error();
  return r;
}

// Offsets never decrease, and the first two are equal, so a step of zero is covered. Frames are
// compared as bytes, so -0.0f must keep its sign and the tiny 1e-38f must not be rounded to zero.
const std::vector<std::pair<uint64_t, std::string>> kFrames = {
    {1000, SampleFrame(0.1f, 0.2f, 0.3f, 0.9f)}, {1000, EventFrame(1)},
    {2010, SampleFrame(0.1f, 0.25f, 0.3f, 0.9f)}, {3000, Frame(std::string("\x08\x09\x10\x04", 4))},
    {3990, SampleFrame(-0.0f, 0.25f, 1e-38f, 1.0f)}};

// Builds a whole recording from kFrames. With closed false the end mark is left out, so a test can
// append a record of its own where the sixth would start.
std::string Recording(bool closed = true, uint16_t version = RECORDING_VERSION) {
  RecordingHeader header;
  header.startUnixMicros = 1700000000123456;
  header.serviceVersion = "1.0.0";
  std::string bytes = EncodeHeader(header);
  // Patched after encoding, with no checksum renewed: the future version case thus expects
  // Unsupported, not Damaged. The cast keeps just the low byte, so use versions below 256.
  bytes[8] = static_cast<char>(version);
  RecordingEncoder encoder;
  for (const auto& [offset, frame] : kFrames) EXPECT_TRUE(encoder.Append(offset, frame, bytes));
  if (closed) encoder.AppendEnd(5000, bytes);
  return bytes;
}

// Tests cut files at this length, so it must equal the header length in Recording(). The version
// string is therefore the same, and the start time, 0 here, must not alter the length.
size_t HeaderSize() { return EncodeHeader(RecordingHeader{RECORDING_VERSION, 0, "1.0.0"}).size(); }

TEST(Recording, WrittenFramesReadBackAsTheyWereWithTheirTimesAndHeader) {
  const std::string bytes = Recording();
  RecordingReader reader(MemorySource(bytes.data(), bytes.size()));
  RecordingHeader header;
  ASSERT_EQ(reader.ReadHeader(header), ReadStatus::Record);
  EXPECT_EQ(header.startUnixMicros, 1700000000123456);
  EXPECT_EQ(header.serviceVersion, "1.0.0");
  const Read r = ReadAll(bytes);
  EXPECT_EQ(r.end, ReadStatus::End);
  EXPECT_EQ(r.records, kFrames);
  // A sample costs its changed bytes, not its whole frame.
  EXPECT_LT(bytes.size(), HeaderSize() + 120 + 92);
}

TEST(Recording, DecodeFrameTellsSamplesEventsAndRecords) {
  FrameContent sample = DecodeFrame(kFrames[0].second);
  EXPECT_EQ(sample.kind, FrameKind::Sample);
  EXPECT_EQ(sample.y, 0.2f);
  EXPECT_EQ(sample.w, 0.9f);
  FrameContent event = DecodeFrame(kFrames[1].second);
  EXPECT_EQ(event.kind, FrameKind::HelmetEvent);
  EXPECT_EQ(event.helmetEvent, 1);
  EXPECT_EQ(DecodeFrame(kFrames[3].second).kind, FrameKind::Record);
  // No cmdType; a rotation lacking w; a length beyond the message.
  EXPECT_EQ(DecodeFrame(Frame(std::string("\x08\x00", 2))).kind, FrameKind::Undecodable);
  // The explicit 11 is needed because the bytes contain zeros, at which a plain literal would end.
  // The inner message is 5 bytes long, 0d and four zeros, so it holds a single float.
  EXPECT_EQ(DecodeFrame(Frame(std::string("\x08\x00\x10\x05\x4a\x05\x0d\0\0\0\0", 11))).kind, FrameKind::Undecodable);
  EXPECT_EQ(DecodeFrame(Frame(std::string("\x08\x00\x10\x05\x4a\x7f", 6))).kind, FrameKind::Undecodable);
}

TEST(Recording, BrokenFilesEndTheReadingWithTheirOwnStatus) {
  const std::string good = Recording();
  const size_t header = HeaderSize();
  // Left unclosed so that the forged record follows five good ones. Only 8 bytes are added, yet
  // the expected status is Damaged, not Truncated: the length itself must be refused.
  std::string hugeLength = Recording(false);
  // A record whose frame claims 4 GiB: delta 0, keep 0, tail 0, length 2^32.
  hugeLength += std::string("\x00\x00\x00\x80\x80\x80\x80\x10", 8);
  std::string badCrc = good;
  badCrc[header + 10] ^= 0x01;
  std::string badHeader = good;
  badHeader[12] ^= 0x01;  // inside the start time
  std::string referBeyond = Recording(false);
  {
    // keep 200 of a previous frame of 92 bytes, with a valid checksum.
    std::string record("\x01\xc8\x01\x00\x00", 5);
    // The checksum matches, so the reference to 200 bytes (c8 01 is 72 + 128) is what the reader
    // has to object to.
    const uint32_t crc = Crc32(record.data(), record.size());
    // Lowest byte first: a checksum of 0xCBF43926 would be stored as 26 39 f4 cb.
    for (int i = 0; i < 4; ++i) record.push_back(static_cast<char>(crc >> (8 * i)));
    referBeyond += record;
  }
  // header and end are the expected statuses, records is how many frames of kFrames must come out
  // before the end, and error is a piece of the message, not all of it.
  struct Case {
    const char* name;
    std::string bytes;
    ReadStatus header;
    ReadStatus end;
    size_t records;
    const char* error;
  };
  const Case cases[] = {
      {"empty file", "", ReadStatus::NotRecording, ReadStatus::Record, 0, "empty"},
      {"cut inside the magic", good.substr(0, 5), ReadStatus::Truncated, ReadStatus::Record, 0, "inside its header"},
      {"cut inside the header", good.substr(0, header - 2), ReadStatus::Truncated, ReadStatus::Record, 0,
       "inside its header"},
      {"wrong magic", "VRREX" + good.substr(5), ReadStatus::NotRecording, ReadStatus::Record, 0, "not a recording"},
      {"future version", Recording(true, 2), ReadStatus::Unsupported, ReadStatus::Record, 0, "version 2"},
      {"damaged header", badHeader, ReadStatus::Damaged, ReadStatus::Record, 0, "checksum"},
      {"zero records", good.substr(0, header), ReadStatus::Record, ReadStatus::Unclosed, 0, "after record 0"},
      {"zero records, closed", [&] {
         std::string b = good.substr(0, header);
         RecordingEncoder().AppendEnd(0, b);
         return b;
       }(),
       ReadStatus::Record, ReadStatus::End, 0, ""},
      {"cut inside the third record", [&] {
         std::string b = good.substr(0, header), third;
         // One encoder must see all three frames in order, since a record can refer to the frame
         // before it. The third goes to its own string so that it can be cut in half.
         RecordingEncoder encoder;
         encoder.Append(kFrames[0].first, kFrames[0].second, b);
         encoder.Append(kFrames[1].first, kFrames[1].second, b);
         encoder.Append(kFrames[2].first, kFrames[2].second, third);
         return b + third.substr(0, third.size() / 2);
       }(), ReadStatus::Record, ReadStatus::Truncated, 2,
       "ends inside record 3"},
      {"cut after the last record", Recording(false), ReadStatus::Record, ReadStatus::Unclosed, 5, "without its end mark"},
      {"length field of 4 GiB", hugeLength, ReadStatus::Record, ReadStatus::Damaged, 5, "more than the"},
      {"flipped bit in a record", badCrc, ReadStatus::Record, ReadStatus::Damaged, 0, "checksum"},
      {"record refers beyond the frame before", referBeyond, ReadStatus::Record, ReadStatus::Damaged, 5,
       "refers to more"},
      {"endless number", good.substr(0, header) + std::string(16, '\xff'), ReadStatus::Record, ReadStatus::Damaged, 0,
       "number too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = ReadAll(c.bytes);
    EXPECT_EQ(r.header, c.header) << r.error;
    // A refused header leaves no records to compare, so just the message is checked.
    if (c.header != ReadStatus::Record) {
      EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
      continue;
    }
    EXPECT_EQ(r.end, c.end) << r.error;
    // Must stay an ASSERT: the loop below indexes r.records up to this count. A mismatch ends the
    // whole test, including the cases still to come.
    ASSERT_EQ(r.records.size(), c.records);
    for (size_t i = 0; i < c.records; ++i) EXPECT_EQ(r.records[i], kFrames[i]);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
}

TEST(Recording, AFailingSourceIsAReadFailureNotAnEnd) {
  const std::string bytes = Recording();
  size_t given = 0;
  // Hands out the first 60 bytes, in pieces as large as asked for, then fails with -1. The header
  // has to fit into those 60, as it is asserted to read whole.
  RecordingReader reader([&](char* buffer, size_t length) -> int64_t {
    if (given >= 60) return -1;
    // The check above keeps given below 60, so the subtraction cannot wrap.
    const size_t n = std::min<size_t>({length, 60 - given, bytes.size() - given});
    std::memcpy(buffer, bytes.data() + given, n);
    given += n;
    return static_cast<int64_t>(n);
  });
  RecordingHeader header;
  ASSERT_EQ(reader.ReadHeader(header), ReadStatus::Record);
  uint64_t offset = 0;
  std::string frame;
  ReadStatus status;
  while ((status = reader.Next(offset, frame)) == ReadStatus::Record) {
  }
  EXPECT_EQ(status, ReadStatus::ReadFailed);
}

// The usual check value for CRC-32. Writer and reader could share a wrong checksum and still agree
// in the other tests; this one would show it.
TEST(Recording, Crc32IsZlibs) {
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
}

}  // namespace
