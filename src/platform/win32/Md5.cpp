// MD5 on Windows from Cryptdll.dll's MD5Init/MD5Update/MD5Final, loaded at
// run time (the library has no import library in the SDK).
#include "platform/Md5.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/OsTypes.h"

namespace platform {
namespace {

// The context the three calls share: two bit-count words, four state
// words, the 64-byte input buffer, and the digest that MD5Final fills.
struct Md5Context {
  ULONG count[2];
  ULONG state[4];
  unsigned char buffer[64];
  unsigned char digest[16];
};

using Md5InitFn = void(WINAPI*)(Md5Context*);
using Md5UpdateFn = void(WINAPI*)(Md5Context*, const unsigned char*, unsigned int);
using Md5FinalFn = void(WINAPI*)(Md5Context*);

template <typename Fn>
Fn Entry(HMODULE library, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

}  // namespace

struct Md5::Impl {
  HMODULE library = nullptr;
  Md5InitFn init = nullptr;
  Md5UpdateFn update = nullptr;
  Md5FinalFn final = nullptr;
  ~Impl() {
    if (library != nullptr) FreeLibrary(library);
  }
};

Md5::Md5() : impl_(std::make_unique<Impl>()) {}
Md5::~Md5() = default;

bool Md5::Load() {
  if (impl_->final != nullptr) return true;
  if (impl_->library == nullptr) {
    // By its full path in the system folder, never searched for: the
    // current or the executable's folder could hold another one.
    wchar_t folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    impl_->library = LoadLibraryW((std::wstring(folder, n) + L"\\cryptdll.dll").c_str());
  }
  if (impl_->library == nullptr) return false;
  impl_->init = Entry<Md5InitFn>(impl_->library, "MD5Init");
  impl_->update = Entry<Md5UpdateFn>(impl_->library, "MD5Update");
  impl_->final = Entry<Md5FinalFn>(impl_->library, "MD5Final");
  if (impl_->init == nullptr || impl_->update == nullptr || impl_->final == nullptr) {
    impl_->final = nullptr;
    return false;
  }
  return true;
}

bool Md5::Digest(const void* data, size_t length, uint8_t (&out)[MD5_DIGEST_BYTES]) const {
  if (impl_->final == nullptr) return false;
  Md5Context context{};
  impl_->init(&context);
  // MD5Update takes a 32-bit length: a larger range goes in pieces.
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (length > 0) {
    const size_t piece = std::min<size_t>(length, 0x40000000u);
    impl_->update(&context, bytes, static_cast<unsigned int>(piece));
    bytes += piece;
    length -= piece;
  }
  impl_->final(&context);
  std::memcpy(out, context.digest, MD5_DIGEST_BYTES);
  return true;
}

}  // namespace platform
