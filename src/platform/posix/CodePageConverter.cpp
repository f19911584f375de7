// The POSIX realisation of platform/CodePageConverter.h: glibc's iconv,
// with the table that names glibc's converter for each code page.
#include "platform/CodePageConverter.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

#include "platform/posix/Iconv.h"

namespace platform {
namespace {

struct IconvName {
  int32_t codePage;
  // The iconv name that converts it; null where the C library has no
  // converter for it, which then falls back to the default code page.
  const char* name;
};

// Every code page the program's encoding names lead to, sorted by number.
// A name only where glibc's converter is the same character set, not a
// near relative: a close guess would turn bytes into the wrong characters
// silently.
constexpr IconvName ICONV_NAMES[] = {
    {154, "PT154"},
    {437, "IBM437"},
    {500, "IBM500"},
    {708, "ASMO-708"},
    {720, nullptr},
    {737, "CP737"},
    {775, "CP775"},
    {850, "IBM850"},
    {852, "IBM852"},
    {853, nullptr},
    {855, "IBM855"},
    {857, "IBM857"},
    {858, "IBM858"},
    {860, "IBM860"},
    {861, "IBM861"},
    {862, "IBM862"},
    {863, "IBM863"},
    {864, "IBM864"},
    {865, "IBM865"},
    {866, "IBM866"},
    {869, "IBM869"},
    {874, "CP874"},
    {932, "CP932"},
    {936, "CP936"},
    {949, "CP949"},
    {950, "CP950"},
    {1125, "CP1125"},
    {1133, "CP1133"},
    {1200, "UTF-16LE"},
    {1201, "UTF-16BE"},
    {1250, "CP1250"},
    {1251, "CP1251"},
    {1252, "CP1252"},
    {1253, "CP1253"},
    {1254, "CP1254"},
    {1255, "CP1255"},
    {1256, "CP1256"},
    {1257, "CP1257"},
    {1258, "CP1258"},
    {1361, "JOHAB"},
    {10000, "MACINTOSH"},
    {10001, nullptr},
    {10002, nullptr},
    {10003, nullptr},
    {10004, nullptr},
    {10005, nullptr},
    {10006, nullptr},
    {10007, "MAC-CYRILLIC"},
    {10008, nullptr},
    {10010, nullptr},
    {10017, "MAC-UK"},
    {10021, nullptr},
    {10029, "MAC-CENTRALEUROPE"},
    {10079, "MAC-IS"},
    {10081, nullptr},
    {10082, nullptr},
    {12000, "UTF-32LE"},
    {12001, "UTF-32BE"},
    {20000, nullptr},
    {20001, nullptr},
    {20002, nullptr},
    {20003, nullptr},
    {20004, nullptr},
    {20005, nullptr},
    {20105, nullptr},
    {20106, "ISO646-DE"},
    {20107, "ISO646-SE"},
    {20108, "ISO646-NO"},
    {20127, "ANSI_X3.4-1968"},
    {20261, "T.61-8BIT"},
    {20269, "ISO_6937"},
    {20866, "KOI8-R"},
    {20932, "EUC-JP"},
    {20936, "GB2312"},
    {20949, "EUC-KR"},
    {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"},
    {29001, nullptr},
    {38598, "ISO-8859-8"},
    {50220, "ISO-2022-JP"},
    {50221, "ISO-2022-JP"},
    {50222, "ISO-2022-JP"},
    {50225, "ISO-2022-KR"},
    {50227, "ISO-2022-CN"},
    {51932, "EUC-JP-MS"},
    {51936, "EUC-CN"},
    {51949, "EUC-KR"},
    {52936, nullptr},
    {54936, "GB18030"},
    {57002, nullptr},
    {57003, nullptr},
    {57004, nullptr},
    {57005, nullptr},
    {57006, nullptr},
    {57007, nullptr},
    {57008, nullptr},
    {57009, nullptr},
    {57010, nullptr},
    {57011, nullptr},
    {65000, "UTF-7"},
    {65001, "UTF-8"},
};

// The default code page (0) of this system. A text in a code page the
// table cannot convert is read with it, as the platform's default would be.
constexpr const char* DEFAULT_ICONV_NAME = "UTF-8";

const char* FindName(int32_t codePage) {
  const auto* end = std::end(ICONV_NAMES);
  const auto* it = std::lower_bound(std::begin(ICONV_NAMES), end, codePage,
                                    [](const IconvName& c, int32_t cp) { return c.codePage < cp; });
  return (it != end && it->codePage == codePage) ? it->name : nullptr;
}

}  // namespace

const char* IconvNameOfCodePage(int32_t codePage) {
  const char* name = FindName(codePage);
  return name != nullptr ? name : DEFAULT_ICONV_NAME;
}

bool CodePageSupported(int32_t codePage) { return FindName(codePage) != nullptr; }

// One descriptor per direction, opened on first use: most converters only
// ever go one way.
struct CodePageConverter::Impl {
  std::optional<Iconv> toWide;
  std::optional<Iconv> fromWide;
};

CodePageConverter::CodePageConverter(int32_t codePage) : codePage_(codePage), impl_(std::make_unique<Impl>()) {}

CodePageConverter::~CodePageConverter() = default;

bool CodePageConverter::ToWide(std::string_view bytes, std::wstring& out, wchar_t replacement) {
  if (!CodePageSupported(codePage_)) return false;
  if (!impl_->toWide) impl_->toWide.emplace("WCHAR_T", IconvNameOfCodePage(codePage_));
  std::string raw;
  if (!impl_->toWide->Convert(bytes, raw,
                              std::string_view(reinterpret_cast<const char*>(&replacement), sizeof(replacement)))) {
    return false;
  }
  const size_t count = raw.size() / sizeof(wchar_t);
  const size_t old = out.size();
  out.resize(old + count);
  std::memcpy(out.data() + old, raw.data(), count * sizeof(wchar_t));
  return true;
}

bool CodePageConverter::FromWide(std::wstring_view text, std::string& out, char defaultChar, size_t* defaulted) {
  if (!CodePageSupported(codePage_)) return false;
  if (!impl_->fromWide) impl_->fromWide.emplace(IconvNameOfCodePage(codePage_), "WCHAR_T");
  return impl_->fromWide->Convert(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)), out,
      std::string_view(&defaultChar, 1), sizeof(wchar_t), defaulted);
}

}  // namespace platform
