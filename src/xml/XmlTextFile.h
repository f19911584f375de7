// XmlTextFile: one XML text file being read (or written) through the C
// library's stream, with its byte-order mark, its encoding and the results
// of what was done, in the result form of XmlResults.h. Lives inside one
// call (XmlDocument::ReadFromFile); one thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class Error;
class FileStream;
}

class XmlTextFile {
 public:
  XmlTextFile();
  ~XmlTextFile();  // closes the file if it is still open
  XmlTextFile(const XmlTextFile&) = delete;
  XmlTextFile& operator=(const XmlTextFile&) = delete;

  // Opens `path` in the mode that the flags give (XML_FLAG_MODE_APPEND,
  // XML_FLAG_MODE_WRITE, else read). Reading: finds the size, looks at the
  // first 1024 bytes for a byte-order mark or a declared encoding and sets
  // the encoding bits, name and character size. Writing: writes the mark
  // that the encoding bits select (not when appending to a non-empty file).
  // False with "file_error" in the results when the file cannot be opened
  // or read.
  bool OpenFile(const std::wstring& path);
  // Reads BytesToRead() bytes, decodes them and appends them to `text`.
  // False with "file_error" when the read fails. A read of less than the
  // rest of the file is a piece: it ends after its last whole character
  // (UTF-8, UTF-16) and the next read starts with the character it cut;
  // a piece holding no whole character records "truncation_error" and is
  // converted as it stands.
  bool ReadText(std::wstring& text);
  // Closes the stream; false with "file_error" when closing fails. True
  // when nothing is open.
  bool Close();

  uint32_t Flags() const { return flags_; }
  void SetFlags(uint32_t flags) { flags_ = flags; }
  uint32_t BytesToRead() const { return bytesToRead_; }
  void SetBytesToRead(uint32_t bytes) { bytesToRead_ = bytes; }
  uint32_t FileSize() const { return fileSize_; }
  uint32_t Position() const { return position_; }
  int32_t CharSize() const { return charSize_; }
  int32_t CharCount() const { return charCount_; }
  const std::wstring& ResultText() const { return resultText_; }
  const std::wstring& Encoding() const { return encoding_; }

  // Size of the byte-order marks, 0 when none was found.
  uint32_t MarkLength() const { return position_; }

  // Largest file read: offsets and counts are 32-bit.
  static constexpr uint32_t FILE_SIZE_MAX = 0x7FFFFFFF;
  // Bytes looked at for a byte-order mark and a declaration.
  static constexpr uint32_t HEAD_BYTES = 1024;

 private:
  void RecordFileError(const platform::Error& error);
  // Where the last whole character of a piece ends; 0 when none does.
  size_t WholeCharactersEnd(const std::string& bytes) const;

  std::unique_ptr<platform::FileStream> stream_;
  uint32_t flags_ = 0;
  uint32_t bytesToRead_ = 0;
  uint32_t fileSize_ = 0;
  uint32_t position_ = 0;
  int32_t charSize_ = 1;
  int32_t charCount_ = 0;
  std::wstring resultText_;
  std::wstring encoding_;
};
