#include "service/ServiceOptions.h"

#include "VRVersion.h"

namespace {

constexpr const char* HELP_TEXT =
    "Usage: ZIDoviviv [--help | --version]\n"
    "The VRDataServer service: the local data hub between a VR headset's sensor\n"
    "library and its client processes.\n"
    "\n"
    "Without arguments it runs the service in the foreground; systemd starts it\n"
    "from vrdataserver.service. SIGTERM, SIGINT or SIGHUP stop it (exit status 0).\n"
    "A second instance ends at once with status 0.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and exit\n"
    "\n"
    "Files beside the executable (/opt/VRDataServer when installed):\n"
    "  etc/VRDovra.data              settings: the client port (see vrconfig)\n"
    "  etc/VRConfig.xml              log settings: levels, prepared records, KeepDays\n"
    "  Log/ZIDoviviv/YYYY-MM-DD.log  the daily log files\n"
    "  libVRSensor.so                the headset's sensor library\n"
    "  libVRInterProcess.so          the control channel library\n"
    "\n"
    "Live status: /run/VRDataServer/status.json, shown by 'vrctl status'.\n";

}  // namespace

bool ServiceInfoText(const std::vector<std::string>& arguments, std::string& text) {
  if (arguments.empty()) return false;
  if (arguments[0] == "-h" || arguments[0] == "--help") {
    text = HELP_TEXT;
    return true;
  }
  if (arguments[0] == "--version") {
    text = std::string("ZIDoviviv (VRDataServer) ") + VR_VERSION_TEXT + "\n";
    return true;
  }
  return false;
}
