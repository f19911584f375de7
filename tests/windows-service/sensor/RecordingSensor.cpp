// A sensor library for the whole-process checks of the installed Windows
// service: it takes VRSensor.dll's place in the installation folder and
// writes one line per call of StartSensor, EndSensor, ResetGyro and
// VRRegisterHelmetCallback, and per change of the client count, to
// VRSensor.calls beside itself (a service's environment is the service
// manager's, so no variable can name the file). GetGyro answers w=1, x=0.1,
// y=0.2, z=0.3 while started and raises helmet event 42 at most every 100 ms
// while started and a callback is registered. ResetGyro writes to an
// invalid address when a file VRSensor.fault lies beside the library: the
// fault the service's fenced server thread must catch.
//
// It starts no thread of its own: the service unloads it without ending the
// sensor, and a thread still running then (or one joined while the loader
// lock is held) would hang or crash the stop. The helmet events are raised
// on the server thread, from GetGyro, which it calls every cycle with
// clients connected.
//
// Threads: every export may be called on any thread; one lock guards the
// state and the record file.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "sensor/VRSensorAbi.h"

#define VR_EXPORT extern "C" __declspec(dllexport)

namespace {

std::mutex gLock;
bool gStarted = false;
int32_t gLastCount = -1;
VRHelmetCallback gCallback = nullptr;
void* gContext = nullptr;
ULONGLONG gLastEventTick = 0;
// Read through a volatile pointer so that the compiler keeps the write.
int* volatile gNowhere = nullptr;

// The file NAME beside this library.
std::wstring BesideLibrary(const wchar_t* name) {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&BesideLibrary), &self);
  wchar_t path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
  std::wstring folder(path, n);
  folder.resize(folder.find_last_of(L'\\') + 1);
  return folder + name;
}

// Under gLock.
void Record(const char* what, int value = 0) {
  if (FILE* f = _wfopen(BesideLibrary(L"VRSensor.calls").c_str(), L"ab")) {
    std::fprintf(f, "%s %d\n", what, value);
    std::fclose(f);
  }
}

}  // namespace

VR_EXPORT void StartSensor() {
  std::lock_guard<std::mutex> guard(gLock);
  gStarted = true;
  Record("StartSensor");
}

VR_EXPORT void EndSensor() {
  std::lock_guard<std::mutex> guard(gLock);
  gStarted = false;
  Record("EndSensor");
}

VR_EXPORT bool GetGyro(float* w, float* x, float* y, float* z) {
  VRHelmetCallback callback = nullptr;
  void* context = nullptr;
  {
    std::lock_guard<std::mutex> guard(gLock);
    if (!gStarted) return false;
    *w = 1.0f;
    *x = 0.1f;
    *y = 0.2f;
    *z = 0.3f;
    const ULONGLONG now = GetTickCount64();
    if (gCallback != nullptr && now - gLastEventTick >= 100) {
      gLastEventTick = now;
      callback = gCallback;
      context = gContext;
    }
  }
  // Outside the lock: the callback takes the service's own lock.
  if (callback != nullptr) callback(42, context);
  return true;
}

VR_EXPORT void ResetGyro() {
  bool fault = false;
  {
    std::lock_guard<std::mutex> guard(gLock);
    Record("ResetGyro");
    fault = GetFileAttributesW(BesideLibrary(L"VRSensor.fault").c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  if (fault) *gNowhere = 1;
}

VR_EXPORT void SetClientCount(int32_t count) {
  std::lock_guard<std::mutex> guard(gLock);
  if (count == gLastCount) return;
  gLastCount = count;
  Record("SetClientCount", count);
}

VR_EXPORT void VRRegisterHelmetCallback(VRHelmetCallback callback, void* context) {
  std::lock_guard<std::mutex> guard(gLock);
  gCallback = callback;
  gContext = context;
  Record("VRRegisterHelmetCallback");
}
