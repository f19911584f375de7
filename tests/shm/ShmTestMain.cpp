// main() of shm_test. Run plainly it runs the tests, with an object-name
// prefix of its own so that the store and channel objects of a running
// service or of another test run are never touched, and removes its objects
// at the end. Started as "shm_test --child ROLE ARGS..." it plays one part of
// a multi-process test (see ShmChildRoles.cpp) and exits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ShmChildRoles.h"
#include "platform/Guid.h"
#include "platform/ObjectName.h"
#include "platform/Registry.h"

int main(int argc, char** argv) {
  const char* prefix = std::getenv("VRTEST_OBJECT_PREFIX");
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
    if (prefix != nullptr) platform::SetObjectNamePrefixForTest(prefix);
    if (const char* root = std::getenv("VRTEST_REGISTRY_ROOT")) platform::SetRegistryRootForTest(std::string(root));
    return shmtest::RunChildRole(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  }
  uint8_t guid[16] = {};
  platform::NewGuid(guid);
  char tag[16];
  std::snprintf(tag, sizeof(tag), "t%02x%02x%02x%02x", guid[0], guid[1], guid[2], guid[3]);
  platform::SetObjectNamePrefixForTest(tag);
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  platform::RemoveTestObjects();
  return result;
}
