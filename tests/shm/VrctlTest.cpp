// vrctl against a listener of our own on a channel of its own (never the
// service's real channel, which a running service may hold).
#include <gtest/gtest.h>

#include <filesystem>

#include "common/ChildProcess.h"
#include "ShmChildRoles.h"
#include "common/TestSupport.h"
#include "config/InstallDirectory.h"
#include "platform/DynLib.h"
#include "platform/Text.h"
#include "shm/VRFileMapApiDefs.h"
#include "shm/VRInterProcessChannel.h"

namespace {

using shmtest::ChildOptions;
using shmtest::ChildProcess;

// The status stays -1 when the child could not be started, which equals none of the exit statuses
// expected below.
struct Result {
  int status = -1;
  std::string out, err;
};

// Blocks until the child has ended and only then collects what it wrote. The executable can be
// replaced so that a test can run a copy from another folder.
Result RunVrctl(const std::vector<std::string>& args, const std::string& executable = VRTEST_VRCTL) {
  ChildProcess child;
  ChildOptions options;
  options.executable = executable;
  options.arguments = args;
  Result r;
  if (!child.Start(options)) return r;
  r.status = child.Wait();
  r.out = child.RestOfOutput();
  r.err = child.ErrorOutput();
  return r;
}

// The channel calls Receive on a thread of the library while the test thread polls Count, so both
// take the lock. The context pointer is the Received object itself.
struct Received {
  std::mutex lock;
  std::vector<std::string> messages;
  static void Receive(void* context, const void* data, int32_t length) {
    auto* self = static_cast<Received*>(context);
    std::lock_guard<std::mutex> guard(self->lock);
    // Built from pointer and length, because a message may contain zero bytes: the "off" message
    // ends in one.
    self->messages.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return messages.size();
  }
};

TEST(Vrctl, SensorCommandsAreDeliveredAsControlMessages) {
  void* library = platform::OpenLibrary(VRTEST_CHANNEL_LIBRARY);
  auto create = reinterpret_cast<CreateInstanceFn>(platform::FindSymbol(library, CHANNEL_EXPORT_CREATE));
  auto release = reinterpret_cast<ReleaseInstanceFn>(platform::FindSymbol(library, CHANNEL_EXPORT_RELEASE));
  ASSERT_NE(create, nullptr);
  VRInterProcessChannel* listener = nullptr;
  ASSERT_TRUE(create(CHANNEL_KIND_DEFAULT, &listener));
  Received received;
  const std::wstring name = shmtest::UniqueChannelName();
  const std::string channel = platform::WideToUtf8(name);
  // Set before Open, so that the callback is in place by the time a message can arrive.
  ASSERT_TRUE(listener->SetCallback(CHANNEL_MODE_LIBRARY_THREAD, &Received::Receive, &received));
  ASSERT_TRUE(listener->Open(name, CHANNEL_OPEN_RECEIVE));

  Result on = RunVrctl({"--channel", channel, "sensor", "on"});
  EXPECT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(on.out, "sensor on: delivered\n");
  Result off = RunVrctl({"--channel", channel, "sensor", "off"});
  EXPECT_EQ(off.status, 0) << off.err;
  // The callback runs on another thread, so the exit of vrctl alone does not show that it has run.
  // Both commands have ended by now, so with two messages in, the list is read below without the
  // lock.
  ASSERT_TRUE(vrtest::WaitFor([&] { return received.Count() == 2; }));
  // VRServerCtrlCmd {cmdType 1, sensorOn true / false}.
  EXPECT_EQ(shmtest::Hex(received.messages[0]), "08011001");
  // Only the last byte differs from "on": false is sent as an explicit 00, not left out.
  EXPECT_EQ(shmtest::Hex(received.messages[1]), "08011000");
  // The listener goes before the library, whose code it runs. From here on nobody listens on the
  // channel, which the last run relies on.
  release(listener);
  platform::CloseLibrary(library);

  Result nobody = RunVrctl({"--channel", channel, "sensor", "on"});
  EXPECT_EQ(nobody.status, 1);
  EXPECT_EQ(nobody.err, "vrctl: not delivered: no service listening on " + channel + "\n");
}

TEST(Vrctl, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string firstLine;
  };
  const std::vector<Case> cases = {
      {{}, 2, "vrctl: no command given"},
      {{"sensor"}, 2, "vrctl: unknown command: sensor"},
      {{"sensor", "sideways"}, 2, "vrctl: unknown command: sensor sideways"},
      {{"sensor", "on", "now"}, 2, "vrctl: sensor on takes no arguments"},
      {{"--channel"}, 2, "vrctl: unknown option or missing value: --channel"},
      {{"--bogus", "sensor", "on"}, 2, "vrctl: unknown option or missing value: --bogus"},
  };
  for (const Case& c : cases) {
    Result r = RunVrctl(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Only the first line is compared, more may follow it. Without a line break find answers npos
    // and substr takes the whole text.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstLine);
  }
  Result help = RunVrctl({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("sensor on"), std::string::npos);
  EXPECT_NE(help.out.find("sensor off"), std::string::npos);
}

TEST(Vrctl, WithoutTheLibraryItSaysSo) {
  // With an installation recorded, vrctl would look there too and might find the library.
  if (!GetInstallDirectory().empty()) GTEST_SKIP() << "an installation is recorded on this machine";
  vrtest::TempDir dir;
  const std::string copy = dir.path() + "/" + std::filesystem::path(VRTEST_VRCTL).filename().string();
  // The copy stands alone in a fresh folder, so there is no library beside it.
  std::filesystem::copy_file(VRTEST_VRCTL, copy);
  Result r = RunVrctl({"--channel", "Global\\vrtest-none", "sensor", "on"}, copy);
  EXPECT_EQ(r.status, 3);
  // At the start of a line, after whatever the debug channel wrote to
  // standard error about the failed load (Linux writes its report there).
  const std::string library = platform::WideToUtf8(FILEMAP_LIBRARY_NAME);
  const std::string said = "vrctl: cannot load " + library + " (looked beside vrctl and in the installation directory)\n";
  // The last occurrence is taken. It must be found before going on, since substr throws on npos.
  const size_t at = r.err.rfind(said);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_TRUE(at == 0 || r.err[at - 1] == '\n') << r.err;
  // Equal up to the end of the text, so nothing may follow the message.
  EXPECT_EQ(r.err.substr(at), said) << "the last line";
}

}  // namespace
