// One entry of a folder's listing (platform/FileSystem.h), apart from the
// calls that make it so that code above the platform layer can take a
// listing without the OS's handle types.
#pragma once
#include <string>

namespace platform {

struct DirEntry {
  std::string name;  // UTF-8
  bool isDirectory = false;
  // A folder with no further attribute: on Linux, a folder that is not
  // hidden (leading dot) and is writable by its owner.
  bool plainDirectory = false;
};

}  // namespace platform
