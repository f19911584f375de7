// Arbitrary datagrams through the channel library's handling of one
// received datagram, as its receive thread calls it: a buffer one byte
// larger than the largest message, and the length the receive call
// answered (which exceeds the buffer for a cut datagram). A whole datagram
// of at most the largest message reaches the callback once, with exactly
// its bytes and the context given; anything else never does.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ChannelDatagram.h"

namespace {

struct Delivery {
  int calls = 0;
  const void* data = nullptr;
  int32_t length = -1;
};

void Record(void* context, const void* data, int32_t length) {
  Delivery* delivery = static_cast<Delivery*>(context);
  ++delivery->calls;
  delivery->data = data;
  delivery->length = length;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  static std::vector<char> buffer(static_cast<size_t>(CHANNEL_MESSAGE_MAX) + 1);
  while (input.remaining_bytes() > 0) {
    // The bytes of the datagram, and how its length was reported: as it is,
    // or as a longer datagram than the bytes given (a cut one, or a failed
    // receive's -1), which must all be dropped.
    const uint8_t how = input.ConsumeIntegral<uint8_t>();
    std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 4096));
    long received = static_cast<long>(bytes.size());
    switch (how % 4) {
      case 1: received = CHANNEL_MESSAGE_MAX + 1 + (how >> 2); break;
      case 2: received = -1 - how; break;
      case 3: received = CHANNEL_MESSAGE_MAX - how; break;  // the rest of the buffer as it stands
      default: break;
    }
    if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
    const bool withCallback = (how & 0x80) == 0;

    Delivery delivery;
    const bool delivered =
        DeliverDatagram(buffer.data(), buffer.size(), received, withCallback ? &Record : nullptr, &delivery);
    const bool whole = received >= 0 && received <= CHANNEL_MESSAGE_MAX;
    Check(delivered == (whole && withCallback));
    Check(delivery.calls == (delivered ? 1 : 0));
    if (delivered) {
      Check(delivery.data == buffer.data() && delivery.length == received);
      Check(bytes.empty() || std::memcmp(delivery.data, bytes.data(), bytes.size()) == 0);
    }
  }
  return 0;
}
