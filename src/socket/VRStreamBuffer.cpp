#include "socket/VRStreamBuffer.h"

#include <atomic>
#include <cstring>
#include <new>

#include "platform/PageSize.h"

namespace {

constexpr uint32_t MIN_GRANULE = 8192;
constexpr uint32_t PREPARE_BYTES = 256;
// The largest capacity that doubling can reach inside 32 bits.
constexpr uint32_t MAX_CAPACITY = 1u << 31;

std::atomic<uint32_t> gAllocationGranule{0};

uint32_t DetermineGranule() {
  uint32_t granule = gAllocationGranule.load(std::memory_order_acquire);
  if (granule == 0) {
    granule = VRStreamBuffer::GranuleForPageSize(platform::MemoryPageSize());
    uint32_t expected = 0;
    // The first buffer decides; a racing second one takes its value.
    if (!gAllocationGranule.compare_exchange_strong(expected, granule, std::memory_order_acq_rel)) {
      granule = expected;
    }
  }
  return granule;
}

void StoreUInt32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t LoadUInt32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
         (static_cast<uint32_t>(at[3]) << 24);
}

}  // namespace

uint32_t VRStreamBuffer::GranuleForPageSize(uint32_t pageSize) {
  if (pageSize == 0) pageSize = 4096;
  if (pageSize >= MIN_GRANULE) return pageSize;
  return (MIN_GRANULE + pageSize - 1) / pageSize * pageSize;
}

uint32_t VRStreamBuffer::AllocationGranule() { return DetermineGranule(); }

VRStreamBuffer::VRStreamBuffer() { DetermineGranule(); }

VRStreamBuffer::~VRStreamBuffer() = default;

void VRStreamBuffer::Prepare() {
  Reserve(PREPARE_BYTES);
  minCapacity = capacity;
}

uint8_t* VRStreamBuffer::DataAt(uint32_t offset) { return data ? data.get() + head + offset : nullptr; }

const uint8_t* VRStreamBuffer::DataAt(uint32_t offset) const { return data ? data.get() + head + offset : nullptr; }

bool VRStreamBuffer::Reallocate(uint32_t newCapacity) {
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[newCapacity]);
  if (!block) return false;
  // The copy drops the skipped bytes on the way.
  if (length != 0) std::memcpy(block.get(), data.get() + head, length);
  data = std::move(block);
  capacity = newCapacity;
  head = 0;
  return true;
}

void VRStreamBuffer::Compact() {
  if (head == 0) return;
  if (length != 0) std::memmove(data.get(), data.get() + head, length);
  head = 0;
}

uint32_t VRStreamBuffer::Reserve(uint32_t n) {
  // Room is counted from the read position. Skip keeps that position within
  // the first half of the storage in use, so a queue that runs out of room
  // is mostly unsent bytes: doubling (which moves them once) buys room for
  // as many again, where moving them to the front would buy only the few
  // that were skipped and would repeat every cycle.
  if (n > MAX_CAPACITY - head) return 0;
  const uint32_t extent = head + n;
  if (capacity >= extent) return 0;
  uint32_t granule = DetermineGranule();
  uint64_t size = capacity > granule ? capacity : granule;
  while (size < extent) size *= 2;
  if (size > MAX_CAPACITY) return 0;
  if (!Reallocate(static_cast<uint32_t>(size))) return 0;
  return capacity;
}

void VRStreamBuffer::Shrink(uint32_t target) {
  // A buffer that was never prepared has no floor of its own; the granule
  // stands in, so the halving below always ends.
  uint32_t floor = minCapacity != 0 ? minCapacity : DetermineGranule();
  if (capacity <= floor || target < length) return;
  uint64_t limit = 2ull * (target > floor ? target : floor);
  uint64_t size = capacity;
  while (size >= limit) size /= 2;
  if (size == capacity) return;
  // Without memory for the smaller block the larger one simply stays.
  Reallocate(static_cast<uint32_t>(size));
}

bool VRStreamBuffer::Append(const void* bytes, uint32_t n) {
  if (n == 0) return true;
  if (n > UINT32_MAX - length) return false;
  Reserve(length + n);
  if (capacity - head < length + n) return false;
  std::memcpy(data.get() + head + length, bytes, n);
  length += n;
  return true;
}

uint32_t VRStreamBuffer::Consume(uint32_t n) {
  if (n == 0) return 0;
  uint32_t m = n < length ? n : length;
  length -= m;
  head += m;
  Compact();
  Shrink(length);
  return m;
}

uint32_t VRStreamBuffer::Skip(uint32_t n) {
  if (n == 0) return 0;
  uint32_t m = n < length ? n : length;
  length -= m;
  head += m;
  if (length == 0) {
    head = 0;
    Shrink(0);
    return m;
  }
  // Moving the rest costs no more than the bytes taken since the last move.
  if (head > length) Compact();
  uint32_t floor = minCapacity != 0 ? minCapacity : DetermineGranule();
  uint64_t need = length > floor ? length : floor;
  if (capacity / 8 >= need) Shrink(length);
  return m;
}

uint32_t VRStreamBuffer::ReadUInt32(uint32_t& value) {
  if (length < 4) return 0;
  value = LoadUInt32(data.get() + head);
  Consume(4);
  return 4;
}

uint32_t VRStreamBuffer::WriteString(std::string_view bytes) {
  if (bytes.size() > UINT32_MAX - 4u - length) return 0;
  uint32_t n = static_cast<uint32_t>(bytes.size());
  // Room for prefix and bytes at once, so that a failure appends nothing.
  Reserve(length + 4 + n);
  if (capacity - head < length + 4 + n) return 0;
  StoreUInt32(data.get() + head + length, n);
  length += 4;
  if (n == 0) return 4;
  std::memcpy(data.get() + head + length, bytes.data(), n);
  length += n;
  return n + 4;
}

uint32_t VRStreamBuffer::ReadString(std::string& text) {
  text.clear();
  uint32_t len = 0;
  if (ReadUInt32(len) == 0) return 0;
  if (len == 0) return 4;
  if (len > length) return 0;
  text.assign(reinterpret_cast<const char*>(data.get() + head), len);
  Consume(len);
  return len + 4;
}
