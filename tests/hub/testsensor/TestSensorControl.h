// The test sensor library's control exports and a small handle that loads
// them. The library records every call of the six sensor exports and answers
// GetGyro as the test says; helmet events the test raises are delivered in
// order from the library's own thread, as a real sensor library would.
#pragma once
#include <cstdint>
#include <string>

extern "C" {
enum TestSensorCall : int32_t {
  TESTSENSOR_START = 0,
  TESTSENSOR_GET_GYRO,
  TESTSENSOR_RESET_GYRO,
  TESTSENSOR_END,
  TESTSENSOR_SET_CLIENT_COUNT,
  TESTSENSOR_REGISTER,
  TESTSENSOR_CALL_KINDS
};
// Back to the initial answers and counts; forgets the registered callback
// and returns only when no call of it is in flight.
typedef void (*TestSensorResetFn)();
typedef void (*TestSensorSetGyroFn)(bool ok, float w, float x, float y, float z);
typedef int64_t (*TestSensorCallCountFn)(int32_t call);
// Copies up to max of the most recent SetClientCount arguments, oldest
// first; answers how many were copied.
typedef int32_t (*TestSensorClientCountsFn)(int32_t* out, int32_t max);
typedef void (*TestSensorRaiseEventsFn)(const int32_t* codes, int32_t count);
typedef int64_t (*TestSensorEventsDeliveredFn)();
// Nonzero: the library's thread calls the callback with `code` over and over
// until stopped with 0 or unloaded.
typedef void (*TestSensorStreamEventsFn)(int32_t on, int32_t code);
}

#if defined(VR_TESTSENSOR_PATH)
#include "platform/DynLib.h"

namespace vrtest {

// Holds a reference of its own on the test library; close it before a test
// checks that the service's binding unloads the library.
class TestSensor {
 public:
  explicit TestSensor(const std::string& path = VR_TESTSENSOR_PATH) {
    handle = platform::OpenLibrary(path);
    if (handle == nullptr) return;
    Reset = reinterpret_cast<TestSensorResetFn>(platform::FindSymbol(handle, "TestSensorReset"));
    SetGyro = reinterpret_cast<TestSensorSetGyroFn>(platform::FindSymbol(handle, "TestSensorSetGyro"));
    CallCount = reinterpret_cast<TestSensorCallCountFn>(platform::FindSymbol(handle, "TestSensorCallCount"));
    ClientCounts = reinterpret_cast<TestSensorClientCountsFn>(platform::FindSymbol(handle, "TestSensorClientCounts"));
    RaiseEvents = reinterpret_cast<TestSensorRaiseEventsFn>(platform::FindSymbol(handle, "TestSensorRaiseEvents"));
    EventsDelivered =
        reinterpret_cast<TestSensorEventsDeliveredFn>(platform::FindSymbol(handle, "TestSensorEventsDelivered"));
    StreamEvents = reinterpret_cast<TestSensorStreamEventsFn>(platform::FindSymbol(handle, "TestSensorStreamEvents"));
    if (Reset != nullptr) Reset();
  }
  ~TestSensor() { Close(); }
  TestSensor(const TestSensor&) = delete;
  TestSensor& operator=(const TestSensor&) = delete;

  bool Ok() const {
    return handle != nullptr && Reset && SetGyro && CallCount && ClientCounts && RaiseEvents && EventsDelivered &&
           StreamEvents;
  }
  void Close() {
    if (handle != nullptr) platform::CloseLibrary(handle);
    handle = nullptr;
  }

  TestSensorResetFn Reset = nullptr;
  TestSensorSetGyroFn SetGyro = nullptr;
  TestSensorCallCountFn CallCount = nullptr;
  TestSensorClientCountsFn ClientCounts = nullptr;
  TestSensorRaiseEventsFn RaiseEvents = nullptr;
  TestSensorEventsDeliveredFn EventsDelivered = nullptr;
  TestSensorStreamEventsFn StreamEvents = nullptr;

 private:
  void* handle = nullptr;
};

}  // namespace vrtest
#endif
