/*
 * Turns encoding names into code pages, finds the encoding a document declares for itself, and
 * converts text between code pages. A name is looked up in one sorted table, and the resulting
 * page leads through a second sorted table to an iconv converter. UTF-8, UTF-16 and UTF-32 input
 * is decoded by hand, other pages go through iconv, and a page without a converter is treated as
 * UTF-8. Conversion to bytes first builds wide text with one character per code point, then
 * encodes that. SetInput must come before Convert and keeps the caller's pointer, so the buffer
 * has to live until the conversion ends.
 */
#include "xml/XmlEncoding.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/Text.h"
#include "xml/XmlScanner.h"

namespace {

// Several names may share one page, so the table answers name to page and not the reverse. A new
// row must go in its ordinal place or the binary search can miss it: '-' (0x2D) sorts before the
// digits, and '_' (0x5F) after them but before 'a' (0x61).
struct EncodingName {
  const wchar_t* name;  // lower case
  int32_t codePage;
};

// Sorted by name (ordinal), so that a lookup is a binary search.
constexpr EncodingName ENCODING_NAMES[] = {
    {L"_iso-2022-jp", 50221},
    {L"_iso-2022-jp$sio", 50222},
    {L"ansi_x3.4-1968", 20127},
    {L"ansi_x3.4-1986", 20127},
    {L"arabic", 28596},
    {L"ascii", 20127},
    {L"asmo-708", 708},
    {L"big5", 950},
    {L"big5-hkscs", 950},
    {L"ccsid00858", 858},
    {L"chinese", 936},
    {L"cn-big5", 950},
    {L"cn-gb", 936},
    {L"codepage437", 437},
    {L"cp-gr", 869},
    {L"cp-is", 861},
    {L"cp00858", 858},
    {L"cp1125", 1125},
    {L"cp1133", 1133},
    {L"cp1200", 1200},
    {L"cp12000", 12000},
    {L"cp12001", 12001},
    {L"cp1201", 1201},
    {L"cp1250", 1250},
    {L"cp1251", 1251},
    {L"cp1252", 1252},
    {L"cp1253", 1253},
    {L"cp1254", 1254},
    {L"cp1255", 1255},
    {L"cp1256", 1256},
    {L"cp1256 ", 1256},
    {L"cp1257", 1257},
    {L"cp1258", 1258},
    {L"cp1361", 1361},
    {L"cp154", 154},
    {L"cp367", 20127},
    {L"cp437", 437},
    {L"cp500", 500},
    {L"cp50221", 50221},
    {L"cp51932", 51932},
    {L"cp65001", 65001},
    {L"cp737", 737},
    {L"cp775", 775},
    {L"cp819", 28591},
    {L"cp850", 850},
    {L"cp852", 852},
    {L"cp853", 853},
    {L"cp855", 855},
    {L"cp857", 857},
    {L"cp858", 858},
    {L"cp860", 860},
    {L"cp861", 861},
    {L"cp862", 862},
    {L"cp863", 863},
    {L"cp864", 864},
    {L"cp865", 865},
    {L"cp866", 866},
    {L"cp869", 869},
    {L"cp874", 874},
    {L"cp932", 932},
    {L"cp936", 936},
    {L"cp949", 949},
    {L"cp950", 950},
    {L"csascii", 20127},
    {L"csbig5", 950},
    {L"cseuckr", 51949},
    {L"cseucpkdfmtjapanese", 20932},
    {L"csgb2312", 936},
    {L"csgb231280", 936},
    {L"csibm500", 500},
    {L"csibm855", 855},
    {L"csibm857", 857},
    {L"csibm860", 860},
    {L"csibm861", 861},
    {L"csibm863", 863},
    {L"csibm864", 864},
    {L"csibm865", 865},
    {L"csibm866", 866},
    {L"csibm869", 869},
    {L"csiso2022jp", 50221},
    {L"csiso2022kr", 50225},
    {L"csiso58gb231280", 936},
    {L"csisolatin1", 28591},
    {L"csisolatin2", 28592},
    {L"csisolatin3", 28593},
    {L"csisolatin4", 28594},
    {L"csisolatin5", 28595},
    {L"csisolatinarabic", 28596},
    {L"csisolatincyrillic", 28595},
    {L"csisolatingreek", 28597},
    {L"csisolatinhebrew", 28598},
    {L"cskoi8r", 20866},
    {L"csksc56011987", 949},
    {L"csmacintosh", 10000},
    {L"cspc775baltic", 775},
    {L"cspc8", 437},
    {L"cspc850multilingual", 850},
    {L"cspc862latinhebrew", 862},
    {L"cspc8codepage437", 437},
    {L"cspcp852", 852},
    {L"csptcp154", 154},
    {L"csshiftjis", 932},
    {L"csunicode11utf7", 65000},
    {L"cswindows31j", 932},
    {L"cyrillic", 28595},
    {L"cyrillic-asian", 154},
    {L"dos-720", 720},
    {L"dos-862", 862},
    {L"dos-874", 874},
    {L"ebcdic-cp-be", 500},
    {L"ebcdic-cp-ch", 500},
    {L"ecma-114", 28596},
    {L"ecma-118", 28597},
    {L"elot_928", 28597},
    {L"euc-cn", 51936},
    {L"euc-jp", 20932},
    {L"euc-kr", 51949},
    {L"extended_unix_code_packed_format_for_japanese", 20932},
    {L"gb18030", 54936},
    {L"gb2312", 936},
    {L"gb2312-80", 936},
    {L"gb231280", 936},
    {L"gb_2312-80", 936},
    {L"gbk", 936},
    {L"greek", 28597},
    {L"greek8", 28597},
    {L"hebrew", 28598},
    {L"hz-gb-2312", 52936},
    {L"ibm-cp1133", 1133},
    {L"ibm00858", 858},
    {L"ibm367", 20127},
    {L"ibm437", 437},
    {L"ibm737", 737},
    {L"ibm775", 775},
    {L"ibm819", 28591},
    {L"ibm850", 850},
    {L"ibm852", 852},
    {L"ibm855", 855},
    {L"ibm857", 857},
    {L"ibm860", 860},
    {L"ibm861", 861},
    {L"ibm862", 862},
    {L"ibm863", 863},
    {L"ibm864", 864},
    {L"ibm865", 865},
    {L"ibm866", 866},
    {L"ibm869", 869},
    {L"iso-2022-jp", 50220},
    {L"iso-2022-jp-ms", 50221},
    {L"iso-2022-kr", 50225},
    {L"iso-4873:1986", 54936},
    {L"iso-8859-1", 28591},
    {L"iso-8859-11", 874},
    {L"iso-8859-13", 28603},
    {L"iso-8859-15", 28605},
    {L"iso-8859-2", 28592},
    {L"iso-8859-3", 28593},
    {L"iso-8859-4", 28594},
    {L"iso-8859-5", 28595},
    {L"iso-8859-6", 28596},
    {L"iso-8859-7", 28597},
    {L"iso-8859-8", 28598},
    {L"iso-8859-8-i", 38598},
    {L"iso-8859-9", 28599},
    {L"iso-ir-100", 28591},
    {L"iso-ir-101", 28592},
    {L"iso-ir-109", 28593},
    {L"iso-ir-110", 28594},
    {L"iso-ir-126", 28597},
    {L"iso-ir-127", 28596},
    {L"iso-ir-138", 28598},
    {L"iso-ir-144", 28595},
    {L"iso-ir-148", 28599},
    {L"iso-ir-149", 949},
    {L"iso-ir-58", 936},
    {L"iso-ir-6", 20127},
    {L"iso-ir-6us", 20127},
    {L"iso2022-jp-ms", 50221},
    {L"iso2022-kr", 50225},
    {L"iso646-us", 20127},
    {L"iso8859-1", 28591},
    {L"iso8859-13", 28603},
    {L"iso8859-15", 28605},
    {L"iso8859-2", 28592},
    {L"iso8859-3", 28593},
    {L"iso8859-4", 28594},
    {L"iso8859-5", 28595},
    {L"iso8859-6", 28596},
    {L"iso8859-7", 28597},
    {L"iso8859-8", 28598},
    {L"iso8859-8-i", 38598},
    {L"iso8859-9", 28599},
    {L"iso_646.irv:1991", 20127},
    {L"iso_8859-1", 28591},
    {L"iso_8859-15", 28605},
    {L"iso_8859-1:1987", 28591},
    {L"iso_8859-2", 28592},
    {L"iso_8859-2:1987", 28592},
    {L"iso_8859-3", 28593},
    {L"iso_8859-3:1988", 28593},
    {L"iso_8859-4", 28594},
    {L"iso_8859-4:1988", 28594},
    {L"iso_8859-5", 28595},
    {L"iso_8859-5:1988", 28595},
    {L"iso_8859-6", 28596},
    {L"iso_8859-6:1987", 28596},
    {L"iso_8859-7", 28597},
    {L"iso_8859-7:1987", 28597},
    {L"iso_8859-8", 28598},
    {L"iso_8859-8:1988", 28598},
    {L"iso_8859-9", 28599},
    {L"iso_8859-9:1989", 28599},
    {L"johab", 1361},
    {L"koi", 20866},
    {L"koi8", 20866},
    {L"koi8-r", 20866},
    {L"koi8-ru", 21866},
    {L"koi8-u", 21866},
    {L"koi8r", 20866},
    {L"korean", 949},
    {L"ks-c-5601", 949},
    {L"ks-c5601", 949},
    {L"ks_c_5601", 949},
    {L"ks_c_5601-1987", 949},
    {L"ks_c_5601-1989", 949},
    {L"ks_c_5601_1987", 949},
    {L"ksc5601", 949},
    {L"ksc_5601", 949},
    {L"l1", 28591},
    {L"l2", 28592},
    {L"l3", 28593},
    {L"l4", 28594},
    {L"l5", 28599},
    {L"l9", 28605},
    {L"latin-9", 28605},
    {L"latin1", 28591},
    {L"latin2", 28592},
    {L"latin3", 28593},
    {L"latin4", 28594},
    {L"latin5", 28599},
    {L"latin9", 28605},
    {L"logical", 38598},
    {L"mac", 10000},
    {L"macintosh", 10000},
    {L"ms-ansi", 1252},
    {L"ms-arab", 1256},
    {L"ms-cyrl", 1251},
    {L"ms-ee", 1250},
    {L"ms-greek", 1253},
    {L"ms-hebr", 1255},
    {L"ms-turk", 1254},
    {L"ms50221", 50221},
    {L"ms51932", 51932},
    {L"ms932", 932},
    {L"ms936", 936},
    {L"ms_kanji", 932},
    {L"pc-multilingual-850+euro", 858},
    {L"pt154", 154},
    {L"ptcp154", 154},
    {L"shifft_jis", 932},
    {L"shifft_jis-ms", 932},
    {L"shift-jis", 932},
    {L"shift_jis", 932},
    {L"sjis", 932},
    {L"sjis-ms", 932},
    {L"sjis-open", 932},
    {L"sjis-win", 932},
    {L"tis-620", 874},
    {L"ucs-2", 1200},
    {L"ucs-2be", 1201},
    {L"ucs-2le", 1200},
    {L"uhc", 949},
    {L"unicode", 1200},
    {L"unicode-1-1-utf-7", 65000},
    {L"unicode-1-1-utf-8", 65001},
    {L"unicode-2-0-utf-8", 65001},
    {L"unicodefffe", 1201},
    {L"us", 20127},
    {L"us-ascii", 20127},
    {L"utf-16", 1200},
    {L"utf-16be", 1201},
    {L"utf-16le", 1200},
    {L"utf-32", 12000},
    {L"utf-32be", 12001},
    {L"utf-32le", 12000},
    {L"utf-7", 65000},
    {L"utf-8", 65001},
    {L"utf16", 1200},
    {L"utf16be", 1201},
    {L"utf16le", 1200},
    {L"utf32", 12000},
    {L"utf32be", 12001},
    {L"utf32le", 12000},
    {L"utf8", 65001},
    {L"visual", 28598},
    {L"winbaltrim", 1257},
    {L"windows-1250", 1250},
    {L"windows-1251", 1251},
    {L"windows-1252", 1252},
    {L"windows-1253", 1253},
    {L"windows-1254", 1254},
    {L"windows-1255", 1255},
    {L"windows-1256", 1256},
    {L"windows-1257", 1257},
    {L"windows-1258", 1258},
    {L"windows-31j", 932},
    {L"windows-50221", 50221},
    {L"windows-51932", 51932},
    {L"windows-874", 874},
    {L"windows-932", 932},
    {L"windows-936", 936},
    {L"x-ansi", 1252},
    {L"x-chinese-cns", 20000},
    {L"x-chinese-eten", 20002},
    {L"x-chinese_cns", 20000},
    {L"x-cp1250", 1250},
    {L"x-cp1251", 1251},
    {L"x-cp20001", 20001},
    {L"x-cp20003", 20003},
    {L"x-cp20004", 20004},
    {L"x-cp20005", 20005},
    {L"x-cp20261", 20261},
    {L"x-cp20269", 20269},
    {L"x-cp20936", 20936},
    {L"x-cp20949", 20949},
    {L"x-cp50227", 50227},
    {L"x-euc", 51932},
    {L"x-euc-cn", 51936},
    {L"x-euc-jp", 51932},
    {L"x-europa", 29001},
    {L"x-ia5", 20105},
    {L"x-ia5-german", 20106},
    {L"x-ia5-norwegian", 20108},
    {L"x-ia5-swedish", 20107},
    {L"x-iscii-as", 57006},
    {L"x-iscii-be", 57003},
    {L"x-iscii-de", 57002},
    {L"x-iscii-gu", 57010},
    {L"x-iscii-ka", 57008},
    {L"x-iscii-ma", 57009},
    {L"x-iscii-or", 57007},
    {L"x-iscii-pa", 57011},
    {L"x-iscii-ta", 57004},
    {L"x-iscii-te", 57005},
    {L"x-mac-arabic", 10004},
    {L"x-mac-ce", 10029},
    {L"x-mac-chinesesimp", 10008},
    {L"x-mac-chinesetrad", 10002},
    {L"x-mac-croatian", 10082},
    {L"x-mac-cyrillic", 10007},
    {L"x-mac-greek", 10006},
    {L"x-mac-hebrew", 10005},
    {L"x-mac-icelandic", 10079},
    {L"x-mac-japanese", 10001},
    {L"x-mac-korean", 10003},
    {L"x-mac-romanian", 10010},
    {L"x-mac-thai", 10021},
    {L"x-mac-turkish", 10081},
    {L"x-mac-ukrainian", 10017},
    {L"x-ms-cp932", 932},
    {L"x-sjis", 932},
    {L"x-unicode-2-0-utf-7", 65000},
    {L"x-unicode-2-0-utf-8", 65001},
    {L"x-x-big5", 950},
    {L"x_chinese-eten", 20002},
};

// Rows must stay in ascending order of codePage, because FindConverter searches by halves. A row
// with a null name still makes the page known: CodePageAt lists it, while CodePageHasConverter
// answers false for it.
struct CodePageConverter {
  int32_t codePage;
  // The iconv name that converts it; null where the C library has no
  // converter for it, which then falls back to the default code page.
  const char* iconvName;
};

// Mapped only where glibc's converter is the same character set, not a
// near relative: a close guess would turn bytes into the wrong characters
// silently.
constexpr CodePageConverter CODE_PAGE_CONVERTERS[] = {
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

// The default code page (0) of this system. A file in an encoding the
// table does not know is read with it, as the platform's default would be.
constexpr const char* DEFAULT_ICONV_NAME = "UTF-8";
// Size of the stack buffer that holds the lower-cased name in CodePageOfEncoding. The longest
// table name has 45 characters, so rejecting names of 100 or more loses no match.
constexpr size_t ENCODING_NAME_MAX = 100;
// Lies below U+10000, so putting it in place of bad input adds one UTF-16 unit and does not
// disturb the supplementary count.
constexpr wchar_t REPLACEMENT = 0xFFFD;

// Answers null for a page that has no row. For 50229 the search stops at the next larger page,
// 51932, and the equality test then turns that into null.
const CodePageConverter* FindConverter(int32_t codePage) {
  const auto* end = std::end(CODE_PAGE_CONVERTERS);
  const auto* it = std::lower_bound(std::begin(CODE_PAGE_CONVERTERS), end, codePage,
                                    [](const CodePageConverter& c, int32_t cp) { return c.codePage < cp; });
  return (it != end && it->codePage == codePage) ? it : nullptr;
}

// Orders a zero-terminated table name against a view that need not be terminated: negative, zero
// or positive as `a` sorts before, equal to or after `b`. The units are compared as unsigned
// values, so the order does not depend on whether wchar_t is signed.
int CompareName(const wchar_t* a, std::wstring_view b) {
  size_t i = 0;
  for (; i < b.size() && a[i] != 0; ++i)
    if (a[i] != b[i]) return static_cast<uint32_t>(a[i]) < static_cast<uint32_t>(b[i]) ? -1 : 1;
  // The whole of `b` matched. If `a` goes on, it is the longer string and sorts after: "cp1256 "
  // against "cp1256" gives 1.
  if (i == b.size()) return a[i] == 0 ? 0 : 1;
  // `a` ended first, so it is a proper prefix and sorts before `b`. A zero character inside `b`
  // also ends up here, so such a name matches no row.
  return -1;
}

// Folds A to Z and leaves everything else alone, so results do not vary with the locale. That is
// enough for lookups because the table names are plain ASCII.
wchar_t LowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// True for values that may stand as one character: up to 0x10FFFF, without the surrogates 0xD800
// to 0xDFFF. So 0xD7FF and 0xE000 pass, while 0xD800 and 0x110000 do not.
bool IsUnicodeScalar(uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// Appends to a wide string, or only counts. Also counts the characters
// above U+FFFF, which are two units of UTF-16.
struct WideSink {
  // Null means count without storing. The sink does not own the string, and the decoders add after
  // whatever it already holds.
  std::wstring* out;
  int64_t count = 0;
  // Added to count, this gives the length in UTF-16 units. For "a" followed by U+1F600, count is 2
  // and supplementary is 1, which makes 3 units.
  int64_t supplementary = 0;
  void Put(wchar_t c) {
    ++count;
    if (static_cast<uint32_t>(c) > 0xFFFF) ++supplementary;
    if (out != nullptr) out->push_back(c);
  }
};

// Widens bytes below 0x80 from `src` into `dst` while they last; answers
// how many were widened.
size_t WidenAscii(const unsigned char* src, size_t n, wchar_t* dst) {
  size_t i = 0;
#if defined(__SSE2__)
  // The four stores below write 32-bit lanes, which fits only where wchar_t has four bytes.
  // Elsewhere the scalar loop does all the work.
  if constexpr (sizeof(wchar_t) == 4) {
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      // A set bit means that some byte in the block is 0x80 or above. The block is left unwritten,
      // and the scalar loop widens the ASCII bytes in front of that byte. With 20 ASCII bytes and
      // then 0xC3, one block gives 16 characters, the scalar loop gives 4, and the answer is 20.
      if (_mm_movemask_epi8(v) != 0) break;
      // Interleaving with zero widens bytes to 16 bits, and doing it again below widens them to
      // 32. The low and high halves are stored in order, so the 16 characters keep their sequence.
      __m128i lo = _mm_unpacklo_epi8(v, zero);
      __m128i hi = _mm_unpackhi_epi8(v, zero);
      auto* d = reinterpret_cast<__m128i*>(dst + i);
      _mm_storeu_si128(d, _mm_unpacklo_epi16(lo, zero));
      _mm_storeu_si128(d + 1, _mm_unpackhi_epi16(lo, zero));
      _mm_storeu_si128(d + 2, _mm_unpacklo_epi16(hi, zero));
      _mm_storeu_si128(d + 3, _mm_unpackhi_epi16(hi, zero));
    }
  }
#endif
  // Handles the tail shorter than a block as well as the block that stopped the fast loop. It
  // stops at the first byte that is not ASCII.
  for (; i < n && src[i] < 0x80; ++i) dst[i] = static_cast<wchar_t>(src[i]);
  return i;
}

// UTF-8 with an ASCII fast path: runs of bytes below 0x80 are widened in
// blocks straight into the output; a maximal invalid subpart becomes one
// `bad` character. Every byte gives at most one character, so the output is
// sized once and cut to what was written.
void DecodeUtf8(const char* bytes, size_t n, wchar_t bad, WideSink& sink) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  const size_t base = sink.out != nullptr ? sink.out->size() : 0;
  // Room for the worst case of one character per byte. The write index w never passes the read
  // index i, so the 16-character stores in WidenAscii stay inside this space.
  if (sink.out != nullptr) sink.out->resize(base + n);
  wchar_t* dst = sink.out != nullptr ? sink.out->data() + base : nullptr;
  size_t w = 0;
  size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      if (dst != nullptr) {
        size_t run = WidenAscii(p + i, n - i, dst + w);
        i += run;
        w += run;
      } else {
        // The counting mode has nowhere to write, so it walks the run without WidenAscii. It must
        // advance i and w exactly as the storing branch does, or the two modes would report
        // different lengths.
        while (i < n && p[i] < 0x80) {
          ++i;
          ++w;
        }
      }
      continue;
    }
    unsigned char c = p[i];
    uint32_t cp;
    size_t len;
    uint32_t min;
    // 0xC0 and 0xC1 are left out because they could start nothing but overlong forms, and 0xF5 and
    // up because they would pass U+10FFFF. Those bytes, and a continuation byte with no lead, take
    // the last branch and give one `bad` each.
    if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F; len = 2; min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F; len = 3; min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07; len = 4; min = 0x10000;
    } else {
      if (dst != nullptr) dst[w] = bad;
      ++w;
      ++i;
      continue;
    }
    // k counts the bytes accepted so far, the lead included. If the loop stops early, k is also
    // the length of the invalid part to skip. The byte that stopped it is not consumed and is read
    // again as a possible start: E2 82 41 gives one `bad` and then 'A'.
    size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      unsigned char cc = p[i + k];
      if ((cc & 0xC0) != 0x80) break;
      cp = (cp << 6) | (cc & 0x3F);
      // Overlong and out-of-range forms are known from the second byte.
      if (k == 1 && ((len == 3 && (cp < 0x20 || (cp >= 0x360 && cp < 0x380))) || (len == 4 && (cp < 0x10 || cp > 0x10F))))
        break;
    }
    wchar_t ch;
    // For ED A0 80 the second byte makes cp 0x360, so the loop breaks with k at 1. Just the ED is
    // skipped, and A0 and 80 then count as stray bytes, which makes three `bad` characters. A
    // sequence cut off by the end of the input also arrives here with k below len.
    if (k < len || cp < min || !IsUnicodeScalar(cp)) {
      ch = bad;
      i += k;
    } else {
      ch = static_cast<wchar_t>(cp);
      i += len;
      // This decoder writes past WideSink::Put, so it has to keep the supplementary count itself.
      // The total count is added once at the end.
      if (cp > 0xFFFF) ++sink.supplementary;
    }
    if (dst != nullptr) dst[w] = ch;
    ++w;
  }
  // Drops the unused part of the space reserved above. Text that was in the string before the call
  // is kept.
  if (sink.out != nullptr) sink.out->resize(base + w);
  sink.count += static_cast<int64_t>(w);
}

// Builds the value byte by byte, so neither the alignment of `p` nor the byte order of the machine
// matters. The bytes D8 3D give 0xD83D when read as big endian and 0x3DD8 otherwise. The caller
// must make sure that `size` bytes are there.
uint32_t ReadUnit(const unsigned char* p, size_t size, bool bigEndian) {
  uint32_t v = 0;
  for (size_t b = 0; b < size; ++b) {
    size_t shift = bigEndian ? (size - 1 - b) * 8 : b * 8;
    v |= static_cast<uint32_t>(p[b]) << shift;
  }
  return v;
}

// UTF-16 in whole units: pairs combine, a lone surrogate becomes `bad`.
void DecodeUtf16(const char* bytes, size_t n, bool bigEndian, wchar_t bad, WideSink& sink) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  // Whole units only: an odd byte at the end is dropped without a replacement character.
  const size_t units = n / 2;
  if (sink.out != nullptr) sink.out->reserve(sink.out->size() + units);
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = ReadUnit(p + 2 * i, 2, bigEndian);
    // A high surrogate needs one more unit to look at, so as the last unit it is treated as lone.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      uint32_t low = ReadUnit(p + 2 * (i + 1), 2, bigEndian);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries ten bits above 0x10000. For D83D DE00 that is 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. The extra step of i skips the low half just used.
        sink.Put(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
        ++i;
        continue;
      }
    }
    // If a high surrogate is not followed by a low one, only the first unit is replaced. The
    // second is read again on the next pass, so an ordinary character after a lone surrogate is
    // not lost.
    sink.Put((u >= 0xD800 && u <= 0xDFFF) ? bad : static_cast<wchar_t>(u));
  }
}

// Each four bytes are one character, and up to three left over at the end are ignored. Surrogate
// values and values above 0x10FFFF become `bad`, so the output holds valid code points as long as
// `bad` is one.
void DecodeUtf32(const char* bytes, size_t n, bool bigEndian, wchar_t bad, WideSink& sink) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  const size_t units = n / 4;
  if (sink.out != nullptr) sink.out->reserve(sink.out->size() + units);
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = ReadUnit(p + 4 * i, 4, bigEndian);
    sink.Put(IsUnicodeScalar(u) ? static_cast<wchar_t>(u) : bad);
  }
}

// The reverse of ReadUnit: 0x20AC with size 2 is written as 20 AC in big endian and as AC 20 in
// little endian.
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
      // Everything not named here may report, apart from the range 57002 to 57011. The answer
      // affects defaultCharUsed_ alone; the replacement itself is written either way.
      return !(cp >= 57002 && cp <= 57011);
  }
}

// The pages that stand for text already held in wchar_t. Wide input is accepted only with one of
// these as the source page, and wide output only with one as the target.
bool IsWideCodePage(int32_t cp) { return cp == XML_CP_UTF16LE || cp == XML_CP_CODE_POINTS; }

}  // namespace

// Answers 0 for an empty name and -1 for one that is unknown or too long. Names are not trimmed,
// so surrounding spaces count as part of the name.
int32_t CodePageOfEncoding(std::wstring_view name) {
  if (name.empty()) return 0;
  // This test respects case and comes before the lower-casing. "UTF-32" therefore gives
  // XML_CP_CODE_POINTS, while "utf-32" goes on to the table and gives 12000.
  if (name.substr(0, 6) == L"UTF-32") return XML_CP_CODE_POINTS;
  if (name.size() >= ENCODING_NAME_MAX) return -1;
  wchar_t lower[ENCODING_NAME_MAX];
  for (size_t i = 0; i < name.size(); ++i) lower[i] = LowerAscii(name[i]);
  // The buffer has no terminator; the view carries the length, and CompareName relies on that
  // length for its second argument.
  std::wstring_view key(lower, name.size());
  const auto* end = std::end(ENCODING_NAMES);
  const auto* it = std::lower_bound(std::begin(ENCODING_NAMES), end, key,
                                    [](const EncodingName& e, std::wstring_view k) { return CompareName(e.name, k) < 0; });
  // lower_bound gives the first row that is not smaller, which may be a different name, so
  // equality has to be checked before the row is used.
  if (it == end || CompareName(it->name, key) != 0) return -1;
  return it->codePage;
}

// Always gives a usable name, never null. An unknown page and a known page without a converter,
// such as 720, both give "UTF-8"; CodePageHasConverter tells those cases from a real mapping.
const char* IconvNameOfCodePage(int32_t codePage) {
  if (codePage == XML_CP_CODE_POINTS) return "UTF-32LE";
  const CodePageConverter* c = FindConverter(codePage);
  return (c != nullptr && c->iconvName != nullptr) ? c->iconvName : DEFAULT_ICONV_NAME;
}

bool CodePageHasConverter(int32_t codePage) {
  if (codePage == XML_CP_CODE_POINTS) return true;
  const CodePageConverter* c = FindConverter(codePage);
  return c != nullptr && c->iconvName != nullptr;
}

size_t EncodingTableSize() { return std::size(ENCODING_NAMES); }

// Together with EncodingTableSize this lets a caller walk the name table. Either output may be
// null if it is not wanted, and both are left untouched when the index is out of range.
bool EncodingTableEntry(size_t i, std::wstring* name, int32_t* codePage) {
  if (i >= std::size(ENCODING_NAMES)) return false;
  if (name != nullptr) *name = ENCODING_NAMES[i].name;
  if (codePage != nullptr) *codePage = ENCODING_NAMES[i].codePage;
  return true;
}

size_t CodePageCount() { return std::size(CODE_PAGE_CONVERTERS); }

// Walks the converter table, pages without a converter included. An index past the end gives -1.
int32_t CodePageAt(size_t i) { return i < std::size(CODE_PAGE_CONVERTERS) ? CODE_PAGE_CONVERTERS[i].codePage : -1; }

// Checks up to `length` bytes or the first zero byte, whichever comes first; empty input passes.
// failedAtEnd is set when a sequence runs past the end, so a caller reading in pieces can tell a
// cut character from bytes that do not fit. E2 82 at the end of the buffer sets it.
bool IsUtf8Text(const char* bytes, size_t length, bool* failedAtEnd) {
  if (failedAtEnd != nullptr) *failedAtEnd = false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0;
  while (i < length && p[i] != 0) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t follow;
    // The bits below the top two tell how many bytes follow: C3 has 0x20 clear and gives 1, E2 has
    // 0x10 clear and gives 2, F0 has 0x08 clear and gives 3. From 0xF8 up there is no valid
    // length.
    if ((c & 0x20) == 0) follow = 1;
    else if ((c & 0x10) == 0) follow = 2;
    else if ((c & 0x08) == 0) follow = 3;
    else return false;
    for (size_t k = 1; k <= follow; ++k) {
      if (i + k >= length) {
        if (failedAtEnd != nullptr) *failedAtEnd = true;
        return false;
      }
      if ((p[i + k] & 0x80) == 0) return false;
    }
    i += follow + 1;
  }
  return true;
}

namespace {

// Calls visit(name, value) for each attribute of the tag text `attrs`
// (what follows the tag name). A value may be quoted or bare.
template <typename Visit>
void ForEachAttribute(std::wstring_view attrs, Visit visit) {
  size_t i = 0;
  const size_t n = attrs.size();
  while (i < n) {
    while (i < n && xmlchar::IsWhitespace(attrs[i])) ++i;
    size_t nameStart = i;
    while (i < n && !xmlchar::Is(attrs[i], xmlchar::NAME_STOP)) ++i;
    // Without this step a delimiter that cannot start a name would hold the loop in place. At the
    // end of the text it merely moves i past n, which ends the loop.
    if (i == nameStart) {
      ++i;  // a stray delimiter
      continue;
    }
    std::wstring_view name = attrs.substr(nameStart, i - nameStart);
    size_t j = i;
    while (j < n && xmlchar::IsWhitespace(attrs[j])) ++j;
    // Stays empty when no '=' follows the name, so a visitor cannot tell an attribute without a
    // value from one with an empty value.
    std::wstring_view value;
    if (j < n && attrs[j] == L'=') {
      ++j;
      while (j < n && xmlchar::IsWhitespace(attrs[j])) ++j;
      if (j < n && (attrs[j] == L'"' || attrs[j] == L'\'')) {
        // A quoted value runs to the next quote of the same kind, so the other kind may appear
        // inside it. The quotes themselves are not part of the value.
        size_t close = attrs.find(attrs[j], j + 1);
        if (close == std::wstring_view::npos) return;  // cut off: no value to trust
        value = attrs.substr(j + 1, close - j - 1);
        j = close + 1;
      } else {
        size_t vStart = j;
        while (j < n && !xmlchar::IsWhitespace(attrs[j]) && attrs[j] != L'>') ++j;
        value = attrs.substr(vStart, j - vStart);
      }
      i = j;
    }
    // The visitor ends the walk by answering false. Both views point into `attrs`, so a visitor
    // that keeps them needs that text to stay alive.
    if (!visit(name, value)) return;
  }
}

// Finds the token after "charset" and "=" in the content of a meta tag. White space between tokens
// is dropped first, so "charset = x" works like "charset=x". The result is empty if the sequence
// is absent.
std::wstring CharsetOfContent(std::wstring_view content) {
  // Tokens: runs of name characters, or single delimiters (';', '=', ...).
  std::vector<std::wstring_view> tokens;
  size_t i = 0;
  while (i < content.size()) {
    if (xmlchar::IsWhitespace(content[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    if (xmlchar::Is(content[i], xmlchar::NAME_STOP)) {
      ++i;
    } else {
      while (i < content.size() && !xmlchar::Is(content[i], xmlchar::NAME_STOP)) ++i;
    }
    tokens.push_back(content.substr(start, i - start));
  }
  // The bound asks for two tokens after the current one, so a trailing "charset=" without a value
  // is passed over and not read beyond the end.
  for (size_t t = 0; t + 2 < tokens.size(); ++t)
    if (EqualsIgnoreCase(tokens[t], L"charset") && tokens[t + 1] == L"=") return std::wstring(tokens[t + 2]);
  return std::wstring();
}

}  // namespace

// Looks for an XML declaration first and then for a meta tag in an HTML head. The name is returned
// as written, without checking that the table knows it, and is empty when nothing is declared.
std::wstring FindDeclaredEncoding(std::wstring_view text) {
  // An XML declaration counts only at the very first character.
  if (text.size() >= 5 && text[0] == L'<' && text[1] == L'?') {
    size_t i = 2;
    while (i < text.size() && !xmlchar::Is(text[i], xmlchar::NAME_STOP)) ++i;
    if (EqualsIgnoreCase(text.substr(2, i - 2), L"xml")) {
      size_t end = text.find(L"?>", i);
      // If the closing "?>" is missing, the rest of the text is searched for attributes.
      std::wstring_view attrs = text.substr(i, end == std::wstring_view::npos ? std::wstring_view::npos : end - i);
      std::wstring encoding;
      ForEachAttribute(attrs, [&](std::wstring_view name, std::wstring_view value) {
        if (!EqualsIgnoreCase(name, L"encoding")) return true;
        encoding.assign(value);
        return false;
      });
      // An XML declaration settles the matter even without an encoding attribute: the answer is
      // then empty and no meta tag is looked for.
      return encoding;
    }
  }
  XmlScanner scanner(text.data(), text.size());
  XmlNode node;
  size_t pos = 0;
  bool sawStartTag = false;
  while (pos < text.size()) {
    int32_t kind = scanner.Next(pos, node);
    if (kind == XML_NODE_ERROR || kind == XML_NODE_END) break;
    std::wstring_view name = text.substr(node.nameStart, node.nameLength);
    if (kind == XML_NODE_END_TAG && EqualsIgnoreCase(name, L"head")) break;
    if (kind == XML_NODE_ELEMENT) {
      // The first start tag must be html. Any other root ends the search, so an ordinary XML
      // document is not scanned to its end for a meta tag.
      if (!sawStartTag && !EqualsIgnoreCase(name, L"html")) break;
      sawStartTag = true;
      if (EqualsIgnoreCase(name, L"meta")) {
        // Takes the text between the tag name and the last character of the tag, which leaves the
        // closing bracket out of the attributes.
        std::wstring_view attrs = text.substr(node.nameEnd, node.end - 1 - node.nameEnd);
        bool contentType = false;
        bool hasContent = false;
        std::wstring_view content;
        // Visits every attribute and decides afterwards, so http-equiv and content may come in
        // either order. If one is repeated, the later value wins.
        ForEachAttribute(attrs, [&](std::wstring_view n, std::wstring_view v) {
          if (EqualsIgnoreCase(n, L"http-equiv")) contentType = EqualsIgnoreCase(v, L"Content-Type");
          if (EqualsIgnoreCase(n, L"content")) {
            hasContent = true;
            content = v;
          }
          return true;
        });
        if (contentType && hasContent) return CharsetOfContent(content);
        break;
      }
    }
    pos = node.end;
  }
  return std::wstring();
}

// ---------------------------------------------------------------------------
// TextConverter

TextConverter::TextConverter(std::wstring_view fromEncoding, std::wstring_view toEncoding)
    : TextConverter(CodePageOfEncoding(fromEncoding), CodePageOfEncoding(toEncoding)) {}

// The -1 that CodePageOfEncoding gives for an unknown name becomes the default page here, so
// construction with a bad name raises no error.
TextConverter::TextConverter(int32_t fromCodePage, int32_t toCodePage)
    : from_(fromCodePage < 0 ? XML_CP_DEFAULT : fromCodePage), to_(toCodePage < 0 ? XML_CP_DEFAULT : toCodePage) {}

// Stores the pointer without copying the bytes. Clearing the wide pointer matters because both
// Convert methods test it first to choose the kind of input. A null pointer forces the length to
// 0.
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

// Appends the decoded text to `output`, or only counts when it is null. It answers the number of
// wide characters, or -1 if the target is not a wide page. utf16Units_ receives the length the
// same text would have in UTF-16.
int64_t TextConverter::Convert(std::wstring* output) {
  defaultCharUsed_ = false;
  utf16Units_ = 0;
  if (!IsWideCodePage(to_)) return -1;
  WideSink sink{output};
  // Null byte input takes this branch too: it gives 0 when the source page is wide and -1 when it
  // is not. Wide text is passed through unchanged, without a check for surrogates.
  if (wide_ != nullptr || bytes_ == nullptr) {
    if (!IsWideCodePage(from_)) return -1;
    if (output != nullptr && wide_ != nullptr) output->append(wide_, length_);
    utf16Units_ = static_cast<int64_t>(length_);
    for (size_t i = 0; i < length_; ++i) {
      if (static_cast<uint32_t>(wide_[i]) > 0xFFFF) ++utf16Units_;
    }
    return static_cast<int64_t>(length_);
  }
  // Into code points from UTF-8 the conversion of its own substitutes '?';
  // everything else goes the platform's way, which substitutes U+FFFD.
  const wchar_t bad = (to_ == XML_CP_CODE_POINTS && from_ == XML_CP_UTF8) ? L'?' : REPLACEMENT;
  // The substitute above was chosen from from_, before this fallback. Page 720 is therefore
  // decoded as UTF-8 but still marks bad bytes with U+FFFD, even when the target is code points.
  const int32_t from = CodePageHasConverter(from_) ? from_ : XML_CP_UTF8;
  switch (from) {
    case XML_CP_UTF8:
      DecodeUtf8(bytes_, length_, bad, sink);
      utf16Units_ = sink.count + sink.supplementary;
      return sink.count;
    case XML_CP_UTF16LE:
    case XML_CP_UTF16BE:
      DecodeUtf16(bytes_, length_, from == XML_CP_UTF16BE, to_ == XML_CP_CODE_POINTS ? L'?' : REPLACEMENT, sink);
      utf16Units_ = sink.count + sink.supplementary;
      return sink.count;
    case XML_CP_UTF32LE:
    case XML_CP_UTF32BE:
    case XML_CP_CODE_POINTS:
      DecodeUtf32(bytes_, length_, from == XML_CP_UTF32BE, REPLACEMENT, sink);
      utf16Units_ = sink.count + sink.supplementary;
      return sink.count;
    default:
      break;
  }
  // The target comes first and the source second. "WCHAR_T" is iconv's name for the native wide
  // character, so the result can be copied into a wstring as it is.
  platform::Iconv cd("WCHAR_T", IconvNameOfCodePage(from));
  // A table row does not guarantee that the installed iconv offers the converter. If it cannot be
  // opened, the bytes are read as UTF-8.
  if (!cd.Valid()) {
    DecodeUtf8(bytes_, length_, REPLACEMENT, sink);
    utf16Units_ = sink.count + sink.supplementary;
    return sink.count;
  }
  std::string raw;
  const wchar_t replacement = REPLACEMENT;
  // The replacement is handed over as the raw bytes of one wchar_t, since the output is a byte
  // string that holds wide characters. The number after it matches the size of an input unit: 1
  // here, sizeof(wchar_t) when encoding from wide text.
  cd.Convert(std::string_view(bytes_, length_), raw,
             std::string_view(reinterpret_cast<const char*>(&replacement), sizeof(replacement)), 1, nullptr);
  const size_t count = raw.size() / sizeof(wchar_t);
  utf16Units_ = static_cast<int64_t>(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t c;
    // Copied out because `raw` is a buffer of char, and reading it through a wider pointer would
    // break the aliasing rules.
    std::memcpy(&c, raw.data() + i * sizeof(wchar_t), sizeof(c));
    if (c > 0xFFFF) ++utf16Units_;
  }
  // Here even a pure count needs the full conversion, as the length is not known before iconv has
  // run. Only the copy is skipped.
  if (output != nullptr) {
    size_t old = output->size();
    output->resize(old + count);
    std::memcpy(output->data() + old, raw.data(), count * sizeof(wchar_t));
  }
  return static_cast<int64_t>(count);
}

// Appends encoded bytes to `output` and answers how many were added, or -1 if the input cannot be
// decoded under the source page. Byte input is decoded to wide text first, so each pair of pages
// needs just a decoder and an encoder.
int64_t TextConverter::Convert(std::string* output) {
  defaultCharUsed_ = false;
  std::wstring decoded;
  std::wstring_view wide;
  if (wide_ != nullptr) {
    if (!IsWideCodePage(from_)) return -1;
    wide = std::wstring_view(wide_, length_);
  } else {
    // The UTF-16LE target makes the inner converter produce wide text and also selects U+FFFD for
    // malformed input. With XML_CP_CODE_POINTS as the target, bad UTF-8 and UTF-16 would turn into
    // '?' instead.
    TextConverter in(from_, XML_CP_UTF16LE);
    in.SetInput(bytes_, length_);
    if (in.Convert(&decoded) < 0) return -1;
    // `wide` now points into `decoded`, so that string must not change until the encoding below is
    // finished.
    wide = decoded;
  }
  std::string scratch;
  // With a null output the bytes go to a local string, so the same code yields the same count and
  // nothing reaches the caller.
  std::string& out = output != nullptr ? *output : scratch;
  // The string may already hold text. The answer is measured from this size, so every branch below
  // has to append and not overwrite.
  const size_t before = out.size();
  const int32_t to = (CodePageHasConverter(to_) || IsWideCodePage(to_)) ? to_ : XML_CP_UTF8;
  switch (to) {
    case XML_CP_UTF8:
      out.append(platform::WideToUtf8(wide));
      break;
    case XML_CP_UTF16LE:
    case XML_CP_UTF16BE:
      for (wchar_t c : wide) {
        uint32_t cp = static_cast<uint32_t>(c);
        // Wide input is not checked on the way in, so surrogates and values above 0x10FFFF are
        // caught here. Without this the split below could produce units that form no valid pair.
        if (!IsUnicodeScalar(cp)) cp = REPLACEMENT;
        if (cp >= 0x10000) {
          // Splits the 20 bits above 0x10000 into two halves of ten. For U+1F600 the rest is
          // 0xF600, which gives 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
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
      for (wchar_t c : wide) {
        uint32_t cp = static_cast<uint32_t>(c);
        PutUnit(out, IsUnicodeScalar(cp) ? cp : REPLACEMENT, 4, to == XML_CP_UTF32BE);
      }
      break;
    default: {
      platform::Iconv cd(IconvNameOfCodePage(to), "WCHAR_T");
      // The output is then UTF-8 rather than the page asked for, and defaultCharUsed_ stays false.
      if (!cd.Valid()) {
        out.append(platform::WideToUtf8(wide));
        break;
      }
      size_t substitutions = 0;
      cd.Convert(std::string_view(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t)), out, "?",
                 sizeof(wchar_t), &substitutions);
      // A '?' already present in the text does not count, because the flag follows the number of
      // substitutions and not the output. For pages that cannot report, it stays false even if
      // some were made.
      if (substitutions > 0 && CanReportDefaultChar(to)) defaultCharUsed_ = true;
    }
  }
  const int64_t count = static_cast<int64_t>(out.size() - before);
  if (output == nullptr) scratch.clear();
  return count;
}
