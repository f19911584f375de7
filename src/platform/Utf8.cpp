// Rules of this file: it may run in a signal handler (the crash-dump
// writer decodes names with it). No allocation, no library call that
// could lock, no static state.
#include "platform/Utf8.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {
namespace {

// One character; `maximal` is the MaximalSubpart rule. A template so that
// the loop of DecodeUtf8ToWide gets the rule fixed and the call inlined.
template <bool maximal>
inline size_t DecodeOne(const unsigned char* p, size_t n, char32_t* cp) {
  const unsigned char c = p[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  uint32_t v;
  size_t len;
  uint32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    v = c & 0x1F; len = 2; min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    v = c & 0x0F; len = 3; min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    v = c & 0x07; len = 4; min = 0x10000;
  } else {
    *cp = UTF8_INVALID;
    return 1;
  }
  size_t k = 1;
  for (; k < len && k < n; ++k) {
    const unsigned char cc = p[k];
    if ((cc & 0xC0) != 0x80) break;
    v = (v << 6) | (cc & 0x3F);
    // Overlong forms (E0 80-9F, F0 80-8F), surrogates (ED A0-BF) and code
    // points beyond U+10FFFF (F4 90-BF) show at the second byte, which
    // then belongs to what follows rather than to the error.
    if constexpr (maximal) {
      if (k == 1 && ((len == 3 && (v < 0x20 || (v >= 0x360 && v < 0x380))) || (len == 4 && (v < 0x10 || v > 0x10F))))
        break;
    }
  }
  if (k < len || v < min || !IsUnicodeScalar(v)) {
    *cp = UTF8_INVALID;
    return k;
  }
  *cp = v;
  return len;
}

// Widens the run of bytes below 0x80 at the start of src[0, n) into dst;
// answers its length.
size_t WidenAscii(const unsigned char* src, size_t n, wchar_t* dst) {
  size_t i = 0;
#if defined(__SSE2__)
  if constexpr (sizeof(wchar_t) == 4) {
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      if (_mm_movemask_epi8(v) != 0) break;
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
  for (; i < n && src[i] < 0x80; ++i) dst[i] = static_cast<wchar_t>(src[i]);
  return i;
}

}  // namespace

size_t DecodeUtf8(const char* text, size_t n, char32_t* cp, Utf8Errors errors) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  return errors == Utf8Errors::MaximalSubpart ? DecodeOne<true>(p, n, cp) : DecodeOne<false>(p, n, cp);
}

size_t AsciiRun(const char* text, size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) != 0) break;
  }
#endif
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

size_t DecodeUtf8ToWide(const char* text, size_t n, wchar_t* out, wchar_t bad, size_t* supplementary) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t w = 0;
  size_t above = 0;
  size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      const size_t run = out != nullptr ? WidenAscii(p + i, n - i, out + w) : AsciiRun(text + i, n - i);
      i += run;
      w += run;
      continue;
    }
    char32_t cp;
    i += DecodeOne<true>(p + i, n - i, &cp);
    if (cp == UTF8_INVALID) {
      if (out != nullptr) out[w] = bad;
      ++w;
      continue;
    }
    if (cp > 0xFFFF) {
      ++above;
      if constexpr (sizeof(wchar_t) == 2) {
        // Four bytes became two units: still within n.
        if (out != nullptr) {
          out[w] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
          out[w + 1] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
        w += 2;
        continue;
      }
    }
    if (out != nullptr) out[w] = static_cast<wchar_t>(cp);
    ++w;
  }
  if (supplementary != nullptr) *supplementary += above;
  return w;
}

}  // namespace platform
