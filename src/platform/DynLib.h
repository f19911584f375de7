// Shared libraries loaded at run time.
#pragma once
#include <string>

namespace platform {

// Loads a library by path (or bare name, searched as the system does).
// Null on failure, with the loader's text in *error.
void* OpenLibrary(const std::string& path, std::string* error = nullptr);
void* FindSymbol(void* library, const char* name);
void CloseLibrary(void* library);

}  // namespace platform
