/*
 * Keeps one library handle, null when nothing is loaded. A failed Load still drops the earlier
 * library, so addresses from GetProc must not be used after the next Load or Free.
 */
#include "util/DllLoader.h"

#include "platform/DynLib.h"
#include "platform/Text.h"

CDLLLoader::~CDLLLoader() { Free(); }

bool CDLLLoader::Load(const std::wstring& path) {
  Free();
  lastError_.clear();
  handle_ = platform::OpenLibrary(platform::WideToUtf8(path), &lastError_);
  return handle_ != nullptr;
}

void CDLLLoader::Free() {
  if (handle_ != nullptr) platform::CloseLibrary(handle_);
  handle_ = nullptr;
}

void* CDLLLoader::GetProc(const char* name) const { return platform::FindSymbol(handle_, name); }
