// A file opened as a C library stream (close-on-exec), for the XML file
// layer: binary reads, writes, seeks, and errno turned into results. UTF-8
// paths. One thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class FileStream {
 public:
  FileStream() = default;
  ~FileStream();  // closes, ignoring errors
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // mode: "rb", "wb" or "ab". False with errno in *error.
  bool Open(const std::string& path, const char* mode, int* error);
  bool IsOpen() const { return file_ != nullptr; }
  // Size in bytes (seeks to the end and back to the start). -1 with errno.
  int64_t Size(int* error);
  bool Seek(int64_t offset, int* error);
  // Reads up to `length` bytes; answers the count (short only at the end
  // of the file), -1 with errno.
  int64_t Read(void* buffer, size_t length, int* error);
  bool Write(const void* data, size_t length, int* error);
  // False with errno when the stream could not be flushed or closed.
  bool Close(int* error);

 private:
  void* file_ = nullptr;  // FILE*
};

}  // namespace platform
