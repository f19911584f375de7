/*
 * Runs text through one iconv descriptor in 4096-byte pieces, substituting what cannot be
 * converted. Each Convert resets the descriptor first, so no shift state leaks in from an earlier
 * call.
 */
#include "platform/posix/Iconv.h"

#include <errno.h>
#include <iconv.h>

namespace platform {

Iconv::Iconv(const char* to, const char* from) : cd_(reinterpret_cast<void*>(iconv_open(to, from))) {}

Iconv::~Iconv() {
  if (Valid()) iconv_close(reinterpret_cast<iconv_t>(cd_));
}

// iconv_open reports failure as -1, not null.
bool Iconv::Valid() const { return cd_ != reinterpret_cast<void*>(-1); }

bool Iconv::Convert(std::string_view in, std::string& out, std::string_view replacement) {
  return Convert(in, out, replacement, 1, nullptr);
}

bool Iconv::Convert(std::string_view in, std::string& out, std::string_view replacement, size_t unit,
                    size_t* substitutions) {
  if (!Valid()) return false;
  if (unit == 0) unit = 1;
  auto cd = reinterpret_cast<iconv_t>(cd_);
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
    // The output buffer is full; src has already advanced, so the next round goes on from there.
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: skip one character of the bad sequence and substitute.
    out.append(replacement);
    if (substitutions != nullptr) ++*substitutions;
    // Never skips past the end: with a unit of 4 and 3 bytes left, it skips 3.
    size_t skip = unit < srcLeft ? unit : srcLeft;
    src += skip;
    srcLeft -= skip;
    // Drops the state the bad sequence left, so the next character starts afresh.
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
