// The shared area as another process may leave it: any 6144 bytes, then a
// series of operations on them. Walks must stay inside the area, Repair must
// leave it consistent, and every operation must keep it so.
// Input: up to 6144 bytes of area (zero-padded), then operations of the form
// [op][key length][key bytes][value length][value bytes].
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "shm/VRSharedArea.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void CheckConsistent(VRSharedArea& area, const uint8_t* bytes) {
  VRSharedArea::Extent extent = area.Walk();
  Check(extent.entries == area.EntryCount());
  Check(extent.end <= SMA_AREA_SIZE);
  for (uint32_t i = extent.end; i < SMA_AREA_SIZE; ++i) Check(bytes[i] == 0);
}

std::u16string Key(const uint8_t*& p, const uint8_t* end) {
  std::u16string key;
  if (p >= end) return key;
  size_t n = *p++ % 48;
  while (n-- > 0 && p + 1 < end) {
    key.push_back(static_cast<char16_t>(p[0] | (p[1] << 8)));
    p += 2;
  }
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(SMA_AREA_SIZE, 0);
  std::memcpy(bytes.data(), data, size < SMA_AREA_SIZE ? size : SMA_AREA_SIZE);
  VRSharedArea area(bytes.data(), SMA_AREA_SIZE);

  // Reading a foreign area must stay inside it.
  SmaEntry entry;
  area.Walk();
  if (area.Find(u"DEF_SMAUserNames", entry)) Check(entry.end() <= SMA_AREA_SIZE);
  area.Repair();
  CheckConsistent(area, bytes.data());

  const uint8_t* p = data + (size < SMA_AREA_SIZE ? size : SMA_AREA_SIZE);
  const uint8_t* end = data + size;
  while (p < end) {
    uint8_t op = *p++ % 3;
    std::u16string key = Key(p, end);
    uint32_t length = p < end ? static_cast<uint32_t>(*p++) * 32 : 0;
    std::string value(length, '\0');
    for (uint32_t i = 0; i < length; ++i) value[i] = static_cast<char>(p < end ? *p : i);
    if (op == 0) {
      uint32_t code = area.Add(key, value.data(), length);
      if (code == SMA_OK) {
        Check(area.Find(key, entry) && entry.dataLength == length);
        Check(std::memcmp(area.Data(entry), value.data(), length) == 0);
      }
    } else if (op == 1) {
      bool had = area.Find(key, entry);
      Check((area.Remove(key) == SMA_OK) == had);
    } else if (area.Find(key, entry) && length <= entry.dataLength) {
      area.Overwrite(entry, value.data(), length);
    }
    CheckConsistent(area, bytes.data());
  }
  return 0;
}
