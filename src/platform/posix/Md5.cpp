/*
 * Computes MD5 digests through OpenSSL; Load must have succeeded once before Digest, which
 * otherwise returns false.
 */
#include "platform/Md5.h"

#include <openssl/evp.h>

namespace platform {

struct Md5::Impl {
  EVP_MD* md = nullptr;
  ~Impl() { EVP_MD_free(md); }
};

Md5::Md5() : impl_(std::make_unique<Impl>()) {}
Md5::~Md5() = default;

bool Md5::Load() {
  // A repeated Load keeps the algorithm already fetched; after a failure it tries again.
  if (impl_->md == nullptr) impl_->md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return impl_->md != nullptr;
}

bool Md5::Digest(const void* data, size_t length, uint8_t (&out)[MD5_DIGEST_BYTES]) const {
  if (impl_->md == nullptr) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The caller's array stays untouched when this step fails.
  if (EVP_Digest(data, length, digest, &size, impl_->md, nullptr) != 1 || size != MD5_DIGEST_BYTES) return false;
  for (size_t i = 0; i < MD5_DIGEST_BYTES; ++i) out[i] = digest[i];
  return true;
}

}  // namespace platform
