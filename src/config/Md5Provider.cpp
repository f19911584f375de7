/*
 * Wraps the platform's MD5 as lower-case hex text; Load must succeed before Md5HexDigest gives a
 * result.
 */
#include "config/Md5Provider.h"

bool Md5Provider::Load() {
  if (!loaded_) loaded_ = md5_.Load();
  return loaded_;
}

std::wstring Md5Provider::Md5HexDigest(const void* data, size_t length) const {
  uint8_t digest[platform::MD5_DIGEST_BYTES];
  if (!loaded_ || data == nullptr || length == 0 || !md5_.Digest(data, length, digest)) return {};
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring text;
  text.reserve(MD5_HEX_DIGITS);
  for (uint8_t byte : digest) {
    // High nibble first: byte 0xA5 becomes "a5".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}
