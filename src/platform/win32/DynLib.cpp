/*
 * Loads a library from a UTF-8 path, finds its exported symbols and unloads it, with the module
 * handle passed as an untyped pointer; a null one finds no symbol and is not freed.
 */
#include "platform/DynLib.h"

#include "platform/Error.h"
#include "platform/OsTypes.h"
#include "platform/Text.h"

namespace platform {

void* OpenLibrary(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryW(Utf8ToWide(path).c_str());
  if (module == nullptr && error != nullptr) *error = SystemErrorNow().Text();
  return reinterpret_cast<void*>(module);
}

void* FindSymbol(void* library, const char* name) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace platform
