// libVRInterProcess.so unloaded while its channel listens: its thread stops
// and the library leaves the process (Linux: read from /proc/self/maps).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/TestSupport.h"
#include "platform/DynLib.h"
#include "platform/LocalChannel.h"
#include "platform/ObjectName.h"
#include "shm/ChannelInbox.h"
#include "shm/ShmChildRoles.h"
#include "shm/VRInterProcessChannel.h"

namespace {

using shmtest::Inbox;

bool Mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(path) != std::string::npos;
}

// Whether the library is still mapped is read from /proc/self/maps.
TEST(ChannelLibraryUnload, UnloadingStopsItsThreadsAndReallyUnloads) {
  const std::string path = VRTEST_CHANNEL_LIBRARY;
  ASSERT_FALSE(Mapped(path)) << "another test left the library loaded";
  const std::wstring name = shmtest::UniqueChannelName();
  void* library = platform::OpenLibrary(path);
  ASSERT_NE(library, nullptr);
  auto create = reinterpret_cast<CreateInstanceFn>(platform::FindSymbol(library, CHANNEL_EXPORT_CREATE));
  VRInterProcessChannel* channel = nullptr;
  ASSERT_TRUE(create(CHANNEL_KIND_DEFAULT, &channel));
  Inbox inbox;
  ASSERT_TRUE(channel->SetCallback(CHANNEL_MODE_LIBRARY_THREAD, &Inbox::Receive, &inbox));
  ASSERT_TRUE(channel->Open(name, CHANNEL_OPEN_RECEIVE));
  // The library follows this test process's object prefix (it is in the
  // environment), so it binds the file this process maps the name to.
  const std::string socketName = platform::ObjectPath(name, platform::ObjectKind::Channel);
  ASSERT_TRUE(platform::LocalChannelSend(socketName, "x", 1, 1000).ok());
  ASSERT_TRUE(vrtest::WaitFor([&] { return inbox.Count() == 1; }));
  // Never released: the library's destructor closes it and joins its thread.
  platform::CloseLibrary(library);
  EXPECT_FALSE(Mapped(path));
  EXPECT_FALSE(platform::LocalChannelBound(socketName));
}

}  // namespace
