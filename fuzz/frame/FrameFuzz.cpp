// Arbitrary bytes from a peer, arriving in arbitrary pieces, through the
// frame reader. The messages read must not depend on how the bytes were cut,
// every message must survive being framed again, and the receive buffer must
// stay bounded.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hubrecord/VRPacket.h"

namespace {

struct Outcome {
  std::vector<std::string> messages;
  bool oversized = false;
};

// Reads as a connection's receive handler does: every complete frame, past
// malformed ones, until more bytes are needed or the stream is unusable.
bool Drain(VRStreamBuffer& in, Outcome& out) {
  for (;;) {
    std::string m;
    TakeFrameResult r = TakeFrame(in, m);
    if (r == FRAME_MESSAGE) {
      out.messages.push_back(std::move(m));
    } else if (r == FRAME_OVERSIZED) {
      out.oversized = true;
      return false;
    } else if (r == FRAME_INCOMPLETE) {
      return true;
    }
  }
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const uint32_t seed = provider.ConsumeIntegral<uint32_t>();
  const std::string stream = provider.ConsumeRemainingBytesAsString();

  Outcome whole;
  {
    VRStreamBuffer in;
    in.Prepare();
    Check(in.Append(stream.data(), static_cast<uint32_t>(stream.size())));
    Drain(in, whole);
    if (!whole.oversized) Check(in.Size() < PACKET_HEADER_SIZE + PACKET_MAX_BODY_LENGTH);
  }

  Outcome pieces;
  {
    VRStreamBuffer in;
    in.Prepare();
    uint32_t state = seed | 1u;
    size_t at = 0;
    while (at < stream.size()) {
      // xorshift: chunk sizes from 1 byte to a full receive chunk and more.
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      size_t chunk = 1 + state % ((seed & 0x100) != 0 ? 16u : 2048u);
      if (chunk > stream.size() - at) chunk = stream.size() - at;
      Check(in.Append(stream.data() + at, static_cast<uint32_t>(chunk)));
      at += chunk;
      if (!Drain(in, pieces)) break;
      Check(in.Size() < PACKET_HEADER_SIZE + PACKET_MAX_BODY_LENGTH);
    }
  }
  Check(whole.oversized == pieces.oversized);
  Check(whole.messages == pieces.messages);

  VRStreamBuffer again;
  again.Prepare();
  for (const std::string& m : whole.messages) AppendFrame(again, m);
  Outcome reread;
  Drain(again, reread);
  Check(!reread.oversized && reread.messages == whole.messages && again.Size() == 0);
  return 0;
}
