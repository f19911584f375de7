// The service's wrapper of the control channel, each case in a process of
// its own (the library binding is process-wide) started from a copy of this
// binary in a folder of the test's making, with or without a channel
// library beside it or in the installation directory. (posix/FileMapTest.cpp:
// the Linux loader's words for a missing library.)
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "common/ChildProcess.h"
#include "common/TestSupport.h"
#include "platform/DynLib.h"
#include "platform/Text.h"
#include "shm/FileMapInstallation.h"
#include "shm/VRFileMapApiDefs.h"
#include "util/FormatText.h"

namespace {

using shmtest::ChildProcess;
using shmtest::ChildRun;
using shmtest::Installation;
using shmtest::kLibrary;
using shmtest::LoadFailedLine;

// As a regular expression.
const std::string kOpened = "Create\\(1\\);Open\\(Global\\\\vrtest-A,0\\);Create\\(1\\);Open\\(Global\\\\vrtest-B,0\\);";

TEST(FileMapChannel, NoLibraryAnywhere) {
  Installation app;
  ChildRun run = app.FileMap();
  EXPECT_EQ(run.Value("same="), "1 distinct=1");
  EXPECT_EQ(run.Value("channel="), "0");
  // One line per wrapper creation; a bare name is not searched for.
  EXPECT_EQ(run.All("log="), std::vector<std::string>(2, LoadFailedLine(kLibrary)));
  const std::string why = platform::WideToUtf8(FormatText(FILEMAP_DEBUG_FORMAT, FILEMAP_LOG_SOURCE,
                                                          FILEMAP_LOG_LOAD_FAILED.line, FILEMAP_TEXT_NOT_ABSOLUTE));
  EXPECT_EQ(run.All("debug="), std::vector<std::string>(2, why));
  EXPECT_EQ(run.Value("journal="), "<none>");
}

struct LibraryCase {
  const char* name;
  std::string beside;     // library copied beside the executable
  std::string installed;  // library copied into the installation directory
  std::string ready;      // what the stand-in's IsReady answers
  std::string channel;
  std::string journal;    // regular expression
};

const std::string kCalls = kOpened + "SetCallback\\(0\\);IsReady;";

void ExpectWrapperCalls(const std::vector<LibraryCase>& cases) {
  for (const LibraryCase& c : cases) {
    SCOPED_TRACE(c.name);
    Installation app;
    if (!c.beside.empty()) app.Beside(c.beside);
    if (!c.installed.empty()) {
      app.Installed(c.installed);
      app.RecordInstallDirectory();
    }
    ChildRun run = app.FileMap(c.ready);
    EXPECT_EQ(run.Value("same="), "1 distinct=1");
    EXPECT_EQ(run.Value("channel="), c.channel);
    EXPECT_TRUE(run.All("log=").empty()) << "only a failed load is logged";
    std::string journal = run.Value("journal=");
    EXPECT_TRUE(std::regex_match(journal, std::regex(c.journal))) << journal;
  }
}

TEST(FileMapChannel, WrapperCallsWithEachKindOfLibrary) {
  ExpectWrapperCalls({
      {"ready at once: no second name", VRTEST_FAKE_CHANNEL_full, "", "1", "1", kCalls + "Close;"},
      {"not ready: a unique name", VRTEST_FAKE_CHANNEL_full, "", "0", "1",
       kCalls + "OpenAs\\(Global\\\\[0-9A-F]{32}\\);Close;"},
      {"without ReleaseInstance the wrapper works", VRTEST_FAKE_CHANNEL_no_release, "", "1", "1", kCalls + "Close;"},
      {"CreateInstance answers false: inert", VRTEST_FAKE_CHANNEL_refuses, "", "1", "0", "Create\\(1\\);Create\\(1\\);"},
      {"no CreateInstance: inert", VRTEST_FAKE_CHANNEL_no_create, "", "1", "0", ""},
  });
}

// The cases that record the installation directory in the registry (see
// RecordInstallDirectory).
TEST(FileMapChannel, WrapperCallsWithALibraryInTheInstallationDirectory) {
  ExpectWrapperCalls({
      {"from the installation directory", "", VRTEST_FAKE_CHANNEL_full, "1", "1", kCalls + "Close;"},
      {"beside the executable wins", VRTEST_FAKE_CHANNEL_full, VRTEST_FAKE_CHANNEL_refuses, "1", "1", kCalls + "Close;"},
  });
}

TEST(FileMapChannel, TheServiceSideReceivesUntilStop) {
  Installation app;
  app.Beside(VRTEST_CHANNEL_LIBRARY);
  void* library = platform::OpenLibrary(VRTEST_CHANNEL_LIBRARY);
  auto create = reinterpret_cast<CreateInstanceFn>(platform::FindSymbol(library, CHANNEL_EXPORT_CREATE));
  auto release = reinterpret_cast<ReleaseInstanceFn>(platform::FindSymbol(library, CHANNEL_EXPORT_RELEASE));
  ASSERT_NE(create, nullptr);
  VRInterProcessChannel* sender = nullptr;
  ASSERT_TRUE(create(CHANNEL_KIND_DEFAULT, &sender));

  const std::wstring name = shmtest::UniqueChannelName();
  ChildProcess service;
  ASSERT_TRUE(app.Start(service, {"filemap-listen", platform::WideToUtf8(name)}));
  ASSERT_TRUE(service.ExpectLine("ready channel=1")) << service.ErrorOutput();
  const std::string command("\x08\x01\x10\x01", 4);
  ASSERT_TRUE(sender->Send(name, command));
  EXPECT_TRUE(service.ExpectLine("got=" + shmtest::Hex(command)));
  service.WriteLine("stop");
  ASSERT_TRUE(service.ExpectLine("stopped"));
  EXPECT_FALSE(sender->Send(name, command)) << "nobody listens after Stop";
  EXPECT_FALSE(sender->IsListening(name));
  service.WriteLine("exit");
  EXPECT_EQ(service.Wait(), 0);
  EXPECT_EQ(service.RestOfOutput(), "") << "no callback after Stop";
  release(sender);
  platform::CloseLibrary(library);
}

}  // namespace
