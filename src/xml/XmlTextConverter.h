// Conversion of XML text between encodings named as in the encoding table
// (xml/XmlEncodingNames.h): the Unicode forms by decoders of its own, every
// other code page through platform/CodePageConverter.h. The document text
// is the platform's wide text: UTF-16 where wchar_t has 16 bits, one
// wchar_t per code point here.
//
// Threads: a TextConverter belongs to one thread; CodePageHasConverter may
// be called from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "xml/XmlEncodingNames.h"

// True when `codePage` is converted by its own rules (the code points of
// 65005, or a converter the system has for it), false when it falls back
// to the default code page.
bool CodePageHasConverter(int32_t codePage);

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
