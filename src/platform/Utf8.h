// UTF-8 decoding, one rule for the whole program: the text helpers, the XML
// decoder and the crash-dump writer all read UTF-8 through it, so a byte
// sequence means the same characters wherever it is read.
//
// Nothing here allocates, locks, calls the system or keeps state: every
// function may run inside a signal handler (the crash-dump writer does).
//
// Threads: any thread; nothing is shared.
#pragma once
#include <cstddef>

namespace platform {

// What DecodeUtf8 stores in *cp for bytes that are no character.
inline constexpr char32_t UTF8_INVALID = 0xFFFFFFFF;

// A code point that UTF-8 (and every Unicode form) may carry: not a
// surrogate and not beyond U+10FFFF.
constexpr bool IsUnicodeScalar(char32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// How far one invalid sequence reaches, which decides how many replacement
// characters a reader writes for broken input.
enum class Utf8Errors {
  // Up to the first byte that no valid form could have at its place
  // (Unicode's "maximal subpart"): ED A0 80 (an encoded surrogate) is three
  // errors, since no valid form has A0 after ED; E2 82 followed by 'A' is
  // one error and then 'A'.
  MaximalSubpart,
  // Every continuation byte its lead byte announces: ED A0 80 and E0 80 80
  // (overlong) are one error each. The crash-dump writer's names are read
  // this way.
  WholeSequence,
};

// Decodes the character at the start of text[0, n), n > 0, and answers the
// bytes it takes (1 to 4). *cp receives the code point, or UTF8_INVALID when
// those bytes are an invalid sequence: a byte that cannot start a character
// (80-BF, C0, C1, F5-FF), a sequence cut short by the end or by a byte that
// does not continue it, an overlong form, a surrogate, a code point beyond
// U+10FFFF. An invalid sequence takes at least one byte, so a loop over
// the answers always ends.
size_t DecodeUtf8(const char* text, size_t n, char32_t* cp, Utf8Errors errors = Utf8Errors::MaximalSubpart);

// Length of the run of bytes below 0x80 at the start of text[0, n).
size_t AsciiRun(const char* text, size_t n);

// Decodes all of text[0, n) as wide text into out[0, n) (one wchar_t per
// code point where wchar_t has 32 bits, a surrogate pair above U+FFFF where
// it has 16), by the MaximalSubpart rule, each invalid sequence becoming
// one `bad`. Never writes more than n units; with a null `out` it only
// counts. Answers the units written and adds the characters above U+FFFF
// to *supplementary (when given). Runs of ASCII are widened in blocks.
size_t DecodeUtf8ToWide(const char* text, size_t n, wchar_t* out, wchar_t bad, size_t* supplementary = nullptr);

}  // namespace platform
