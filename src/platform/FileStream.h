// A file opened as a buffered stream, for the XML file layer: binary reads,
// writes and seeks, each failure described in an optional Error. UTF-8
// paths; child processes do not inherit the file. One thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Error.h"

namespace platform {

class FileStream {
 public:
  FileStream() = default;
  ~FileStream();  // closes, ignoring errors
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // mode: "rb", "wb" or "ab". False with the reason in *error.
  bool Open(const std::string& path, const char* mode, Error* error);
  bool IsOpen() const { return file_ != nullptr; }
  // Size in bytes (seeks to the end and back to the start). -1 with the reason in *error.
  int64_t Size(Error* error);
  bool Seek(int64_t offset, Error* error);
  // Reads up to `length` bytes; answers the count (short only at the end
  // of the file), -1 with the reason in *error.
  int64_t Read(void* buffer, size_t length, Error* error);
  bool Write(const void* data, size_t length, Error* error);
  // False with the reason in *error when the stream could not be flushed
  // or closed.
  bool Close(Error* error);

 private:
  // Closes an open stream, ignoring errors (the destructor, a new Open).
  void Drop();

  void* file_ = nullptr;  // the C library's FILE
};

}  // namespace platform
