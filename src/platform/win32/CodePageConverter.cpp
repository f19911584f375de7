// The Windows realisation of platform/CodePageConverter.h: the system's own
// MultiByteToWideChar and WideCharToMultiByte, named by the code page
// number as they are. The Unicode forms other than UTF-8 and UTF-7 (1200,
// 1201, 12000, 12001) are no code pages of that API and are converted here.
#include "platform/CodePageConverter.h"

#include "platform/OsTypes.h"
#include "platform/Utf8.h"

namespace platform {
namespace {

// Code pages whose conversions take no flags at all (no error reporting,
// no best-fit switch): the stateful ISO 2022 ones, ISCII, UTF-7, Symbol.
bool TakesNoFlags(int32_t codePage) {
  return codePage == 42 || (codePage >= 50220 && codePage <= 50229) || (codePage >= 57002 && codePage <= 57011) ||
         codePage == 65000;
}

struct UnicodeForm {
  int32_t codePage;
  int unitBytes;  // 2 or 4
  bool bigEndian;
};
constexpr UnicodeForm UNICODE_FORMS[] = {{1200, 2, false}, {1201, 2, true}, {12000, 4, false}, {12001, 4, true}};

const UnicodeForm* FormOf(int32_t codePage) {
  for (const UnicodeForm& f : UNICODE_FORMS) {
    if (f.codePage == codePage) return &f;
  }
  return nullptr;
}

uint32_t ReadUnit(const UnicodeForm& form, const unsigned char* p) {
  uint32_t v = 0;
  for (int i = 0; i < form.unitBytes; ++i) {
    const int shift = 8 * (form.bigEndian ? form.unitBytes - 1 - i : i);
    v |= static_cast<uint32_t>(p[i]) << shift;
  }
  return v;
}

void WriteUnit(const UnicodeForm& form, uint32_t v, std::string& out) {
  for (int i = 0; i < form.unitBytes; ++i) {
    const int shift = 8 * (form.bigEndian ? form.unitBytes - 1 - i : i);
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
}

void AppendCodePoint(uint32_t cp, std::wstring& out) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<wchar_t>(cp));
  }
}

// The character of UTF-16 text at text[i]: a pair taken whole, or the lone
// unit (which IsUnicodeScalar then refuses). Answers the units it takes.
size_t NextCharacter(std::wstring_view text, size_t i, uint32_t& cp) {
  cp = static_cast<uint16_t>(text[i]);
  if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
    const uint32_t low = static_cast<uint16_t>(text[i + 1]);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      return 2;
    }
  }
  return 1;
}

void UnicodeToWide(const UnicodeForm& form, std::string_view bytes, std::wstring& out, wchar_t replacement) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t unit = static_cast<size_t>(form.unitBytes);
  size_t i = 0;
  while (i + unit <= bytes.size()) {
    uint32_t cp = ReadUnit(form, p + i);
    i += unit;
    if (unit == 2 && cp >= 0xD800 && cp <= 0xDBFF && i + 2 <= bytes.size()) {
      const uint32_t low = ReadUnit(form, p + i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (IsUnicodeScalar(cp)) {
      AppendCodePoint(cp, out);
    } else {
      out.append(unit, replacement);  // one per byte of the bad unit
    }
  }
  out.append(bytes.size() - i, replacement);  // a unit cut at the end
}

void WideToUnicode(const UnicodeForm& form, std::wstring_view text, std::string& out, char defaultChar,
                   size_t* defaulted) {
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    i += NextCharacter(text, i, cp);
    if (!IsUnicodeScalar(cp)) {
      WriteUnit(form, static_cast<unsigned char>(defaultChar), out);
      if (defaulted != nullptr) ++*defaulted;
    } else if (form.unitBytes == 2 && cp >= 0x10000) {
      WriteUnit(form, 0xD800 + ((cp - 0x10000) >> 10), out);
      WriteUnit(form, 0xDC00 + ((cp - 0x10000) & 0x3FF), out);
    } else {
      WriteUnit(form, cp, out);
    }
  }
}

// UTF-8 out is written here: the system's UTF-8 conversion takes no
// default character and cannot count what it replaced.
void WideToUtf8Counted(std::wstring_view text, std::string& out, char defaultChar, size_t* defaulted) {
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    i += NextCharacter(text, i, cp);
    if (!IsUnicodeScalar(cp)) {
      out.push_back(defaultChar);
      if (defaulted != nullptr) ++*defaulted;
    } else if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}

// MultiByteToWideChar over bytes[0, n), appended to out; false when the
// system refuses them (with error reporting on, an invalid sequence).
bool SystemToWide(int32_t codePage, DWORD flags, const char* bytes, size_t n, std::wstring& out) {
  const int in = static_cast<int>(n);
  const int units = MultiByteToWideChar(static_cast<UINT>(codePage), flags, bytes, in, nullptr, 0);
  if (units <= 0) return false;
  const size_t old = out.size();
  out.resize(old + static_cast<size_t>(units));
  if (MultiByteToWideChar(static_cast<UINT>(codePage), flags, bytes, in, out.data() + old, units) != units) {
    out.resize(old);
    return false;
  }
  return true;
}

// WideCharToMultiByte over text, appended to out; *usedDefault tells
// whether a character became the default one (where the code page says).
bool SystemFromWide(int32_t codePage, std::wstring_view text, std::string& out, const char* defaultChar,
                    BOOL* usedDefault) {
  const UINT cp = static_cast<UINT>(codePage);
  // Without WC_NO_BEST_FIT_CHARS a character the code page lacks becomes
  // a look-alike ('a' for U+00E0) instead of the default character.
  const DWORD flags = TakesNoFlags(codePage) || codePage == 54936 ? 0 : WC_NO_BEST_FIT_CHARS;
  const bool takesDefault = codePage != 65000;
  const char* dc = takesDefault ? defaultChar : nullptr;
  BOOL* used = takesDefault ? usedDefault : nullptr;
  const int in = static_cast<int>(text.size());
  const int bytes = WideCharToMultiByte(cp, flags, text.data(), in, nullptr, 0, dc, used);
  if (bytes <= 0) return false;
  const size_t old = out.size();
  out.resize(old + static_cast<size_t>(bytes));
  if (WideCharToMultiByte(cp, flags, text.data(), in, out.data() + old, bytes, dc, used) != bytes) {
    out.resize(old);
    return false;
  }
  return true;
}

}  // namespace

bool CodePageSupported(int32_t codePage) {
  if (FormOf(codePage) != nullptr) return true;
  // 0 to 3 are the API's aliases of the thread's or system's code pages,
  // not code pages of their own.
  if (codePage <= 3) return false;
  return IsValidCodePage(static_cast<UINT>(codePage)) != FALSE;
}

// The system keeps no state between calls: nothing to hold.
struct CodePageConverter::Impl {};

CodePageConverter::CodePageConverter(int32_t codePage) : codePage_(codePage), impl_(std::make_unique<Impl>()) {}

CodePageConverter::~CodePageConverter() = default;

bool CodePageConverter::ToWide(std::string_view bytes, std::wstring& out, wchar_t replacement) {
  if (!CodePageSupported(codePage_)) return false;
  if (const UnicodeForm* form = FormOf(codePage_)) {
    UnicodeToWide(*form, bytes, out, replacement);
    return true;
  }
  if (bytes.empty()) return true;
  const DWORD flags = TakesNoFlags(codePage_) ? 0 : MB_ERR_INVALID_CHARS;
  if (SystemToWide(codePage_, flags, bytes.data(), bytes.size(), out)) return true;
  // Some sequence is invalid; the system does not say where. Character by
  // character: the shortest run of bytes (at most four, the longest
  // character of any code page here) that converts is one character; where
  // none does, the first byte is skipped.
  size_t i = 0;
  while (i < bytes.size()) {
    size_t taken = 0;
    for (size_t k = 1; k <= 4 && i + k <= bytes.size(); ++k) {
      if (SystemToWide(codePage_, flags, bytes.data() + i, k, out)) {
        taken = k;
        break;
      }
    }
    if (taken == 0) {
      out.push_back(replacement);
      taken = 1;
    }
    i += taken;
  }
  return true;
}

bool CodePageConverter::FromWide(std::wstring_view text, std::string& out, char defaultChar, size_t* defaulted) {
  if (!CodePageSupported(codePage_)) return false;
  if (const UnicodeForm* form = FormOf(codePage_)) {
    WideToUnicode(*form, text, out, defaultChar, defaulted);
    return true;
  }
  if (codePage_ == 65001) {
    WideToUtf8Counted(text, out, defaultChar, defaulted);
    return true;
  }
  if (text.empty()) return true;
  const char dc[2] = {defaultChar, '\0'};
  BOOL used = FALSE;
  const size_t old = out.size();
  if (SystemFromWide(codePage_, text, out, dc, &used) && !used) return true;
  // Some character became the default one, or the whole failed: again
  // character by character, to count them (and to keep what converts).
  out.resize(old);
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t units = NextCharacter(text, i, cp);
    BOOL one = FALSE;
    const size_t before = out.size();
    if (!IsUnicodeScalar(cp) || !SystemFromWide(codePage_, text.substr(i, units), out, dc, &one) || one) {
      // What the system wrote instead (one default character per unit of a
      // pair, on some systems) becomes the one default character.
      out.resize(before);
      out.push_back(defaultChar);
      if (defaulted != nullptr) ++*defaulted;
    }
    i += units;
  }
  return true;
}

}  // namespace platform
