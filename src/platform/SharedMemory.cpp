// What the shared memory of every OS shares: the two ways in to one
// opening (OpenObject, in the OS's SharedMemory.cpp) and the close at the
// end.
#include "platform/SharedMemory.h"

namespace platform {

SharedMemory::~SharedMemory() { Close(); }

bool SharedMemory::Open(const std::wstring& name, ObjectKind kind, size_t size, ObjectAccess access,
                        const Initialiser& initialise, const Validator& validate, Error* failure) {
  return OpenObject(name, kind, size, access, false, initialise, validate, failure);
}

bool SharedMemory::OpenExisting(const std::wstring& name, ObjectKind kind, size_t size, const Validator& validate,
                                Error* failure) {
  return OpenObject(name, kind, size, ObjectAccess::Everyone, true, {}, validate, failure);
}

}  // namespace platform
