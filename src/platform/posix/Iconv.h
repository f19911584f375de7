// iconv for the POSIX realisation of platform/CodePageConverter.h: one
// conversion descriptor, and the glibc converter name of each code page.
// Private to src/platform/posix/ (and its tests).
//
// Threads: an Iconv is used by one thread at a time; the free functions
// may be called from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// One iconv conversion descriptor.
class Iconv {
 public:
  Iconv(const char* to, const char* from);
  ~Iconv();
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool Valid() const;

  // Converts all of `in` and appends to `out`. An invalid input sequence is
  // skipped one byte at a time and `replacement` (already in the target
  // encoding) is appended for it; an incomplete sequence at the end counts
  // as invalid. Answers false only when the descriptor is invalid.
  bool Convert(std::string_view in, std::string& out, std::string_view replacement);
  // The same for sources whose characters are `unit` bytes wide (4 for
  // WCHAR_T): a character that is invalid, incomplete or absent from the
  // target is skipped whole, replaced, and counted in *substitutions (when
  // given).
  bool Convert(std::string_view in, std::string& out, std::string_view replacement, size_t unit,
               size_t* substitutions);

 private:
  void* cd_;
};

// True when iconv knows the encoding name (as a source of conversion to
// UTF-32LE).
bool IconvKnows(const char* name);

// The iconv name that converts `codePage`; any code page without a
// converter of its own (0 and -1 included) gives the default code page's
// name, "UTF-8". Never null. (Defined with the table, in
// CodePageConverter.cpp.)
const char* IconvNameOfCodePage(int32_t codePage);

}  // namespace platform
