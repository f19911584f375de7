// What ZIDoviviv answers to its arguments before anything else runs: the
// help in the words of the OS it was built for, the version, and nothing
// for arguments that ask for neither.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VRVersion.h"
#include "platform/LibraryFile.h"
#include "platform/ObjectName.h"
#include "platform/PathSeparator.h"
#include "platform/ServiceHost.h"
#include "platform/Text.h"
#include "service/ServiceOptions.h"
#include "service/StatusReport.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ServiceOptions, HelpNamesThisSystemsFilesAndServiceManager) {
  for (const char* argument : {"--help", "-h"}) {
    std::string text;
    ASSERT_TRUE(ServiceInfoText({argument, "ignored"}, text)) << argument;
    EXPECT_EQ(text.rfind("Usage: ZIDoviviv [--help | --version]\n", 0), 0u) << text;
    const std::string sep = platform::WideToUtf8(VR_PATH_SEPARATOR);
    const platform::ServiceManagerHelp manager = platform::ServiceManagerHelpText();
    for (const std::string& part :
         {std::string(manager.startAndStop), "(" + std::string(manager.installFolder) + " when installed)",
          "  etc" + sep + "VRDovra.data ", "  etc" + sep + "VRConfig.xml ",
          "  Log" + sep + "ZIDoviviv" + sep + "YYYY-MM-DD.log ",
          "  " + platform::WideToUtf8(platform::SENSOR_LIBRARY_FILE) + " ",
          "  " + platform::WideToUtf8(platform::CHANNEL_LIBRARY_FILE) + " ",
          "Live status: " + platform::MachineRuntimeFolder() + sep + STATUS_FILE_NAME + ","}) {
      EXPECT_TRUE(Contains(text, part)) << "missing \"" << part << "\" in:\n" << text;
    }
    // Nothing of the other system's names: the fault this guards against is
    // a Windows help that sends its reader to systemd and to .so files.
    const std::string foreign = sep == "/" ? "VRSensor.dll" : "libVRSensor.so";
    EXPECT_FALSE(Contains(text, foreign)) << text;
    EXPECT_EQ(Contains(text, "systemd"), sep == "/") << text;
  }
}

TEST(ServiceOptions, VersionAndArgumentsThatRunTheService) {
  std::string text;
  ASSERT_TRUE(ServiceInfoText({"--version"}, text));
  EXPECT_EQ(text, std::string("ZIDoviviv (VRDataServer) ") + VR_VERSION_TEXT + "\n");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"--verbose"}, {"help"}, {"-H"}, {"--version=1"}}) {
    text = "untouched";
    EXPECT_FALSE(ServiceInfoText(arguments, text)) << (arguments.empty() ? "(none)" : arguments[0]);
    EXPECT_EQ(text, "untouched");
  }
}

}  // namespace
