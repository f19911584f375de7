/*
 * Answers help and version requests with finished text, chosen by the first argument alone. The
 * help is put together at call time from the platform layer's names and phrases, so one layout
 * serves each OS. Nothing is printed here; the caller gets the text and a true answer.
 */
#include "service/ServiceOptions.h"

#include "VRVersion.h"
#include "platform/LibraryFile.h"
#include "platform/ObjectName.h"
#include "platform/PathSeparator.h"
#include "platform/ServiceHost.h"
#include "platform/Text.h"
#include "service/StatusReport.h"

namespace {

// The help names the files and the service manager of the OS it was built
// for: a Windows administrator reading it must not be sent to systemd or to
// libVRSensor.so.
std::string HelpText() {
  const platform::ServiceManagerHelp manager = platform::ServiceManagerHelpText();
  const std::string sep = platform::WideToUtf8(VR_PATH_SEPARATOR);
  auto row = [](std::string file, const char* what) {
    // Pads the name to 30 characters so that the descriptions line up: "etc/VRConfig.xml" has 16
    // and gets 14 blanks. A name of 30 or more gets a single blank, which keeps it apart from its
    // description.
    file.resize(file.size() < 30 ? 30 : file.size() + 1, ' ');
    return "  " + file + what + "\n";
  };
  return std::string("Usage: ZIDoviviv [--help | --version]\n"
                     "The VRDataServer service: the local data hub between a VR headset's sensor\n"
                     "library and its client processes.\n"
                     "\n") +
         manager.startAndStop +
         "A second instance ends at once with status 0.\n"
         "\n"
         "Options:\n"
         "  -h, --help     print this help and exit\n"
         "      --version  print the version and exit\n"
         "\n"
         "Files beside the executable (" + manager.installFolder + " when installed):\n" +
         row("etc" + sep + "VRDovra.data", "settings: the client port (see vrconfig)") +
         row("etc" + sep + "VRConfig.xml", "log settings: levels, prepared records, KeepDays") +
         row("Log" + sep + "ZIDoviviv" + sep + "YYYY-MM-DD.log", "the daily log files") +
         row(platform::WideToUtf8(platform::SENSOR_LIBRARY_FILE), "the headset's sensor library") +
         row(platform::WideToUtf8(platform::CHANNEL_LIBRARY_FILE), "the control channel library") +
         "\n"
         "Live status: " + platform::MachineRuntimeFolder() + sep + STATUS_FILE_NAME + ", shown by 'vrctl status'.\n";
}

}  // namespace

bool ServiceInfoText(const std::vector<std::string>& arguments, std::string& text) {
  // Besides meaning a normal start, an empty list must leave here because arguments[0] is read
  // below.
  if (arguments.empty()) return false;
  if (arguments[0] == "-h" || arguments[0] == "--help") {
    text = HelpText();
    return true;
  }
  if (arguments[0] == "--version") {
    text = std::string("ZIDoviviv (VRDataServer) ") + VR_VERSION_TEXT + "\n";
    return true;
  }
  // A request in a later position is not seen, as in "x --help". `text` is left untouched on this
  // path.
  return false;
}
