/*
 * Converts between UTF-8 and wide strings, where one wchar_t holds a whole code point, and between
 * other encodings through iconv. Malformed input doesn't stop a conversion: a replacement goes out
 * and reading resumes a little further on. Iconv::Convert answers false only when its converter
 * couldn't be opened.
 */
#include "platform/Text.h"

#include <errno.h>
#include <iconv.h>

namespace platform {

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {  // ASCII fast path
      out.push_back(static_cast<wchar_t>(c));
      ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t len = 0;
    uint32_t min = 0;
    // The lead byte sets the length and the smallest code point that length may carry. C0, C1 and
    // F5 to FF can't begin a valid sequence, and a stray continuation byte lands in the last
    // branch too.
    if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F; len = 2; min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F; len = 3; min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07; len = 4; min = 0x10000;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      unsigned char cc = p[i + k];
      if ((cc & 0xC0) != 0x80) break;
      cp = (cp << 6) | (cc & 0x3F);
      // Reject overlong and out-of-range forms as soon as the second byte tells.
      if (k == 1 && ((len == 3 && (cp < 0x20 || (cp >= 0x360 && cp < 0x380))) || (len == 4 && (cp < 0x10 || cp > 0x10F)))) break;
    }
    if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // A maximal invalid subpart becomes one replacement character.
      out.push_back(0xFFFD);
      // Only the bytes accepted so far are skipped, so the one that broke the sequence is read
      // afresh: E2 82 41 gives one replacement and then 'A'.
      i += (k == 0 ? 1 : k);
      continue;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += len;
  }
  return out;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  AppendUtf8(text, out);
  return out;
}

void AppendUtf8(std::wstring_view text, std::string& out, char32_t replacement) {
  // Room for the longest form, cut back at the end: the loop then writes
  // through a pointer instead of growing the string per byte.
  const size_t start = out.size();
  out.resize(start + text.size() * 4);
  // Taken after the resize, which may move the buffer.
  char* p = out.data() + start;
  for (wchar_t wc : text) {
    uint32_t cp = static_cast<uint32_t>(wc);
    if (cp < 0x80) {
      *p++ = static_cast<char>(cp);
      continue;
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = static_cast<uint32_t>(replacement);
    // ASCII input has already been handled above; this branch serves a replacement such as '?'.
    if (cp < 0x80) {
      *p++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *p++ = static_cast<char>(0xC0 | (cp >> 6));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (cp >> 12));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (cp >> 18));
      *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  out.resize(static_cast<size_t>(p - out.data()));
}

Iconv::Iconv(const char* to, const char* from) : cd_(reinterpret_cast<void*>(iconv_open(to, from))) {}

Iconv::~Iconv() {
  if (Valid()) iconv_close(reinterpret_cast<iconv_t>(cd_));
}

// iconv_open signals failure with -1, not null.
bool Iconv::Valid() const { return cd_ != reinterpret_cast<void*>(-1); }

bool Iconv::Convert(std::string_view in, std::string& out, std::string_view replacement) {
  return Convert(in, out, replacement, 1, nullptr);
}

bool Iconv::Convert(std::string_view in, std::string& out, std::string_view replacement, size_t unit,
                    size_t* substitutions) {
  if (!Valid()) return false;
  // A step of 0 would never get past a bad sequence, and the loop wouldn't end.
  if (unit == 0) unit = 1;
  auto cd = reinterpret_cast<iconv_t>(cd_);
  // Returns the converter to its initial shift state, so nothing carries over from an earlier
  // call.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char buf[4096];
  while (srcLeft > 0) {
    char* dst = buf;
    size_t dstLeft = sizeof(buf);
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (rc != static_cast<size_t>(-1)) continue;
    // The buffer is full, but its content is already appended and src has moved on, so the next
    // round continues from there.
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: skip one character of the bad sequence and substitute.
    out.append(replacement);
    if (substitutions != nullptr) ++*substitutions;
    // The unit keeps the input aligned: 2 for UTF-16 steps over a whole code unit. A shorter tail
    // is skipped whole.
    size_t skip = unit < srcLeft ? unit : srcLeft;
    src += skip;
    srcLeft -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state.
  char* dst = buf;
  size_t dstLeft = sizeof(buf);
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  out.append(buf, static_cast<size_t>(dst - buf));
  return true;
}

bool IconvKnows(const char* name) {
  iconv_t cd = iconv_open("UTF-32LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

}  // namespace platform
