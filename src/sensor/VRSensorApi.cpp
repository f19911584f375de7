#include "sensor/VRSensorApi.h"

namespace {

template <typename Fn>
bool Lookup(const CDLLLoader& library, const char* name, Fn& entry) {
  entry = reinterpret_cast<Fn>(library.GetProc(name));
  return entry != nullptr;
}
}  // namespace

VRSensorApi& VRSensorApi::Instance() {
  // Thread-safe first use; destroyed at static clean-up, which unloads a
  // library that is still bound.
  static VRSensorApi instance;
  return instance;
}

bool VRSensorApi::Bind(const std::wstring& path) {
  if (library.IsLoaded()) Unbind();
  if (!library.Load(path)) return false;
  bool all = true;
  // Every lookup runs, so that a partial library still binds what it has.
  all &= Lookup(library, SENSOR_EXPORT_START, StartSensor);
  all &= Lookup(library, SENSOR_EXPORT_GET_GYRO, GetGyro);
  all &= Lookup(library, SENSOR_EXPORT_RESET_GYRO, ResetGyro);
  all &= Lookup(library, SENSOR_EXPORT_END, EndSensor);
  all &= Lookup(library, SENSOR_EXPORT_SET_CLIENT_COUNT, SetClientCount);
  all &= Lookup(library, SENSOR_EXPORT_REGISTER_HELMET_CALLBACK, VRRegisterHelmetCallback);
  return all;
}

void VRSensorApi::Unbind() {
  StartSensor = nullptr;
  GetGyro = nullptr;
  ResetGyro = nullptr;
  EndSensor = nullptr;
  SetClientCount = nullptr;
  VRRegisterHelmetCallback = nullptr;
  library.Free();
}
