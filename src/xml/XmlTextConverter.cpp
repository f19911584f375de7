/*
 * Turns bytes of one encoding into wide text, or wide text into bytes. SetInput stores a borrowed
 * pointer and the type of the output chooses the Convert: the wide one decodes, the byte one
 * encodes and, when its input is bytes, first decodes them through a second TextConverter. Output
 * is appended to what the string already holds, and counts cover just the appended part. A code
 * page without a converter is treated as UTF-8 in both directions.
 */
#include "xml/XmlTextConverter.h"

#include "platform/CodePageConverter.h"
#include "platform/Text.h"
#include "platform/Utf8.h"

namespace {

constexpr wchar_t REPLACEMENT = 0xFFFD;

using platform::IsUnicodeScalar;

// Appends to a wide string, or only counts: the wide units written (a
// character above U+FFFF is two of them where wchar_t has 16 bits) and the
// UTF-16 units they make.
struct WideSink {
  // Null means count only; the counters advance either way, so counting and writing give the same
  // numbers.
  std::wstring* out;
  int64_t count = 0;
  int64_t utf16 = 0;
  void Put(char32_t cp) {
    wchar_t units[2];
    const size_t n = platform::EncodeWide(cp, units);
    count += static_cast<int64_t>(n);
    // U+1F600 adds 2 here on every platform, but adds 1 to `count` where wchar_t has 32 bits.
    utf16 += cp > 0xFFFF ? 2 : 1;
    if (out != nullptr) out->append(units, n);
  }
};

// UTF-8 by the platform's one decoder: a maximal invalid subpart becomes
// one `bad` character. Every byte gives at most one character, so the
// output is sized once and cut to what was written.
void DecodeUtf8(const char* bytes, size_t n, wchar_t bad, WideSink& sink) {
  const size_t base = sink.out != nullptr ? sink.out->size() : 0;
  if (sink.out != nullptr) sink.out->resize(base + n);
  size_t supplementary = 0;
  const size_t w =
      platform::DecodeUtf8ToWide(bytes, n, sink.out != nullptr ? sink.out->data() + base : nullptr, bad, &supplementary);
  if (sink.out != nullptr) sink.out->resize(base + w);
  sink.count += static_cast<int64_t>(w);
  // Where wchar_t has 16 bits the units written are UTF-16 units already.
  sink.utf16 += static_cast<int64_t>(sizeof(wchar_t) == 2 ? w : w + supplementary);
}

// Builds the value byte by byte, so neither the machine's byte order nor the alignment of `p`
// matters: bytes 12 34 give 0x1234 when bigEndian and 0x3412 otherwise. PutUnit is the reverse.
uint32_t ReadUnit(const unsigned char* p, size_t size, bool bigEndian) {
  uint32_t v = 0;
  for (size_t b = 0; b < size; ++b) {
    size_t shift = bigEndian ? (size - 1 - b) * 8 : b * 8;
    v |= static_cast<uint32_t>(p[b]) << shift;
  }
  return v;
}

// UTF-16 in whole units: pairs combine, a lone surrogate becomes `bad`.
void DecodeUtf16(const char* bytes, size_t n, bool bigEndian, char32_t bad, WideSink& sink) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  const size_t units = n / 2;
  if (sink.out != nullptr) sink.out->reserve(sink.out->size() + units);
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = ReadUnit(p + 2 * i, 2, bigEndian);
    // The units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra ++i
    // consumes the second one. If the unit after a leading surrogate is not a trailing one, only
    // the first becomes `bad`; the second is decoded on its own in the next round.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      uint32_t low = ReadUnit(p + 2 * (i + 1), 2, bigEndian);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        sink.Put(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    sink.Put((u >= 0xD800 && u <= 0xDFFF) ? bad : u);
  }
}

void DecodeUtf32(const char* bytes, size_t n, bool bigEndian, char32_t bad, WideSink& sink) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  const size_t units = n / 4;
  if (sink.out != nullptr) sink.out->reserve(sink.out->size() + units);
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = ReadUnit(p + 4 * i, 4, bigEndian);
    sink.Put(IsUnicodeScalar(u) ? u : bad);
  }
}

void PutUnit(std::string& out, uint32_t v, size_t size, bool bigEndian) {
  for (size_t b = 0; b < size; ++b) {
    size_t shift = bigEndian ? (size - 1 - b) * 8 : b * 8;
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
}

// Code pages whose converters cannot say whether a default character was
// used; for them the question is not asked.
bool CanReportDefaultChar(int32_t cp) {
  switch (cp) {
    case 50220: case 50221: case 50222: case 50225: case 50227: case 50229: case 52936: case 54936:
    case 65000: case 65001:
      return false;
    default:
      return !(cp >= 57002 && cp <= 57011);
  }
}

// As the wide side of a conversion these two code pages stand for the platform's wchar_t text,
// whatever its width; on the byte side they are real byte layouts.
bool IsWideCodePage(int32_t cp) { return cp == XML_CP_UTF16LE || cp == XML_CP_CODE_POINTS; }

}  // namespace

bool CodePageHasConverter(int32_t codePage) {
  return codePage == XML_CP_CODE_POINTS || platform::CodePageSupported(codePage);
}

TextConverter::TextConverter(std::wstring_view fromEncoding, std::wstring_view toEncoding)
    : TextConverter(CodePageOfEncoding(fromEncoding), CodePageOfEncoding(toEncoding)) {}

TextConverter::TextConverter(int32_t fromCodePage, int32_t toCodePage)
    : from_(fromCodePage < 0 ? XML_CP_DEFAULT : fromCodePage), to_(toCodePage < 0 ? XML_CP_DEFAULT : toCodePage) {}

// Setting one kind of input clears the other, because both Convert methods choose their path by
// which pointer is set. A null pointer forces the length to 0, whatever was passed.
void TextConverter::SetInput(const char* bytes, size_t length) {
  bytes_ = bytes;
  wide_ = nullptr;
  length_ = bytes == nullptr ? 0 : length;
}

void TextConverter::SetInput(const wchar_t* text, size_t length) {
  wide_ = text;
  bytes_ = nullptr;
  length_ = text == nullptr ? 0 : length;
}

int64_t TextConverter::Convert(std::wstring* output) {
  defaultCharUsed_ = false;
  utf16Units_ = 0;
  if (!IsWideCodePage(to_)) return -1;
  WideSink sink{output};
  if (wide_ != nullptr || bytes_ == nullptr) {
    if (!IsWideCodePage(from_)) return -1;
    // Wide text is passed through unchanged, lone surrogates included. The return value counts
    // wchar_t units, while utf16Units_ can be larger where wchar_t has 32 bits.
    if (output != nullptr && wide_ != nullptr) output->append(wide_, length_);
    utf16Units_ = static_cast<int64_t>(platform::Utf16Length(std::wstring_view(wide_, length_)));
    return static_cast<int64_t>(length_);
  }
  // Into code points from UTF-8 the conversion of its own substitutes '?';
  // everything else goes the platform's way, which substitutes U+FFFD.
  const wchar_t bad = (to_ == XML_CP_CODE_POINTS && from_ == XML_CP_UTF8) ? L'?' : REPLACEMENT;
  const int32_t from = CodePageHasConverter(from_) ? from_ : XML_CP_UTF8;
  switch (from) {
    case XML_CP_UTF8:
      DecodeUtf8(bytes_, length_, bad, sink);
      utf16Units_ = sink.utf16;
      return sink.count;
    case XML_CP_UTF16LE:
    case XML_CP_UTF16BE:
      DecodeUtf16(bytes_, length_, from == XML_CP_UTF16BE, to_ == XML_CP_CODE_POINTS ? L'?' : REPLACEMENT, sink);
      utf16Units_ = sink.utf16;
      return sink.count;
    case XML_CP_UTF32LE:
    case XML_CP_UTF32BE:
    case XML_CP_CODE_POINTS:
      DecodeUtf32(bytes_, length_, from == XML_CP_UTF32BE, REPLACEMENT, sink);
      utf16Units_ = sink.utf16;
      return sink.count;
    default:
      break;
  }
  // Into a scratch string when only counting: the system's converter
  // always produces its text.
  std::wstring scratch;
  std::wstring& out = output != nullptr ? *output : scratch;
  const size_t before = out.size();
  platform::CodePageConverter converter(from);
  // A converter that fails is not reported to the caller: the bytes are decoded as UTF-8 instead.
  // In this method -1 comes only from the two code page checks at the top.
  if (!converter.ToWide(std::string_view(bytes_, length_), out, REPLACEMENT)) {
    DecodeUtf8(bytes_, length_, REPLACEMENT, sink);
    utf16Units_ = sink.utf16;
    return sink.count;
  }
  const size_t count = out.size() - before;
  // `out` may have held text before the call, so only the part from `before` on is measured.
  utf16Units_ = static_cast<int64_t>(platform::Utf16Length(std::wstring_view(out).substr(before)));
  return static_cast<int64_t>(count);
}

int64_t TextConverter::Convert(std::string* output) {
  defaultCharUsed_ = false;
  std::wstring decoded;
  std::wstring_view wide;
  if (wide_ != nullptr) {
    if (!IsWideCodePage(from_)) return -1;
    wide = std::wstring_view(wide_, length_);
  } else {
    // Asking for XML_CP_UTF16LE yields wide text, which the encoding step below takes just like
    // wide input. Invalid bytes have therefore already become U+FFFD before the target encoding is
    // considered.
    TextConverter in(from_, XML_CP_UTF16LE);
    in.SetInput(bytes_, length_);
    if (in.Convert(&decoded) < 0) return -1;
    wide = decoded;
  }
  std::string scratch;
  std::string& out = output != nullptr ? *output : scratch;
  const size_t before = out.size();
  const int32_t to = (CodePageHasConverter(to_) || IsWideCodePage(to_)) ? to_ : XML_CP_UTF8;
  switch (to) {
    case XML_CP_UTF8:
      out.append(platform::WideToUtf8(wide));
      break;
    case XML_CP_UTF16LE:
    case XML_CP_UTF16BE:
      for (size_t i = 0; i < wide.size();) {
        uint32_t cp = platform::NextCodePoint(wide, i);
        if (!IsUnicodeScalar(cp)) cp = REPLACEMENT;
        // The reverse of DecodeUtf16: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give
        // D83D and whose low ten bits 0x200 give DE00. In little-endian order the bytes are 3D D8
        // 00 DE.
        if (cp >= 0x10000) {
          cp -= 0x10000;
          PutUnit(out, 0xD800 + (cp >> 10), 2, to == XML_CP_UTF16BE);
          PutUnit(out, 0xDC00 + (cp & 0x3FF), 2, to == XML_CP_UTF16BE);
        } else {
          PutUnit(out, cp, 2, to == XML_CP_UTF16BE);
        }
      }
      break;
    case XML_CP_UTF32LE:
    case XML_CP_UTF32BE:
    case XML_CP_CODE_POINTS:
      for (size_t i = 0; i < wide.size();) {
        const uint32_t cp = platform::NextCodePoint(wide, i);
        PutUnit(out, IsUnicodeScalar(cp) ? cp : REPLACEMENT, 4, to == XML_CP_UTF32BE);
      }
      break;
    default: {
      platform::CodePageConverter converter(to);
      size_t substitutions = 0;
      // If the converter fails, the whole text is written as UTF-8 and defaultCharUsed_ stays
      // false.
      if (!converter.FromWide(wide, out, '?', &substitutions)) {
        out.append(platform::WideToUtf8(wide));
        break;
      }
      if (substitutions > 0 && CanReportDefaultChar(to)) defaultCharUsed_ = true;
    }
  }
  const int64_t count = static_cast<int64_t>(out.size() - before);
  if (output == nullptr) scratch.clear();
  return count;
}
