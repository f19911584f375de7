// The calling shapes of the headset sensor library's six exports, shared by
// the service's binding, the simulated headset and the test library, so
// that the three can never disagree about an argument.
#pragma once
#include <cstdint>

extern "C" {

// The library calls this with an event code and the context given at
// registration, from any of its threads, until it is unloaded.
typedef bool (*VRHelmetCallback)(int32_t eventCode, void* context);

typedef void (*VRStartSensorFn)();
// w, x, y, z: the head orientation as a unit quaternion, scalar part first.
// False: no sample now (the four floats are then not to be used).
typedef bool (*VRGetGyroFn)(float* w, float* x, float* y, float* z);
typedef void (*VRResetGyroFn)();
typedef void (*VREndSensorFn)();
typedef void (*VRSetClientCountFn)(int32_t count);
typedef void (*VRRegisterHelmetCallbackFn)(VRHelmetCallback callback, void* context);

}  // extern "C"

// Export names, in the order the binding looks them up.
inline constexpr const char* SENSOR_EXPORT_START = "StartSensor";
inline constexpr const char* SENSOR_EXPORT_GET_GYRO = "GetGyro";
inline constexpr const char* SENSOR_EXPORT_RESET_GYRO = "ResetGyro";
inline constexpr const char* SENSOR_EXPORT_END = "EndSensor";
inline constexpr const char* SENSOR_EXPORT_SET_CLIENT_COUNT = "SetClientCount";
inline constexpr const char* SENSOR_EXPORT_REGISTER_HELMET_CALLBACK = "VRRegisterHelmetCallback";
