// The byte layout of the shared key/value area, and every walk over it.
// Other processes write these bytes, so every walk is bounded by the area's
// size: an entry that would run past the end ends the walk, and a damaged
// area never leads a reader outside it. The caller holds the area lock.
//
// Layout (little-endian): u32 entryCount, u32 areaSize, then the entries
// packed in insertion order: 40 UTF-16 units of key name (the key, a zero,
// zeros), u32 dataLength, the data. Every byte after the last entry is zero.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint32_t SMA_AREA_SIZE = 6144;
inline constexpr uint32_t SMA_HEADER_SIZE = 8;
inline constexpr uint32_t SMA_KEY_UNITS = 40;
inline constexpr uint32_t SMA_KEY_BYTES = SMA_KEY_UNITS * 2;
inline constexpr uint32_t SMA_ENTRY_HEADER_SIZE = SMA_KEY_BYTES + 4;
inline constexpr uint32_t SMA_OFFSET_ENTRY_COUNT = 0;
inline constexpr uint32_t SMA_OFFSET_AREA_SIZE = 4;

// The result codes of the store's operations (also the thread's last
// error after a failure).
inline constexpr uint32_t SMA_OK = 0;
inline constexpr uint32_t SMA_ERROR_NOT_READY = 4312;
inline constexpr uint32_t SMA_ERROR_EMPTY_VALUE = 24;
inline constexpr uint32_t SMA_ERROR_KEY_TOO_LONG = 1743;
inline constexpr uint32_t SMA_ERROR_KEY_EXISTS = 183;
inline constexpr uint32_t SMA_ERROR_AREA_FULL = 14;
inline constexpr uint32_t SMA_ERROR_VALUE_TOO_LONG = 8;
inline constexpr uint32_t SMA_ERROR_NOT_FOUND = 2;
inline constexpr uint32_t SMA_ERROR_BUFFER_TOO_SMALL = 122;
// A null key, or null data with a non-zero length.
inline constexpr uint32_t SMA_ERROR_INVALID_PARAMETER = 87;
// The thread's result after opening: the area existed already (0 when this
// process made it), as a Windows caller reads it after opening a mapping.
inline constexpr uint32_t SMA_RESULT_OPENED_EXISTING = 183;

// A key as the area stores it: UTF-16 units, whatever wchar_t is here.
// Characters beyond U+FFFF become surrogate pairs; values that are no
// character become U+FFFD.
std::u16string ToKeyUnits(const wchar_t* key);

struct SmaEntry {
  uint32_t offset = 0;      // of the entry's key name
  uint32_t dataLength = 0;
  uint32_t dataOffset() const { return offset + SMA_ENTRY_HEADER_SIZE; }
  uint32_t end() const { return dataOffset() + dataLength; }
};

class VRSharedArea {
 public:
  // `base` points at `size` bytes (the area's size as this process sees
  // it, at least SMA_HEADER_SIZE).
  VRSharedArea(uint8_t* base, uint32_t size) : base_(base), size_(size) {}

  uint32_t EntryCount() const { return Read32(SMA_OFFSET_ENTRY_COUNT); }
  uint32_t AreaSizeField() const { return Read32(SMA_OFFSET_AREA_SIZE); }

  // Zeroes everything and writes `areaSize`: a new, empty area.
  void Format(uint32_t areaSize);

  // The readable entries from the start, at most EntryCount() of them: how
  // many, and where the last one ends. An entry is readable when it lies
  // wholly inside the area, holds at least one byte and its key name ends
  // within its 40 units; the walk stops at the first that is not.
  struct Extent {
    uint32_t entries = 0;
    uint32_t end = SMA_HEADER_SIZE;
  };
  Extent Walk() const;

  // Makes the area consistent again after a writer ended half way or wrote
  // garbage: entryCount becomes the number of readable entries and the bytes
  // after the last one become zero. True when it had to change anything.
  bool Repair();

  // The first entry whose key name equals `key` unit for unit.
  bool Find(const std::u16string& key, SmaEntry& entry) const;

  // Appends an entry. SMA_OK or SMA_ERROR_EMPTY_VALUE,
  // SMA_ERROR_KEY_TOO_LONG, SMA_ERROR_KEY_EXISTS, SMA_ERROR_AREA_FULL; the
  // area is unchanged on failure (but for the zeroing of an area without
  // entries).
  uint32_t Add(const std::u16string& key, const void* data, uint32_t length);
  // Overwrites a found entry's data: zeroes its dataLength bytes and copies
  // `length` (<= dataLength) bytes to their start.
  void Overwrite(const SmaEntry& entry, const void* data, uint32_t length);
  // Removes the first entry of `key`, moving the entries behind it down and
  // zeroing the bytes freed at the end. SMA_OK or SMA_ERROR_NOT_FOUND.
  uint32_t Remove(const std::u16string& key);

  const uint8_t* Data(const SmaEntry& entry) const { return base_ + entry.dataOffset(); }

 private:
  uint32_t Read32(uint32_t offset) const;
  void Write32(uint32_t offset, uint32_t value);
  bool KeyEquals(uint32_t offset, const std::u16string& key) const;
  bool EntryAt(uint32_t offset, SmaEntry& entry) const;

  uint8_t* base_;
  uint32_t size_;
};
