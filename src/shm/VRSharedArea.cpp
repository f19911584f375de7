/*
 * Keeps a packed list of named values inside one block of bytes: a header with the area size and
 * entry count, then entries of fixed-width key, length and data, end to end. Since no index
 * exists, lookups and changes step from entry to entry, and each step is bounds-checked because
 * the bytes may be damaged. Add and Remove take the end of the list from the same walk that Repair
 * uses to cut off an unreadable tail. No locking is done here.
 */
#include "shm/VRSharedArea.h"

#include <cstring>

#include "platform/Text.h"

std::u16string ToKeyUnits(const wchar_t* key) {
  if (key == nullptr) return {};
  return platform::ToUtf16(key);
}

// Assembled bytewise, lowest byte first, so neither alignment nor the processor's byte order
// matters: 78 56 34 12 reads as 0x12345678.
uint32_t VRSharedArea::Read32(uint32_t offset) const {
  const uint8_t* p = base_ + offset;
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void VRSharedArea::Write32(uint32_t offset, uint32_t value) {
  uint8_t* p = base_ + offset;
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

void VRSharedArea::Format(uint32_t areaSize) {
  // Clearing everything also sets the entry count to zero.
  std::memset(base_, 0, size_);
  Write32(SMA_OFFSET_AREA_SIZE, areaSize);
}

bool VRSharedArea::EntryAt(uint32_t offset, SmaEntry& entry) const {
  // 64-bit sums: a garbage dataLength must not wrap round.
  uint64_t header = uint64_t{offset} + SMA_ENTRY_HEADER_SIZE;
  if (header > size_) return false;
  uint32_t length = Read32(offset + SMA_KEY_BYTES);
  // No writer stores an empty value or a key without its terminating zero.
  if (length == 0 || header + length > size_) return false;
  bool terminated = false;
  for (uint32_t i = 0; i < SMA_KEY_UNITS && !terminated; ++i) {
    terminated = base_[offset + 2 * i] == 0 && base_[offset + 2 * i + 1] == 0;
  }
  if (!terminated) return false;
  entry.offset = offset;
  entry.dataLength = length;
  return true;
}

// Stops at the stored count or the first unreadable entry, whichever comes first: with a count of
// 5 and a bad third entry it returns 2 entries, ending where the second ends.
VRSharedArea::Extent VRSharedArea::Walk() const {
  Extent extent;
  const uint32_t count = EntryCount();
  SmaEntry entry;
  while (extent.entries < count && EntryAt(extent.end, entry)) {
    extent.end = entry.end();
    ++extent.entries;
  }
  return extent;
}

bool VRSharedArea::Repair() {
  Extent extent = Walk();
  bool changed = false;
  if (extent.entries != EntryCount()) {
    Write32(SMA_OFFSET_ENTRY_COUNT, extent.entries);
    changed = true;
  }
  // The first non-zero byte past the last good entry triggers one clear of the whole remainder; an
  // already zero tail is not reported as a change.
  for (uint32_t i = extent.end; i < size_; ++i) {
    if (base_[i] != 0) {
      std::memset(base_ + i, 0, size_ - i);
      changed = true;
      break;
    }
  }
  return changed;
}

bool VRSharedArea::KeyEquals(uint32_t offset, const std::u16string& key) const {
  // The stored name ends at its first zero unit (or after 40 units).
  const uint8_t* p = base_ + offset;
  for (uint32_t i = 0; i < SMA_KEY_UNITS; ++i) {
    char16_t unit = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    // The stored name must end here too, so "AB" does not match a stored "ABC".
    if (i == key.size()) return unit == 0;
    if (unit != key[i]) return false;
  }
  return false;  // a key of 40 or more units is never stored
}

bool VRSharedArea::Find(const std::u16string& key, SmaEntry& entry) const {
  const uint32_t count = EntryCount();
  uint32_t offset = SMA_HEADER_SIZE;
  SmaEntry at;
  for (uint32_t i = 0; i < count && EntryAt(offset, at); ++i) {
    if (KeyEquals(offset, key)) {
      entry = at;
      return true;
    }
    offset = at.end();
  }
  return false;
}

uint32_t VRSharedArea::Add(const std::u16string& key, const void* data, uint32_t length) {
  if (length == 0) return SMA_ERROR_EMPTY_VALUE;
  if (key.size() + 1 > SMA_KEY_UNITS) return SMA_ERROR_KEY_TOO_LONG;
  if (EntryCount() == 0) std::memset(base_ + SMA_HEADER_SIZE, 0, size_ - SMA_HEADER_SIZE);
  SmaEntry found;
  if (Find(key, found)) return SMA_ERROR_KEY_EXISTS;
  Extent extent = Walk();
  // Summed in 64 bits so that a huge length cannot wrap and appear to fit.
  if (uint64_t{extent.end} + SMA_ENTRY_HEADER_SIZE + length > size_) return SMA_ERROR_AREA_FULL;
  uint8_t* p = base_ + extent.end;
  std::memset(p, 0, SMA_KEY_BYTES);
  for (size_t i = 0; i < key.size(); ++i) {
    p[2 * i] = static_cast<uint8_t>(key[i]);
    p[2 * i + 1] = static_cast<uint8_t>(key[i] >> 8);
  }
  Write32(extent.end + SMA_KEY_BYTES, length);
  std::memcpy(p + SMA_ENTRY_HEADER_SIZE, data, length);
  // Written last, so the entry is counted only once its key, length and data are in place.
  Write32(SMA_OFFSET_ENTRY_COUNT, extent.entries + 1);
  return SMA_OK;
}

// The stored length stays as it was, so `length` must not exceed entry.dataLength; a shorter value
// is followed by zeros.
void VRSharedArea::Overwrite(const SmaEntry& entry, const void* data, uint32_t length) {
  std::memset(base_ + entry.dataOffset(), 0, entry.dataLength);
  std::memcpy(base_ + entry.dataOffset(), data, length);
}

uint32_t VRSharedArea::Remove(const std::u16string& key) {
  SmaEntry entry;
  if (!Find(key, entry)) return SMA_ERROR_NOT_FOUND;
  Extent extent = Walk();
  const uint32_t removed = entry.end() - entry.offset;
  // Closes the gap, with memmove because the ranges may overlap: removing 200 to 300 from a list
  // ending at 450 moves 150 bytes down to 200, then zeroes 350 to 450.
  std::memmove(base_ + entry.offset, base_ + entry.end(), extent.end - entry.end());
  std::memset(base_ + extent.end - removed, 0, removed);
  Write32(SMA_OFFSET_ENTRY_COUNT, extent.entries - 1);
  return SMA_OK;
}
