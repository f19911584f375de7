// VRSensorApi: the process-wide binding of the headset's sensor library
// (libVRSensor.so beside the executable): its module handle and six entry
// points, each null until bound. Every caller checks its own entry point and
// skips the call when it is null, so a missing or partial library only
// removes what it would have provided.
#pragma once
#include <string>

#include "platform/LibraryFile.h"
#include "sensor/VRSensorAbi.h"
#include "util/DllLoader.h"

// File name of the sensor library in the executable's folder (VRSensor.dll
// on Windows).
inline constexpr const wchar_t* SENSOR_LIBRARY_NAME = platform::SENSOR_LIBRARY_FILE;

class VRSensorApi {
 public:
  // The binding, created on first use; lives until static clean-up.
  static VRSensorApi& Instance();

  // Loads the library at path and looks up the six exports by name. False
  // when the library cannot be loaded (nothing bound) or when any export is
  // missing (the ones found stay bound). A library bound before is unbound
  // first. Service thread, while no other thread uses the entry points.
  bool Bind(const std::wstring& path);

  // Nulls the six entry points, then unloads the library. Only after the
  // server thread has ended and the control channel is closed: the entry
  // points are read without a lock.
  void Unbind();

  bool IsLoaded() const { return library.IsLoaded(); }
  // The loader's text after a failed Bind.
  const std::string& LoadError() const { return library.lastError(); }

  VRStartSensorFn StartSensor = nullptr;
  VRGetGyroFn GetGyro = nullptr;
  VRResetGyroFn ResetGyro = nullptr;
  VREndSensorFn EndSensor = nullptr;
  VRSetClientCountFn SetClientCount = nullptr;
  VRRegisterHelmetCallbackFn VRRegisterHelmetCallback = nullptr;

  VRSensorApi() = default;
  VRSensorApi(const VRSensorApi&) = delete;
  VRSensorApi& operator=(const VRSensorApi&) = delete;

 private:
  CDLLLoader library;
};
