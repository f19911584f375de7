// Arbitrary bytes as one control-channel message through the service's
// control callback, with a fake sensor library whose start and end calls are
// only counted. A message may start or end the sensor at most once, and does
// so exactly when it is a command with a type other than 0 and a sensor
// switch, in the direction of that switch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "VRIPC.pb.h"
#include "sensor/VRSensorApi.h"
#include "service/ZIDovivivImpl.h"

namespace {

int gStarts = 0;
int gEnds = 0;

void FakeStart() { ++gStarts; }
void FakeEnd() { ++gEnds; }

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No library is loaded: the entry points are the counters above, so a
  // command changes nothing outside this process.
  VRSensorApi& sensor = VRSensorApi::Instance();
  sensor.StartSensor = &FakeStart;
  sensor.EndSensor = &FakeEnd;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gStarts = 0;
  gEnds = 0;
  // The channel delivers at most its largest message; a null pointer with a
  // length of 0 stands for the empty one.
  if (size > static_cast<size_t>(INT32_MAX)) return 0;
  ZIDovivivImpl::OnCtrlCommandCallBack(nullptr, size == 0 ? nullptr : data, static_cast<int32_t>(size));
  Check(gStarts + gEnds <= 1);

  VRIPC::VRServerCtrlCmd cmd;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const bool command = cmd.ParseFromString(bytes) && cmd.cmdtype() != 0 && cmd.has_sensoron();
  if (command) {
    Check(cmd.sensoron() ? gStarts == 1 : gEnds == 1);
  } else {
    Check(gStarts == 0 && gEnds == 0);
  }
  return 0;
}
