// Arbitrary bytes as a recording file, handed to the reader in pieces of
// arbitrary sizes: the reader must end (every record consumes bytes), read
// the same records however the bytes were cut, never keep a frame beyond
// the limit, and every frame it hands over must decode without fault.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vrrecording/Recording.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Outcome {
  vrrecording::ReadStatus end;
  std::vector<std::pair<uint64_t, std::string>> records;
};

Outcome ReadAll(vrrecording::ByteSource source) {
  vrrecording::RecordingReader reader(std::move(source));
  vrrecording::RecordingHeader header;
  Outcome out{reader.ReadHeader(header), {}};
  if (out.end != vrrecording::ReadStatus::Record) return out;
  Check(header.serviceVersion.size() <= vrrecording::RECORDING_MAX_SERVICE_VERSION);
  uint64_t offset = 0, previous = 0;
  std::string frame;
  while ((out.end = reader.Next(offset, frame)) == vrrecording::ReadStatus::Record) {
    Check(!frame.empty() && frame.size() <= vrrecording::RECORDING_MAX_FRAME);
    Check(offset >= previous && offset <= vrrecording::RECORDING_MAX_OFFSET_US);
    previous = offset;
    (void)vrrecording::DecodeFrame(frame);
    out.records.emplace_back(offset, frame);
  }
  Check(!reader.Error().empty() || out.end == vrrecording::ReadStatus::End);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const Outcome whole = ReadAll(vrrecording::MemorySource(bytes, size));
  // The same bytes, a few at a time (the piece sizes taken from the data).
  size_t at = 0, turn = 0;
  const Outcome pieces = ReadAll([&](char* buffer, size_t length) -> int64_t {
    size_t n = size == 0 ? 0 : 1 + static_cast<uint8_t>(bytes[turn++ % size]) % 37;
    n = std::min({n, length, size - at});
    std::memcpy(buffer, bytes + at, n);
    at += n;
    return static_cast<int64_t>(n);
  });
  Check(whole.end == pieces.end && whole.records == pieces.records);
  // What the reader accepted survives being written again.
  if (!whole.records.empty()) {
    vrrecording::RecordingEncoder encoder;
    std::string again = vrrecording::EncodeHeader({});
    for (const auto& [offset, frame] : whole.records) Check(encoder.Append(offset, frame, again));
    encoder.AppendEnd(whole.records.back().first, again);
    const Outcome reread = ReadAll(vrrecording::MemorySource(again.data(), again.size()));
    Check(reread.end == vrrecording::ReadStatus::End && reread.records == whole.records);
  }
  return 0;
}
