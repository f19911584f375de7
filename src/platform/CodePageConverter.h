// Conversion between text in a code page, named by its number as the
// Windows API names it (1252, 936, 20866, ...; 65001 is UTF-8, 1200/1201
// UTF-16 LE/BE, 12000/12001 UTF-32 LE/BE), and the platform's wide text.
// Which code pages a system converts is its own affair: ask
// CodePageSupported before relying on one; callers fall back to their
// default for the rest.
//
// Threads: a converter is used by one thread at a time; distinct converters
// may work at once. CodePageSupported may be called from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// True when this system has a converter of its own for `codePage` (and not
// merely a near relative that would turn bytes into the wrong characters).
bool CodePageSupported(int32_t codePage);

class CodePageConverter {
 public:
  explicit CodePageConverter(int32_t codePage);
  ~CodePageConverter();
  CodePageConverter(const CodePageConverter&) = delete;
  CodePageConverter& operator=(const CodePageConverter&) = delete;

  int32_t CodePage() const { return codePage_; }

  // Appends the wide text of `bytes` (text in the code page) to `out`. An
  // invalid byte sequence is skipped one byte at a time, each skipped byte
  // becoming `replacement`; an incomplete sequence at the end counts as
  // invalid. Answers false, appending nothing, when this system cannot
  // convert the code page.
  bool ToWide(std::string_view bytes, std::wstring& out, wchar_t replacement = 0xFFFD);
  // Appends `text` in the code page to `out`. A character that is invalid
  // or that the code page cannot hold becomes `defaultChar` and is counted
  // in *defaulted (when given). Answers false, appending nothing, when this
  // system cannot convert the code page.
  bool FromWide(std::wstring_view text, std::string& out, char defaultChar = '?', size_t* defaulted = nullptr);

 private:
  struct Impl;  // the system's conversion state, one per direction
  int32_t codePage_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
