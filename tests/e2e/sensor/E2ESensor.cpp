// A sensor library for whole-process tests. The service loads it as
// libVRSensor.so; it writes one line per call of StartSensor, EndSensor,
// ResetGyro and per change of the client count to the file named by
// VR_E2E_SENSOR_LOG, answers GetGyro with w=1, x=0.1, y=0.2, z=0.3 while
// started, and raises helmet event 42 every 100 ms while started and a
// callback is registered. Its thread is joined in the library's destructor.
// With VR_E2E_SENSOR_CONTROL naming a file, a test steers it instead: the
// thread reads the file every 100 ms, answers GetGyro with its line
// "orientation W X Y Z", and raises the event of its line "event CODE N"
// once for each new N (and no event 42).
// With VR_E2E_SENSOR_FAULT=ResetGyro, ResetGyro writes to an invalid address.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/LibraryFile.h"
#include "sensor/VRSensorAbi.h"

namespace {

struct Sensor {
  std::mutex lock;
  std::condition_variable wake;
  bool quit = false;
  bool started = false;
  int32_t lastCount = -1;
  VRHelmetCallback callback = nullptr;
  void* context = nullptr;
  float orientation[4] = {1.0f, 0.1f, 0.2f, 0.3f};  // w, x, y, z
  long lastEventSerial = 0;
  std::thread events;

  Sensor() { events = std::thread([this] { Run(); }); }
  ~Sensor() {
    {
      std::lock_guard<std::mutex> guard(lock);
      quit = true;
    }
    wake.notify_all();
    events.join();
  }

  void Record(const char* what, int value = 0) {
    const char* path = std::getenv("VR_E2E_SENSOR_LOG");
    if (path == nullptr) return;
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%s %d\n", what, value);
      std::fclose(f);
    }
  }

  void Run() {
    std::unique_lock<std::mutex> guard(lock);
    while (!quit) {
      wake.wait_for(guard, std::chrono::milliseconds(100));
      if (quit) continue;
      int code = 42;
      if (const char* control = std::getenv("VR_E2E_SENSOR_CONTROL")) {
        code = 0;
        guard.unlock();
        std::ifstream in(control);
        guard.lock();
        std::string line;
        while (std::getline(in, line)) {
          std::istringstream words(line);
          std::string what;
          words >> what;
          float q[4];
          int eventCode = 0;
          long serial = 0;
          if (what == "orientation" && words >> q[0] >> q[1] >> q[2] >> q[3]) {
            std::copy(q, q + 4, orientation);
          } else if (what == "event" && words >> eventCode >> serial && serial != lastEventSerial) {
            lastEventSerial = serial;
            code = eventCode;
          }
        }
      }
      if (code == 0 || !started || callback == nullptr) continue;
      VRHelmetCallback cb = callback;
      void* ctx = context;
      guard.unlock();
      cb(code, ctx);
      guard.lock();
    }
  }
};

Sensor gSensor;

}  // namespace

VR_LIBRARY_EXPORT void StartSensor() {
  std::lock_guard<std::mutex> guard(gSensor.lock);
  gSensor.started = true;
  gSensor.Record("StartSensor");
}

VR_LIBRARY_EXPORT void EndSensor() {
  std::lock_guard<std::mutex> guard(gSensor.lock);
  gSensor.started = false;
  gSensor.Record("EndSensor");
}

VR_LIBRARY_EXPORT bool GetGyro(float* w, float* x, float* y, float* z) {
  std::lock_guard<std::mutex> guard(gSensor.lock);
  if (!gSensor.started) return false;
  *w = gSensor.orientation[0];
  *x = gSensor.orientation[1];
  *y = gSensor.orientation[2];
  *z = gSensor.orientation[3];
  return true;
}

VR_LIBRARY_EXPORT void ResetGyro() {
  // A library that faults on the caller's thread, as a broken driver does;
  // before taking the lock, which the fault would leave held.
  if (const char* fault = std::getenv("VR_E2E_SENSOR_FAULT"); fault != nullptr && std::string(fault) == "ResetGyro") {
    volatile uintptr_t address = 16;
    *reinterpret_cast<volatile int*>(address) = 1;
  }
  std::lock_guard<std::mutex> guard(gSensor.lock);
  gSensor.Record("ResetGyro");
}

VR_LIBRARY_EXPORT void SetClientCount(int32_t count) {
  std::lock_guard<std::mutex> guard(gSensor.lock);
  if (count == gSensor.lastCount) return;
  gSensor.lastCount = count;
  gSensor.Record("SetClientCount", count);
}

VR_LIBRARY_EXPORT void VRRegisterHelmetCallback(VRHelmetCallback callback, void* context) {
  std::lock_guard<std::mutex> guard(gSensor.lock);
  gSensor.callback = callback;
  gSensor.context = context;
  gSensor.Record("VRRegisterHelmetCallback");
}
