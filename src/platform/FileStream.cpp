// What the file streams of every OS share: a stream is the C library's FILE
// once open, whatever the OS's FileStream.cpp opened it with.
#include "platform/FileStream.h"

#include <cstdio>

namespace platform {

FileStream::~FileStream() { Drop(); }

void FileStream::Drop() {
  if (file_ == nullptr) return;
  std::fclose(static_cast<std::FILE*>(file_));
  file_ = nullptr;
}

}  // namespace platform
