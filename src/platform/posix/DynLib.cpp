/*
 * Loads shared libraries and looks up their symbols through the dl functions.
 */
#include "platform/DynLib.h"

#include <dlfcn.h>

namespace platform {

void* OpenLibrary(const std::string& path, std::string* error) {
  // RTLD_NOW resolves every function reference here, so a missing one fails the load, not a later
  // call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && error != nullptr) {
    const char* text = dlerror();
    *error = text != nullptr ? text : "";
  }
  return handle;
}

void* FindSymbol(void* library, const char* name) {
  if (library == nullptr) return nullptr;
  return dlsym(library, name);
}

void CloseLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

}  // namespace platform
