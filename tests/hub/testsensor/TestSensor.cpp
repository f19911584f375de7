// The test sensor library: records calls, answers as told, delivers helmet
// events from its own thread. The thread starts with the first call that may
// deliver an event and is joined by the library's destructor, as the real
// library's must be, so that the service may unload it at any time.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "hub/testsensor/TestSensorControl.h"
#include "platform/LibraryFile.h"
#include "platform/LibraryThread.h"
#include "sensor/VRSensorAbi.h"

namespace {

// Limit on the remembered SetClientCount arguments; beyond it the oldest one is dropped for each
// new one.
constexpr size_t CLIENT_COUNT_HISTORY = 4096;

// State shared by the exports and the delivery thread. Exports change it under lock and signal
// wake; Deliver takes events out and signals idle after each callback. The call counters are
// atomic, so counting needs no lock.
class Sensor {
 public:
  // Not started by the constructor: that runs in the library's load code.
  void EnsureThread() {
    // Without this lock two first calls at once could both find no thread and both start one.
    std::lock_guard<std::mutex> guard(startLock);
    if (!thread.Joinable()) thread.Start([](void* self) { static_cast<Sensor*>(self)->Deliver(); }, this);
  }

  void Shutdown() {
    {
      // The inner scope gives lock back before the join: Deliver needs it to see quit and return,
      // so joining while holding it would never end.
      std::lock_guard<std::mutex> guard(lock);
      quit = true;
      wake.notify_all();
    }
    std::lock_guard<std::mutex> guard(startLock);
    thread.Join();
  }

  // Also forgets the registered callback and waits for a call in flight to
  // return, so that the test may destroy the callback's context afterwards.
  void Reset() {
    std::unique_lock<std::mutex> guard(lock);
    callback = nullptr;
    context = nullptr;
    // The callback is cleared first, so Deliver picks up no further call with it. The wait
    // releases lock, which Deliver needs to finish the call in flight. Calling Reset from inside
    // the callback would therefore wait for itself forever.
    idle.wait(guard, [this] { return !delivering; });
    for (auto& c : calls) c.store(0);
    gyroOk = false;
    gyro[0] = 1;
    gyro[1] = gyro[2] = gyro[3] = 0;
    clientCounts.clear();
    events.clear();
    delivered = 0;
    stream = false;
  }

  void Count(int32_t call) { calls[call].fetch_add(1); }
  int64_t CallCount(int32_t call) const {
    // An unknown kind answers -1, which a test can tell from a kind that was not called yet.
    return call >= 0 && call < TESTSENSOR_CALL_KINDS ? calls[call].load() : -1;
  }

  void SetGyro(bool ok, float w, float x, float y, float z) {
    std::lock_guard<std::mutex> guard(lock);
    gyroOk = ok;
    gyro[0] = w;
    gyro[1] = x;
    gyro[2] = y;
    gyro[3] = z;
  }

  bool GetGyro(float* w, float* x, float* y, float* z) {
    Count(TESTSENSOR_GET_GYRO);
    std::lock_guard<std::mutex> guard(lock);
    // On failure the outputs stay untouched, yet the call has already been counted.
    if (!gyroOk || w == nullptr || x == nullptr || y == nullptr || z == nullptr) return false;
    *w = gyro[0];
    *x = gyro[1];
    *y = gyro[2];
    *z = gyro[3];
    return true;
  }

  void SetClientCount(int32_t n) {
    Count(TESTSENSOR_SET_CLIENT_COUNT);
    std::lock_guard<std::mutex> guard(lock);
    if (clientCounts.size() == CLIENT_COUNT_HISTORY) clientCounts.pop_front();
    clientCounts.push_back(n);
  }

  int32_t ClientCounts(int32_t* out, int32_t max) {
    std::lock_guard<std::mutex> guard(lock);
    if (out == nullptr || max <= 0) return 0;
    size_t n = std::min(clientCounts.size(), static_cast<size_t>(max));
    // Takes the last n entries: with 5, 6, 7 held and max 2, out receives 6, 7.
    std::copy(clientCounts.end() - static_cast<std::ptrdiff_t>(n), clientCounts.end(), out);
    return static_cast<int32_t>(n);
  }

  void Register(VRHelmetCallback cb, void* ctx) {
    Count(TESTSENSOR_REGISTER);
    EnsureThread();
    std::lock_guard<std::mutex> guard(lock);
    callback = cb;
    context = ctx;
    // Events raised before a callback was registered are still queued, so the thread must wake to
    // deliver them now.
    wake.notify_all();
  }

  void Raise(const int32_t* codes, int32_t count) {
    EnsureThread();
    std::lock_guard<std::mutex> guard(lock);
    // A null array or a count of zero or less adds nothing.
    for (int32_t i = 0; codes != nullptr && i < count; ++i) events.push_back(codes[i]);
    wake.notify_all();
  }

  int64_t Delivered() {
    std::lock_guard<std::mutex> guard(lock);
    return delivered;
  }

  void Stream(int32_t on, int32_t code) {
    EnsureThread();
    std::lock_guard<std::mutex> guard(lock);
    stream = on != 0;
    streamCode = code;
    wake.notify_all();
  }

 private:
  void Deliver() {
    std::unique_lock<std::mutex> guard(lock);
    while (!quit) {
      // Events are kept, not dropped, while no callback is registered. The loop tests everything
      // again after each wake, so a spurious one does no harm.
      if (callback == nullptr || (events.empty() && !stream)) {
        wake.wait(guard);
        continue;
      }
      // Queued events go before the streamed code: with 7 queued and 9 streaming, the callback
      // gets 7, then 9 repeatedly.
      int32_t code = streamCode;
      if (!events.empty()) {
        code = events.front();
        events.pop_front();
      }
      // Copied while lock is held, because Register or Reset may change both members once it is
      // released.
      VRHelmetCallback cb = callback;
      void* ctx = context;
      delivering = true;
      // The callback runs without lock, so it may itself call exports that take it, such as
      // raising another event.
      guard.unlock();
      cb(code, ctx);
      guard.lock();
      delivering = false;
      // Counted after the callback has returned, so a test that sees the new total knows the call
      // is over.
      ++delivered;
      idle.notify_all();
    }
  }

  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable idle;
  bool delivering = false;
  std::mutex startLock;  // orders the thread's start with its join
  platform::LibraryThread thread;
  bool quit = false;
  std::atomic<int64_t> calls[TESTSENSOR_CALL_KINDS] = {};
  bool gyroOk = false;
  float gyro[4] = {1, 0, 0, 0};
  std::deque<int32_t> clientCounts;
  std::deque<int32_t> events;
  int64_t delivered = 0;
  bool stream = false;
  int32_t streamCode = 0;
  VRHelmetCallback callback = nullptr;
  void* context = nullptr;
};

// Raw storage keeps the object's lifetime in the hands of the two functions below, with no static
// constructor or destructor of its own.
alignas(Sensor) unsigned char gStorage[sizeof(Sensor)];
Sensor* gSensor = nullptr;

__attribute__((constructor)) void CreateSensor() { gSensor = new (gStorage) Sensor(); }

__attribute__((destructor)) void DestroySensor() {
  if (gSensor == nullptr) return;
  // The thread uses the mutexes and queues, so it must be joined before they are destroyed and the
  // library's code is unmapped.
  gSensor->Shutdown();
  gSensor->~Sensor();
  gSensor = nullptr;
}

}  // namespace

VR_LIBRARY_EXPORT void StartSensor() { gSensor->Count(TESTSENSOR_START); }
VR_LIBRARY_EXPORT bool GetGyro(float* w, float* x, float* y, float* z) { return gSensor->GetGyro(w, x, y, z); }
VR_LIBRARY_EXPORT void ResetGyro() { gSensor->Count(TESTSENSOR_RESET_GYRO); }
VR_LIBRARY_EXPORT void EndSensor() { gSensor->Count(TESTSENSOR_END); }
#if !defined(VR_TESTSENSOR_PARTIAL)
// A build with VR_TESTSENSOR_PARTIAL lacks these two exports, giving a library with only part of
// the sensor interface.
VR_LIBRARY_EXPORT void SetClientCount(int32_t count) { gSensor->SetClientCount(count); }
VR_LIBRARY_EXPORT void VRRegisterHelmetCallback(VRHelmetCallback callback, void* context) {
  gSensor->Register(callback, context);
}
#endif

// The TestSensor handle looks up this and the following exports by name; renaming one makes its
// Ok() answer false.
VR_LIBRARY_EXPORT void TestSensorReset() { gSensor->Reset(); }
VR_LIBRARY_EXPORT void TestSensorSetGyro(bool ok, float w, float x, float y, float z) { gSensor->SetGyro(ok, w, x, y, z); }
VR_LIBRARY_EXPORT int64_t TestSensorCallCount(int32_t call) { return gSensor->CallCount(call); }
VR_LIBRARY_EXPORT int32_t TestSensorClientCounts(int32_t* out, int32_t max) { return gSensor->ClientCounts(out, max); }
VR_LIBRARY_EXPORT void TestSensorRaiseEvents(const int32_t* codes, int32_t count) { gSensor->Raise(codes, count); }
VR_LIBRARY_EXPORT int64_t TestSensorEventsDelivered() { return gSensor->Delivered(); }
VR_LIBRARY_EXPORT void TestSensorStreamEvents(int32_t on, int32_t code) { gSensor->Stream(on, code); }
