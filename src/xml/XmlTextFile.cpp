/*
 * Reads XML files into wide text, settling the encoding on the way, and opens files for writing
 * with the byte order mark that the flags select. OpenFile finds a mark or a declared encoding and
 * leaves the stream just after the mark; ReadText then reads the number of bytes set beforehand,
 * cuts at a whole character, drops zero characters and converts. It can be called again for the
 * next piece, with position_ and encoding_ carried over. XmlDocument::ReadFromFile runs this
 * sequence for a whole file and then parses. Each step reports into resultText_, which OpenFile
 * and ReadText both clear at their start.
 */
#include "xml/XmlTextFile.h"

#include <cstring>

#include "platform/FileStream.h"
#include "platform/Error.h"
#include "platform/Text.h"
#include "xml/XmlDocument.h"
#include "xml/XmlEncodingDetect.h"
#include "xml/XmlTextConverter.h"
#include "xml/XmlResults.h"

namespace {

// One row serves both directions: in reading, a matching mark sets `flag`; in writing, a set
// `flag` chooses the mark.
struct ByteOrderMark {
  const char* bytes;
  uint32_t length;
  uint32_t flag;
  const wchar_t* encoding;
};

// Tried in this order.
constexpr ByteOrderMark MARKS[] = {
    {"\xEF\xBB\xBF", 3, XML_FLAG_UTF8_BOM, L"UTF-8"},
    {"\xFF\xFE", 2, XML_FLAG_UTF16LE, L"UTF-16LE"},
    {"\xFE\xFF", 2, XML_FLAG_UTF16BE, L"UTF-16BE"},
};

constexpr const wchar_t* CONVERTED_TO_ENCODING = L"UTF-16";

// Drops every zero character of `size` bytes, moving the rest down.
// Answers how many were dropped.
size_t RemoveZeroChars(std::string& bytes, size_t size) {
  const size_t units = bytes.size() / size;
  if (size == 1) {
    if (std::memchr(bytes.data(), 0, bytes.size()) == nullptr) return 0;
    size_t out = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
      if (bytes[i] != 0) bytes[out++] = bytes[i];
    size_t removed = bytes.size() - out;
    bytes.resize(out);
    return removed;
  }
  // A character goes only when all its bytes are zero. With size 2, the bytes 41 00 00 00 42 00
  // are three units; the middle one is dropped, four bytes remain and the answer is 1.
  size_t out = 0;
  for (size_t u = 0; u < units; ++u) {
    const char* p = bytes.data() + u * size;
    bool zero = true;
    for (size_t b = 0; b < size; ++b) zero = zero && p[b] == 0;
    if (zero) continue;
    if (out != u) std::memmove(bytes.data() + out * size, p, size);
    ++out;
  }
  bytes.resize(out * size);
  return units - out;
}

}  // namespace

XmlTextFile::XmlTextFile() = default;
XmlTextFile::~XmlTextFile() = default;

void XmlTextFile::RecordFileError(const platform::Error& error) {
  std::wstring msg = platform::Utf8ToWide(error.Text());
  // The line break is cut before the length limit is applied, so a short first line stays whole
  // however long the message is.
  size_t cut = msg.find_first_of(L"\r\n");
  if (cut != std::wstring::npos) msg.resize(cut);
  if (msg.size() > XML_RESULT_MSG_MAX) msg.resize(XML_RESULT_MSG_MAX);
  RecordXmlResult(resultText_, XML_RESULT_FILE_ERROR, XML_ATTR_MSG, msg, XML_ATTR_N, error.code());
}

bool XmlTextFile::OpenFile(const std::wstring& path) {
  resultText_.clear();
  stream_ = std::make_unique<platform::FileStream>();
  // Append wins over write when both bits are set; with neither, the file is opened for reading.
  const char* mode = (flags_ & XML_FLAG_MODE_APPEND) ? "ab" : (flags_ & XML_FLAG_MODE_WRITE) ? "wb" : "rb";
  platform::Error error;
  if (!stream_->Open(platform::WideToUtf8(path), mode, &error)) {
    RecordFileError(error);
    stream_.reset();
    return false;
  }
  position_ = 0;
  if (std::strcmp(mode, "rb") != 0) {
    // Writing: the mark that the encoding bits select, except when adding
    // to a file that already has content.
    int64_t size = stream_->Size(&error);
    const bool appendingToContent = (flags_ & XML_FLAG_MODE_APPEND) && size > 0;
    if (size >= 0 && (flags_ & XML_FLAG_MODE_APPEND)) stream_->Seek(size, &error);
    charSize_ = (flags_ & (XML_FLAG_UTF16LE | XML_FLAG_UTF16BE)) ? 2 : 1;
    for (const ByteOrderMark& m : MARKS) {
      if (!(flags_ & m.flag)) continue;
      encoding_ = m.encoding;
      if (!appendingToContent && !stream_->Write(m.bytes, m.length, &error)) {
        RecordFileError(error);
        return false;
      }
      break;
    }
    return true;
  }

  int64_t size = stream_->Size(&error);
  // The limit is tested on the 64-bit size, before it is narrowed to uint32_t below.
  if (size < 0 || size > FILE_SIZE_MAX) {
    RecordFileError(size < 0 ? error : platform::ErrorOf(platform::ErrorKind::TooLarge));
    return false;
  }
  fileSize_ = static_cast<uint32_t>(size);
  char head[HEAD_BYTES];
  const size_t want = fileSize_ < HEAD_BYTES ? fileSize_ : HEAD_BYTES;
  int64_t got = want > 0 ? stream_->Read(head, want, &error) : 0;
  if (got < 0) {
    RecordFileError(error);
    return false;
  }
  const size_t headLength = static_cast<size_t>(got);
  // The big-endian bit goes as well: a mark left from an earlier file
  // would byte-swap a little-endian one.
  flags_ &= ~XML_FLAG_ENCODING_MASK;
  charSize_ = 1;
  encoding_.clear();
  const ByteOrderMark* found = nullptr;
  for (const ByteOrderMark& m : MARKS) {
    if (headLength >= m.length && std::memcmp(head, m.bytes, m.length) == 0) {
      found = &m;
      break;
    }
  }
  if (found != nullptr) {
    flags_ |= found->flag;
    encoding_ = found->encoding;
    if (found->length == 2) charSize_ = 2;
    position_ = found->length;
  } else {
    // The head is decoded as UTF-8 merely to search it for a declaration; ReadText reads the same
    // bytes again. A file that declares nothing but starts with '<' is taken as UTF-8, the XML
    // default. Otherwise encoding_ stays empty and ReadText tests the bytes themselves.
    encoding_ = FindDeclaredEncoding(platform::Utf8ToWide(std::string_view(head, headLength)));
    if (encoding_.empty() && headLength > 0 && head[0] == '<') encoding_ = L"UTF-8";
  }
  // Reading the head moved the stream. Without this step the first piece would begin after the
  // head instead of right after the mark.
  if (!stream_->Seek(position_, &error)) {
    RecordFileError(error);
    return false;
  }
  if (found != nullptr) RecordXmlResult(resultText_, XML_RESULT_BOM);
  return true;
}

// Appends to `text`, so a caller that wants only this piece must clear it first. It needs a file
// opened for reading and the byte count set, except that a count of 0 succeeds even with no
// stream.
bool XmlTextFile::ReadText(std::wstring& text) {
  resultText_.clear();
  charCount_ = 0;
  if (bytesToRead_ == 0) {
    RecordXmlResult(resultText_, XML_RESULT_READ, XML_ATTR_ENCODING, encoding_, XML_ATTR_LENGTH, 0);
    return true;
  }
  if (!stream_) {
    RecordFileError(platform::ErrorOf(platform::ErrorKind::NotOpen));
    return false;
  }
  std::string bytes;
  bytes.resize(bytesToRead_);
  platform::Error error;
  int64_t got = stream_->Read(bytes.data(), bytes.size(), &error);
  if (got < 0) {
    RecordFileError(error);
    return false;
  }
  // A file that shrank since its size was taken gives what is there.
  bytes.resize(static_cast<size_t>(got));
  const uint32_t start = position_;
  bool truncation = false;
  if (start + bytes.size() < fileSize_ && !bytes.empty()) {
    // A piece of the file: it ends after its last whole character, and the
    // next piece starts with the character cut here.
    const size_t whole = WholeCharactersEnd(bytes);
    // Not even one whole character fits in the piece. The bytes are kept and converted as they
    // are, position_ still moves on, and a truncation_error is recorded.
    if (whole == 0) {
      truncation = true;
    } else if (whole < bytes.size()) {
      // A UTF-8 piece 61 E2 82 has one whole byte, so it shrinks to 61 and the stream goes back to
      // start + 1, where the next piece finds E2 again.
      bytes.resize(whole);
      if (!stream_->Seek(static_cast<int64_t>(start) + static_cast<int64_t>(whole), &error)) {
        RecordFileError(error);
        return false;
      }
    }
  }
  position_ = start + static_cast<uint32_t>(bytes.size());
  const size_t size = static_cast<size_t>(charSize_);
  bytes.resize(bytes.size() / size * size);
  auto recordRead = [&](int64_t count) {
    RecordXmlResult(resultText_, XML_RESULT_READ, XML_ATTR_ENCODING, encoding_, XML_ATTR_LENGTH, count);
    if (truncation)
      RecordXmlResult(resultText_, XML_RESULT_TRUNCATION_ERROR, XML_ATTR_ENCODING,
                      encoding_.empty() ? std::wstring_view(L"ANSI") : std::wstring_view(encoding_));
  };
  const int32_t readCount = static_cast<int32_t>(bytes.size() / size);
  const size_t removed = RemoveZeroChars(bytes, size);
  // Of 10 single bytes with 2 zeros, the read result says 10, nulls_removed says 2 and charCount_
  // becomes 8.
  charCount_ = readCount - static_cast<int32_t>(removed);

  if (charSize_ == 2) {
    const bool bigEndian = (flags_ & XML_FLAG_UTF16BE) != 0;
    recordRead(readCount);
    if (removed > 0)
      RecordXmlResult(resultText_, XML_RESULT_NULLS_REMOVED, nullptr, {}, XML_ATTR_COUNT, static_cast<int64_t>(removed));
    if (bigEndian) RecordXmlResult(resultText_, XML_RESULT_ENDIAN_SWAP);
    TextConverter units(bigEndian ? XML_CP_UTF16BE : XML_CP_UTF16LE, XML_CP_UTF16LE);
    units.SetInput(bytes.data(), bytes.size());
    units.Convert(&text);
    return true;
  }

  // Detection must precede recordRead, which names the encoding. `detected` means that the test
  // was made, not that it succeeded; when it fails, encoding_ stays empty and the next piece is
  // tested afresh.
  bool detected = false;
  if (encoding_.empty()) {
    detected = true;
    if (IsUtf8Text(bytes.data(), bytes.size())) encoding_ = L"UTF-8";
  }
  recordRead(readCount);
  if (removed > 0)
    RecordXmlResult(resultText_, XML_RESULT_NULLS_REMOVED, nullptr, {}, XML_ATTR_COUNT, static_cast<int64_t>(removed));
  if (detected) RecordXmlResult(resultText_, XML_RESULT_UTF8_DETECTION);
  TextConverter converter(encoding_, L"UTF-16");
  converter.SetInput(bytes.data(), bytes.size());
  converter.Convert(&text);
  RecordXmlResult(resultText_, XML_RESULT_CONVERTED_TO, XML_ATTR_ENCODING, CONVERTED_TO_ENCODING, XML_ATTR_LENGTH,
                  converter.Utf16Units());
  return true;
}

// Answers how many leading bytes form whole characters, or 0 when there are none. In little-endian
// UTF-16 the bytes 61 00 3D D8 end with a leading surrogate (high byte D8), so the answer is 2.
size_t XmlTextFile::WholeCharactersEnd(const std::string& bytes) const {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  if (charSize_ == 2) {
    n &= ~static_cast<size_t>(1);
    if (n < 2) return 0;
    const bool bigEndian = (flags_ & XML_FLAG_UTF16BE) != 0;
    const unsigned high = bigEndian ? p[n - 2] : p[n - 1];
    // A leading surrogate needs the unit that follows it.
    return (high >= 0xD8 && high <= 0xDB) ? n - 2 : n;
  }
  const int32_t cp = CodePageOfEncoding(encoding_);
  if (cp != XML_CP_UTF8 && CodePageHasConverter(cp)) return n;  // single bytes, or a converter that resynchronises
  // UTF-8 (and the default code page, UTF-8 here): back over continuation
  // bytes to the last lead byte and see whether its sequence is complete.
  size_t j = n;
  size_t back = 0;
  while (j > 0 && back < 4 && (p[j - 1] & 0xC0) == 0x80) {
    --j;
    ++back;
  }
  if (j == 0) return back > 0 ? 0 : n;
  const unsigned lead = p[j - 1];
  size_t need = 1;
  if (lead >= 0xF0) need = 4;
  else if (lead >= 0xE0) need = 3;
  else if (lead >= 0xC0) need = 2;
  // back + 1 is the number of bytes present of the last sequence. For 61 E2 82 the lead E2 needs 3
  // and has 2, so the cut falls at 1, just before the lead.
  return (need > 1 && back + 1 < need) ? j - 1 : n;
}

// Closing with no stream counts as success. The stream is released even when closing fails, and
// the error is added to the results already there.
bool XmlTextFile::Close() {
  if (!stream_) return true;
  platform::Error error;
  bool ok = stream_->Close(&error);
  stream_.reset();
  if (!ok) RecordFileError(error);
  return ok;
}

bool XmlDocument::ReadFromFile(const std::wstring& path) {
  XmlTextFile file;
  file.SetFlags((flags_ & ~XML_FLAG_MODE_MASK) | XML_FLAG_MODE_READ);
  const bool opened = file.OpenFile(path);
  // Taken over now because ReadText clears the file's result text; its own results are appended
  // further down, after Close, so that a closing error is included.
  resultText_ = file.ResultText();
  text_.clear();
  if (!opened) {
    // The old index must not outlive the text it pointed into.
    ResetIndexForEmptyText();
    return false;
  }
  file.SetBytesToRead(file.FileSize() - file.MarkLength());
  const bool read = file.ReadText(text_);
  file.Close();
  resultText_ += file.ResultText();
  // The document takes over the encoding bits found in the file, but not the mode bits.
  flags_ = file.Flags() & ~XML_FLAG_MODE_MASK;
  if (!read) {
    text_.clear();
    ResetIndexForEmptyText();
    return false;
  }
  return Parse();
}
