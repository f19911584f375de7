// Helpers of the store tests: a raw view of the area as another holder sees
// it, and its entries decoded independently of the store's own code.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/SharedMemory.h"
#include "shm/VRSharedMemArray.h"
#include "util/FormatText.h"

namespace shmtest {

// A report of the store on the debug channel, as the capture sees it.
inline std::wstring DebugReport(unsigned line, const wchar_t* text) {
  return FormatText(SMA_DEBUG_FORMAT, SMA_DEBUG_SOURCE, line, text) + L"\r\n";
}

struct RawEntry {
  std::u16string key;
  std::string value;
  bool operator==(const RawEntry& o) const { return key == o.key && value == o.value; }
};

// The area's bytes, mapped as one more holder.
class RawArea {
 public:
  bool Open() {
    return memory_.Open(SMA_BASE_NAME, platform::ObjectKind::SharedMemory, SMA_AREA_SIZE,
                        platform::ObjectAccess::Everyone);
  }
  uint8_t* bytes() { return static_cast<uint8_t*>(memory_.data()); }
  uint32_t U32(size_t offset) {
    const uint8_t* p = bytes() + offset;
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  }
  // The entries from offset 8 in order; *tailZero tells whether every byte
  // after the last one is zero.
  std::vector<RawEntry> Entries(bool* tailZero = nullptr) {
    std::vector<RawEntry> out;
    size_t offset = SMA_HEADER_SIZE;
    for (uint32_t i = 0, n = U32(0); i < n && offset + SMA_ENTRY_HEADER_SIZE <= SMA_AREA_SIZE; ++i) {
      RawEntry e;
      for (size_t u = 0; u < SMA_KEY_UNITS; ++u) {
        char16_t unit = static_cast<char16_t>(bytes()[offset + 2 * u] | (bytes()[offset + 2 * u + 1] << 8));
        if (unit == 0) break;
        e.key.push_back(unit);
      }
      uint32_t length = U32(offset + SMA_KEY_BYTES);
      if (offset + SMA_ENTRY_HEADER_SIZE + length > SMA_AREA_SIZE) break;
      e.value.assign(reinterpret_cast<const char*>(bytes() + offset + SMA_ENTRY_HEADER_SIZE), length);
      out.push_back(e);
      offset += SMA_ENTRY_HEADER_SIZE + length;
    }
    if (tailZero != nullptr) {
      *tailZero = true;
      for (size_t i = offset; i < SMA_AREA_SIZE; ++i) {
        if (bytes()[i] != 0) *tailZero = false;
      }
    }
    return out;
  }

 private:
  platform::SharedMemory memory_;
};

inline std::u16string U16(const std::wstring& key) { return ToKeyUnits(key.c_str()); }

// The value of a key as a string, or "<error N>".
inline std::string ValueOf(VRSharedMemArray::VRImpl& store, const wchar_t* key) {
  std::string buffer(8192, '\0');
  uint32_t length = static_cast<uint32_t>(buffer.size());
  if (!store.GetValue(key, buffer.data(), length)) return "<error " + std::to_string(store.lastError()) + ">";
  return buffer.substr(0, length);
}

inline std::wstring NamesOf(VRSharedMemArray::VRImpl& store) {
  std::wstring names;
  store.ReadUserNames(names);
  return names;
}

}  // namespace shmtest
