// The table of encoding names and the code pages they stand for: the names
// an XML declaration or an HTML meta tag may give, mapped to the code page
// numbers that conversions speak (platform/CodePageConverter.h).
//
// Threads: any thread; the table is constant.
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

// Every (name, code page) entry of the table, and every code page it names,
// ascending: for tests and tools.
size_t EncodingTableSize();  // 365 names
bool EncodingTableEntry(size_t i, std::wstring* name, int32_t* codePage);
size_t CodePageCount();  // 111 code pages
int32_t CodePageAt(size_t i);
