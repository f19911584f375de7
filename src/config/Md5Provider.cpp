#include "config/Md5Provider.h"

#include <openssl/evp.h>

Md5Provider::~Md5Provider() { EVP_MD_free(md_); }

bool Md5Provider::Load() {
  if (md_ == nullptr) md_ = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md_ != nullptr;
}

std::wstring Md5Provider::Md5HexDigest(const void* data, size_t length) const {
  if (md_ == nullptr || data == nullptr || length == 0) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data, length, digest, &size, md_, nullptr) != 1 || size * 2 != MD5_HEX_DIGITS) return {};
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring text;
  text.reserve(MD5_HEX_DIGITS);
  for (unsigned int i = 0; i < size; ++i) {
    text.push_back(kDigits[digest[i] >> 4]);
    text.push_back(kDigits[digest[i] & 0x0F]);
  }
  return text;
}
