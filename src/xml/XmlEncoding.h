// Text encodings of XML files: the table of encoding names and code pages,
// UTF-8 detection, the encoding a text declares, and conversions between
// encodings (over iconv on Linux). The document text is the platform's wide
// text: UTF-16 where wchar_t has 16 bits, one wchar_t per code point here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Code pages that the conversions treat specially.
inline constexpr int32_t XML_CP_DEFAULT = 0;       // the system's default code page (UTF-8 here)
inline constexpr int32_t XML_CP_UTF16LE = 1200;
inline constexpr int32_t XML_CP_UTF16BE = 1201;
inline constexpr int32_t XML_CP_UTF32LE = 12000;
inline constexpr int32_t XML_CP_UTF32BE = 12001;
inline constexpr int32_t XML_CP_CODE_POINTS = 65005;  // text held as 32-bit code points
inline constexpr int32_t XML_CP_UTF7 = 65000;
inline constexpr int32_t XML_CP_UTF8 = 65001;

// Code page of an encoding name: 0 for an empty name, 65005 for a name
// whose first six characters are "UTF-32" exactly, -1 for a name of 100
// characters or more or one the table does not hold. Other names are
// compared without regard to ASCII case.
int32_t CodePageOfEncoding(std::wstring_view name);

// The iconv name that converts `codePage` on this system; code page 0 (and
// -1) and any code page the C library cannot convert give the default code
// page's name ("UTF-8"). Never null.
const char* IconvNameOfCodePage(int32_t codePage);
// True when the C library has a converter of its own for `codePage`, false
// when IconvNameOfCodePage falls back to the default code page.
bool CodePageHasConverter(int32_t codePage);

// Every code page of the table, ascending, and every (name, code page)
// entry: for tests and tools.
size_t EncodingTableSize();  // 365 names
bool EncodingTableEntry(size_t i, std::wstring* name, int32_t* codePage);
size_t CodePageCount();  // 111 code pages
int32_t CodePageAt(size_t i);

// Whether `bytes` pass as UTF-8: walks to the end or the first zero byte.
// A lead byte announces 1, 2 or 3 following bytes by its bits 0x20, 0x10,
// 0x08; every announced byte must have its top bit set. When the answer is
// false, *failedAtEnd (if given) tells whether the bytes ended inside a
// sequence (a piece cut in the middle of a character).
bool IsUtf8Text(const char* bytes, size_t length, bool* failedAtEnd = nullptr);

// The encoding that `text` declares, or an empty string: the encoding
// attribute of an XML declaration at the very start, else the charset of
// the first meta tag of an HTML head ("Content-Type"). Names and keywords
// are compared without regard to ASCII case.
std::wstring FindDeclaredEncoding(std::wstring_view text);

// One conversion between two encodings named as in the table ("UTF-16" is
// code page 1200, and so on). The wide side of a conversion is the
// platform's wide text: a source or target of code page 1200 or 65005
// given as wide characters. An invalid input sequence becomes U+FFFD (into
// code page 65005 from UTF-8: '?') and conversion goes on; a character the
// target cannot hold becomes '?' and sets DefaultCharUsed().
// One thread; the input is borrowed until Convert returns.
class TextConverter {
 public:
  TextConverter(std::wstring_view fromEncoding, std::wstring_view toEncoding);
  TextConverter(int32_t fromCodePage, int32_t toCodePage);

  // Bytes in the source encoding (a UTF-16 or UTF-32 source is taken in
  // whole code units; a trailing partial unit is dropped).
  void SetInput(const char* bytes, size_t length);
  // Wide text (a source of code page 1200 or 65005).
  void SetInput(const wchar_t* text, size_t length);

  // Converts the input and appends it to `output`; with no output only
  // counts. Answers the number of output units (wide characters, or bytes
  // of the target), or -1 when this pair cannot be converted (a wide
  // output needs target 1200 or 65005; wide input needs source 1200 or
  // 65005).
  int64_t Convert(std::wstring* output);
  int64_t Convert(std::string* output);

  bool DefaultCharUsed() const { return defaultCharUsed_; }
  // Length in UTF-16 code units of the wide text of the last
  // Convert(std::wstring*), which may count fewer characters.
  int64_t Utf16Units() const { return utf16Units_; }
  int32_t FromCodePage() const { return from_; }
  int32_t ToCodePage() const { return to_; }

 private:
  int32_t from_;
  int32_t to_;
  const char* bytes_ = nullptr;
  const wchar_t* wide_ = nullptr;
  size_t length_ = 0;
  bool defaultCharUsed_ = false;
  int64_t utf16Units_ = 0;
};
