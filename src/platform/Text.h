// Text encodings: UTF-8 <-> wide (UTF-32 on Linux) with an ASCII fast path,
// and access to iconv for every other encoding.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Invalid input sequences become U+FFFD and conversion goes on.
std::wstring Utf8ToWide(std::string_view text);
// Characters outside Unicode (surrogates, > 0x10FFFF) become U+FFFD.
std::string WideToUtf8(std::wstring_view text);
// Appends the UTF-8 form of `text` to `out`, without a temporary string;
// characters outside Unicode become `replacement`. Zero characters are
// converted like any other.
void AppendUtf8(std::wstring_view text, std::string& out, char32_t replacement = 0xFFFD);

// One iconv conversion descriptor. Not thread-safe: one per thread or
// guarded by the owner.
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

}  // namespace platform
