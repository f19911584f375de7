// A simulated headset behind the sensor library's six exports, for running
// the service and writing clients without the device. The head sways in a
// smooth, plausible way (a few incommensurate sine waves of yaw, pitch and
// roll); the helmet is put on and taken off at a slow period; ResetGyro
// makes the current orientation the new reference. See
// docs/simulated-headset.md for the exact behaviour.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "platform/LibraryFile.h"
#include "platform/LibraryThread.h"
#include "sensor/VRSensorAbi.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t HELMET_EVENT_PUT_ON = 1;
constexpr int32_t HELMET_EVENT_TAKEN_OFF = 2;
constexpr long DEFAULT_EVENT_PERIOD_MS = 15000;
// The first "put on" follows StartSensor after this long (or one period,
// when the period is shorter).
constexpr long FIRST_EVENT_DELAY_MS = 1000;
constexpr const char* EVENT_PERIOD_VARIABLE = "VRSENSOR_EVENT_PERIOD_MS";
constexpr double PI = 3.14159265358979323846;

struct Quat {
  double w = 1, x = 0, y = 0, z = 0;
};

Quat Multiply(const Quat& a, const Quat& b) {
  return Quat{a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
              a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

Quat Conjugate(const Quat& q) { return Quat{q.w, -q.x, -q.y, -q.z}; }

Quat Normalised(const Quat& q) {
  double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  return n > 0 ? Quat{q.w / n, q.x / n, q.y / n, q.z / n} : Quat{};
}

double Degrees(double d) { return d * PI / 180.0; }

// Head pose at t seconds: yaw about the up axis (Y), then pitch about the
// right axis (X), then roll about the forward axis (Z). The periods share no
// common multiple within minutes, so the motion never visibly repeats.
Quat HeadPose(double t) {
  double yaw = Degrees(35.0) * std::sin(2 * PI * t / 9.0) + Degrees(10.0) * std::sin(2 * PI * t / 3.7);
  double pitch = Degrees(12.0) * std::sin(2 * PI * t / 6.1 + 0.7);
  double roll = Degrees(4.0) * std::sin(2 * PI * t / 11.3 + 1.9);
  Quat qy{std::cos(yaw / 2), 0, std::sin(yaw / 2), 0};
  Quat qx{std::cos(pitch / 2), std::sin(pitch / 2), 0, 0};
  Quat qz{std::cos(roll / 2), 0, 0, std::sin(roll / 2)};
  return Multiply(Multiply(qy, qx), qz);
}

long EventPeriodMs() {
  const char* text = std::getenv(EVENT_PERIOD_VARIABLE);
  if (text == nullptr || *text == 0) return DEFAULT_EVENT_PERIOD_MS;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != 0 || value < 1 || value > 24L * 3600 * 1000) return DEFAULT_EVENT_PERIOD_MS;
  return value;
}

class Headset {
 public:

  void Start() {
    std::lock_guard<std::mutex> guard(lock);
    running = true;
    worn = false;
    period = std::chrono::milliseconds(EventPeriodMs());
    nextEvent = Clock::now() + std::min<Clock::duration>(period, std::chrono::milliseconds(FIRST_EVENT_DELAY_MS));
    if (!eventThread.Joinable() && !quit) {
      // Without a thread the headset reports no helmet events; the
      // orientation does not need one.
      eventThread.Start([](void* self) { static_cast<Headset*>(self)->EventLoop(); }, this);
    }
    wake.notify_all();
  }

  void End() {
    std::lock_guard<std::mutex> guard(lock);
    running = false;
    wake.notify_all();
  }

  bool Sample(float* w, float* x, float* y, float* z) {
    if (w == nullptr || x == nullptr || y == nullptr || z == nullptr) return false;
    Quat q;
    {
      std::lock_guard<std::mutex> guard(lock);
      if (!running) return false;
      q = Normalised(Multiply(Conjugate(reference), HeadPose(Seconds(Clock::now()))));
    }
    *w = static_cast<float>(q.w);
    *x = static_cast<float>(q.x);
    *y = static_cast<float>(q.y);
    *z = static_cast<float>(q.z);
    return true;
  }

  void Recentre() {
    std::lock_guard<std::mutex> guard(lock);
    reference = HeadPose(Seconds(Clock::now()));
  }

  void SetClientCount(int32_t count) {
    std::lock_guard<std::mutex> guard(lock);
    bool wasListened = listened();
    clientCount = count < 0 ? 0 : count;
    if (!wasListened && listened()) {
      // Resume where the schedule would be, without a burst of events
      // that nobody would have seen.
      if (nextEvent < Clock::now()) nextEvent = Clock::now();
      wake.notify_all();
    }
  }

  void Register(VRHelmetCallback cb, void* ctx) {
    std::lock_guard<std::mutex> guard(lock);
    callback = cb;
    context = ctx;
    wake.notify_all();
  }

  // Runs when the library is unloaded (or the process exits): the thread
  // must be done with the library's code before that is unmapped (on
  // Windows under the loader lock, which LibraryThread's join allows for).
  void Shutdown() {
    {
      std::lock_guard<std::mutex> guard(lock);
      quit = true;
      wake.notify_all();
    }
    eventThread.Join();
  }

 private:
  double Seconds(Clock::time_point now) const { return std::chrono::duration<double>(now - epoch).count(); }
  // Never told (-1) counts as listened to, so the library also works alone.
  bool listened() const { return clientCount != 0; }

  void EventLoop() {
    std::unique_lock<std::mutex> guard(lock);
    while (!quit) {
      if (!running || !listened() || callback == nullptr) {
        wake.wait(guard);
        continue;
      }
      if (Clock::now() < nextEvent) {
        wake.wait_until(guard, nextEvent);
        continue;
      }
      int32_t code = worn ? HELMET_EVENT_TAKEN_OFF : HELMET_EVENT_PUT_ON;
      worn = !worn;
      nextEvent = Clock::now() + period;
      VRHelmetCallback cb = callback;
      void* ctx = context;
      // Called without the lock: the callback may call back into the
      // library (for example GetGyro) from this thread.
      guard.unlock();
      cb(code, ctx);
      guard.lock();
    }
  }

  std::mutex lock;
  std::condition_variable wake;
  platform::LibraryThread eventThread;
  bool quit = false;
  bool running = false;
  bool worn = false;
  int32_t clientCount = -1;
  VRHelmetCallback callback = nullptr;
  void* context = nullptr;
  Quat reference;
  Clock::time_point epoch = Clock::now();
  Clock::duration period = std::chrono::milliseconds(DEFAULT_EVENT_PERIOD_MS);
  Clock::time_point nextEvent = Clock::now();
};

// The headset lives exactly as long as the library is mapped: made by the
// ELF constructor, stopped and joined by the ELF destructor, so that a
// process may unload the library while events flow.
alignas(Headset) unsigned char gStorage[sizeof(Headset)];
Headset* gHeadset = nullptr;

__attribute__((constructor)) void CreateHeadset() { gHeadset = new (gStorage) Headset(); }

__attribute__((destructor)) void DestroyHeadset() {
  if (gHeadset == nullptr) return;
  gHeadset->Shutdown();
  gHeadset->~Headset();
  gHeadset = nullptr;
}

}  // namespace

VR_LIBRARY_EXPORT void StartSensor() {
  if (gHeadset != nullptr) gHeadset->Start();
}

VR_LIBRARY_EXPORT bool GetGyro(float* w, float* x, float* y, float* z) {
  return gHeadset != nullptr && gHeadset->Sample(w, x, y, z);
}

VR_LIBRARY_EXPORT void ResetGyro() {
  if (gHeadset != nullptr) gHeadset->Recentre();
}

VR_LIBRARY_EXPORT void EndSensor() {
  if (gHeadset != nullptr) gHeadset->End();
}

VR_LIBRARY_EXPORT void SetClientCount(int32_t count) {
  if (gHeadset != nullptr) gHeadset->SetClientCount(count);
}

VR_LIBRARY_EXPORT void VRRegisterHelmetCallback(VRHelmetCallback callback, void* context) {
  if (gHeadset != nullptr) gHeadset->Register(callback, context);
}
