// Arbitrary bytes through the configuration data file and the settings
// store. The first byte picks the road:
//   bit 0 clear: the rest is a whole data file, read from disk as the
//                service reads it (digest, block header, scrambling);
//   bit 0 set:   the rest is the plain text, packed into a valid file first
//                so that the XML stage and the map building are reached
//                (bit 1 picks version 0, bits 8.. of the second byte the
//                scramble).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "config/ConfigDataFile.h"
#include "config/VRIoXmlFile.h"
#include "platform/Debug.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace {

const std::string& FilePath() {
  static const std::string path = [] {
    std::random_device random;
    auto dir = std::filesystem::temp_directory_path() / ("vrconfig-fuzz-" + std::to_string(random()));
    std::filesystem::create_directories(dir);
    return (dir / "VRDovra.data").string();
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The low-version trace would flood standard error.
  platform::SetDebugSinkForTest([](const std::wstring&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string file;
  if ((mode & 1) == 0) {
    file = std::move(rest);
    std::string text;
    ConfigBlockHeader header;
    (void)DecodeConfigData(file, text, header);
  } else {
    const uint16_t scramble = static_cast<uint16_t>(mode << 8 | mode);
    file = EncodeConfigData(rest, (mode & 2) != 0 ? 0 : 1, scramble);
    std::string text;
    ConfigBlockHeader header;
    if (DecodeConfigData(file, text, header) != CONFIG_DATA_OK || text != rest) __builtin_trap();
  }

  // Removed first: rewriting a truncated file makes ext4 flush it on close,
  // which would cost milliseconds a run.
  platform::RemoveFile(FilePath());
  if (!platform::WriteWholeFile(FilePath(), file)) return 0;
  VRIoXmlFile& store = VRIoXmlFile::GetInstance();
  const bool loaded = store.LoadFile(platform::Utf8ToWide(FilePath()));
  if (!loaded && !store.Sections().empty()) __builtin_trap();  // a failed load leaves the store empty
  for (const auto& [section, keys] : store.Sections()) {
    for (const auto& [key, value] : keys) {
      if (store.GetValue(section + L"/" + key) != value && section.find(L'/') == std::wstring::npos &&
          key.find(L'/') == std::wstring::npos && !section.empty() && !key.empty()) {
        __builtin_trap();
      }
    }
  }
  (void)store.GetValue(L"ServerLocal/Port");
  return 0;
}
