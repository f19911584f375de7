// vrctl sensor on | off: starts or stops the headset sensor through the
// service's control channel.
#include "SensorCommands.h"

#include <ostream>

#include "VRIPC.pb.h"
#include "VrctlCommand.h"

namespace {

// The control message's command type that the service acts on.
constexpr int CTRL_CMD_SENSOR = 1;

}  // namespace

int SendSensor(VrctlContext& context, bool on) {
  if (!context.arguments.empty()) {
    context.err << "vrctl: sensor " << (on ? "on" : "off") << " takes no arguments\n";
    return VRCTL_EXIT_USAGE;
  }
  VRIPC::VRServerCtrlCmd command;
  command.set_cmdtype(CTRL_CMD_SENSOR);
  command.set_sensoron(on);
  int status = SendOnChannel(context, command.SerializeAsString());
  if (status == VRCTL_EXIT_OK) context.out << "sensor " << (on ? "on" : "off") << ": delivered\n";
  return status;
}

namespace {

int SensorOn(VrctlContext& context) { return SendSensor(context, true); }
int SensorOff(VrctlContext& context) { return SendSensor(context, false); }

}  // namespace

VRCTL_COMMAND("sensor on", "start the headset sensor", SensorOn);
VRCTL_COMMAND("sensor off", "stop the headset sensor", SensorOff);
