#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoadedLibraries.h"
#include "common/HeadsetMotion.h"
#include "common/TestSupport.h"
#include "hub/testsensor/TestSensorControl.h"
#include "platform/Text.h"
#include "sensor/VRSensorApi.h"

namespace {

using sensortest::IsMapped;
using sensortest::ThreadCount;

std::wstring W(const char* path) { return platform::Utf8ToWide(path); }

struct EventLog {
  std::mutex lock;
  std::vector<int32_t> codes;
  size_t Size() {
    std::lock_guard<std::mutex> g(lock);
    return codes.size();
  }
  std::vector<int32_t> Codes() {
    std::lock_guard<std::mutex> g(lock);
    return codes;
  }
};

bool RecordEvent(int32_t code, void* context) {
  auto* log = static_cast<EventLog*>(context);
  std::lock_guard<std::mutex> g(log->lock);
  log->codes.push_back(code);
  return true;
}

bool AllNull(const VRSensorApi& api) {
  return !api.StartSensor && !api.GetGyro && !api.ResetGyro && !api.EndSensor && !api.SetClientCount &&
         !api.VRRegisterHelmetCallback;
}

class SensorBindingTest : public ::testing::Test {
 protected:
  void TearDown() override { VRSensorApi::Instance().Unbind(); }
  VRSensorApi& api = VRSensorApi::Instance();
};

TEST_F(SensorBindingTest, MissingLibraryBindsNothing) {
  vrtest::TempDir dir;
  EXPECT_FALSE(api.Bind(dir.wpath() + L"/libVRSensor.so"));
  EXPECT_FALSE(api.IsLoaded());
  EXPECT_FALSE(api.LoadError().empty());
  EXPECT_TRUE(AllNull(api));
}

TEST_F(SensorBindingTest, BindsTheSixExportsByNameAndUnbindUnloads) {
  {
    vrtest::TestSensor control;
    ASSERT_TRUE(control.Ok());
    ASSERT_TRUE(api.Bind(W(VR_TESTSENSOR_PATH)));
    ASSERT_TRUE(api.StartSensor && api.GetGyro && api.ResetGyro && api.EndSensor && api.SetClientCount &&
                api.VRRegisterHelmetCallback);

    // Each entry point reaches the export of its own name.
    api.StartSensor();
    api.ResetGyro();
    api.ResetGyro();
    api.EndSensor();
    api.SetClientCount(7);
    EventLog events;
    api.VRRegisterHelmetCallback(&RecordEvent, &events);
    control.SetGyro(true, 1.0f, 0.1f, 0.2f, 0.3f);
    float w = 0, x = 0, y = 0, z = 0;
    ASSERT_TRUE(api.GetGyro(&w, &x, &y, &z));
    EXPECT_EQ(std::vector<float>({w, x, y, z}), std::vector<float>({1.0f, 0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(control.CallCount(TESTSENSOR_START), 1);
    EXPECT_EQ(control.CallCount(TESTSENSOR_RESET_GYRO), 2);
    EXPECT_EQ(control.CallCount(TESTSENSOR_END), 1);
    EXPECT_EQ(control.CallCount(TESTSENSOR_REGISTER), 1);
    EXPECT_EQ(control.CallCount(TESTSENSOR_GET_GYRO), 1);
    int32_t counts[4] = {};
    ASSERT_EQ(control.ClientCounts(counts, 4), 1);
    EXPECT_EQ(counts[0], 7);

    // The registered callback gets the library's events with its context.
    const int32_t codes[] = {4, 9};
    control.RaiseEvents(codes, 2);
    ASSERT_TRUE(vrtest::WaitFor([&] { return events.Size() == 2; }));
    EXPECT_EQ(events.Codes(), std::vector<int32_t>({4, 9}));
  }
  api.Unbind();
  EXPECT_TRUE(AllNull(api));
  EXPECT_FALSE(api.IsLoaded());
  EXPECT_FALSE(IsMapped(VR_TESTSENSOR_PATH));
}

TEST_F(SensorBindingTest, PartialLibraryKeepsWhatItFound) {
  EXPECT_FALSE(api.Bind(W(VR_TESTSENSOR_PARTIAL_PATH)));
  EXPECT_TRUE(api.IsLoaded());
  EXPECT_TRUE(api.StartSensor && api.GetGyro && api.ResetGyro && api.EndSensor);
  EXPECT_EQ(api.SetClientCount, nullptr);
  EXPECT_EQ(api.VRRegisterHelmetCallback, nullptr);
}

TEST_F(SensorBindingTest, SecondBindReplacesTheFirstLibrary) {
  ASSERT_TRUE(api.Bind(W(VR_TESTSENSOR_PATH)));
  ASSERT_TRUE(api.Bind(W(VR_SENSOR_PATH)));
  EXPECT_FALSE(IsMapped(VR_TESTSENSOR_PATH));
  EXPECT_TRUE(IsMapped(VR_SENSOR_PATH));
}

// The simulated headset, loaded fresh for every test.
class SimulatedHeadsetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vrtest::SetEnvironment("VRSENSOR_EVENT_PERIOD_MS", "");
    ASSERT_TRUE(api.Bind(W(VR_SENSOR_PATH)));
  }
  void TearDown() override {
    api.Unbind();
    vrtest::SetEnvironment("VRSENSOR_EVENT_PERIOD_MS", "");
  }

  struct Sample {
    float w = 0, x = 0, y = 0, z = 0;
    bool ok = false;
  };
  Sample Read() {
    Sample s;
    s.ok = api.GetGyro(&s.w, &s.x, &s.y, &s.z);
    return s;
  }
  // Angle in degrees between two orientations.
  static double AngleBetween(const Sample& a, const Sample& b) {
    double dot = std::fabs(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z);
    return 2.0 * std::acos(std::min(1.0, dot)) * 180.0 / 3.14159265358979323846;
  }

  VRSensorApi& api = VRSensorApi::Instance();
};

TEST_F(SimulatedHeadsetTest, SamplesOnlyWhileStarted) {
  EXPECT_FALSE(Read().ok);
  api.StartSensor();
  EXPECT_TRUE(Read().ok);
  api.EndSensor();
  EXPECT_FALSE(Read().ok);
  api.StartSensor();
  EXPECT_TRUE(Read().ok);
}

TEST_F(SimulatedHeadsetTest, HeadMovesSmoothlyAsUnitQuaternions) {
  api.StartSensor();
  Sample first = Read();
  ASSERT_TRUE(first.ok);
  Sample previous = first;
  double largestStep = 0;
  // Within the deadline the head turns visibly, and never jumps between two
  // samples taken a moment apart.
  bool moved = vrtest::WaitFor([&] {
    Sample s = Read();
    EXPECT_TRUE(s.ok);
    EXPECT_NEAR(s.w * s.w + s.x * s.x + s.y * s.y + s.z * s.z, 1.0, 1e-5);
    largestStep = std::max(largestStep, AngleBetween(previous, s));
    previous = s;
    return AngleBetween(first, s) > 2.0;
  });
  EXPECT_TRUE(moved);
  EXPECT_LT(largestStep, 2.0);
}

// The motion docs/simulated-headset.md gives, from its start: the first
// sample is the start pose (yaw 0, pitch 7.73° up, roll 3.79° to the left,
// not the identity) moved on by the moments the load took, and every sample
// through one pitch period (6.1 s) lies on the documented curve; after that
// period the pitch is back where it was. The library's clock starts while it
// is loaded, so a sample's time on it is known to within the load's
// duration; each check allows for what the angles move in that time. About
// 6 s.
TEST_F(SimulatedHeadsetTest, StartsAtTheDocumentedPoseAndFollowsTheMotionThroughOnePitchPeriod) {
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  api.Unbind();
  const auto beforeLoad = Clock::now();
  ASSERT_TRUE(api.Bind(W(VR_SENSOR_PATH)));
  const auto afterLoad = Clock::now();
  api.StartSensor();
  // A sample, and when it was read: its time on the library's clock lies
  // between earliest and latest.
  struct Timed {
    vrtest::HeadAngles angles;
    Clock::time_point before, after;
    double earliest, latest;
  };
  const auto read = [&]() {
    Timed t;
    t.before = Clock::now();
    Sample s = Read();
    t.after = Clock::now();
    EXPECT_TRUE(s.ok);
    t.angles = vrtest::AnglesOf(s.x, s.y, s.z, s.w);
    t.earliest = std::max(0.0, seconds(t.before - afterLoad));
    t.latest = seconds(t.after - beforeLoad);
    return t;
  };
  constexpr double kFloatSlack = 0.005;  // degrees: a float quaternion's rounding

  const Timed first = read();
  double at = 0;
  EXPECT_LT(vrtest::DistanceToMotion(first.angles, first.earliest, first.latest, &at), kFloatSlack)
      << "yaw " << first.angles.yaw << ", pitch " << first.angles.pitch << ", roll " << first.angles.roll;
  RecordProperty("firstSampleSeconds", std::to_string(at));

  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(vrtest::kDocumentedPitchPeriodSeconds));
  const auto periodEnd = first.after + period;
  // The head's time is what is under test: the loop waits for it to pass.
  for (auto next = first.after + std::chrono::milliseconds(100); next < periodEnd;
       next += std::chrono::milliseconds(100)) {
    std::this_thread::sleep_until(next);
    const Timed s = read();
    ASSERT_LT(vrtest::DistanceToMotion(s.angles, s.earliest, s.latest), kFloatSlack)
        << "at " << s.earliest << " s: yaw " << s.angles.yaw << ", pitch " << s.angles.pitch << ", roll "
        << s.angles.roll;
  }
  // A sleep may end a little early on a system whose sleeps count whole
  // milliseconds of another clock (Windows): the period must have passed.
  while (Clock::now() < periodEnd) std::this_thread::sleep_until(periodEnd);
  const Timed after = read();
  // Between the two samples lie the period and at most the time of the
  // reads around them, in which the pitch moves at most this much.
  const double overrun = seconds(after.after - first.before - period);
  EXPECT_NEAR(after.angles.pitch, first.angles.pitch, overrun * vrtest::kDocumentedFastestPitch + kFloatSlack);
  // It is the same pitch of a moving head: the yaw has moved on.
  EXPECT_GT(std::fabs(after.angles.yaw - first.angles.yaw), 10.0);
}

TEST_F(SimulatedHeadsetTest, ResetGyroRecentresOnTheCurrentPose) {
  api.StartSensor();
  // Wait until the pose is clearly away from the reference.
  ASSERT_TRUE(vrtest::WaitFor([&] { return Read().w < 0.999f; }));
  api.ResetGyro();
  Sample s = Read();
  ASSERT_TRUE(s.ok);
  EXPECT_NEAR(s.w, 1.0, 1e-3);
  EXPECT_NEAR(s.x, 0.0, 0.05);
  EXPECT_NEAR(s.y, 0.0, 0.05);
  EXPECT_NEAR(s.z, 0.0, 0.05);
}

TEST_F(SimulatedHeadsetTest, HelmetIsPutOnAndTakenOffInTurn) {
  vrtest::SetEnvironment("VRSENSOR_EVENT_PERIOD_MS", "5");
  EventLog events;
  api.VRRegisterHelmetCallback(&RecordEvent, &events);
  api.StartSensor();
  ASSERT_TRUE(vrtest::WaitFor([&] { return events.Size() >= 4; }));
  std::vector<int32_t> codes = events.Codes();
  for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i], i % 2 == 0 ? 1 : 2) << i;
}

TEST_F(SimulatedHeadsetTest, NoEventsWithoutClientsOrWhileEnded) {
  vrtest::SetEnvironment("VRSENSOR_EVENT_PERIOD_MS", "2");
  EventLog events;
  api.VRRegisterHelmetCallback(&RecordEvent, &events);
  api.SetClientCount(0);
  api.StartSensor();
  EXPECT_FALSE(vrtest::WaitFor([&] { return events.Size() > 0; }, std::chrono::milliseconds(100)));
  api.SetClientCount(2);
  ASSERT_TRUE(vrtest::WaitFor([&] { return events.Size() >= 2; }));
  api.EndSensor();
  size_t atEnd = events.Size();
  // One event may have been on its way when EndSensor returned.
  EXPECT_FALSE(vrtest::WaitFor([&] { return events.Size() > atEnd + 1; }, std::chrono::milliseconds(100)));
}

TEST_F(SimulatedHeadsetTest, UnloadWhileEventsFlowJoinsTheEventThread) {
  vrtest::SetEnvironment("VRSENSOR_EVENT_PERIOD_MS", "1");
  api.Unbind();
  size_t threadsBefore = ThreadCount();
  ASSERT_TRUE(api.Bind(W(VR_SENSOR_PATH)));
  EventLog events;
  api.VRRegisterHelmetCallback(&RecordEvent, &events);
  api.StartSensor();
  ASSERT_TRUE(vrtest::WaitFor([&] { return events.Size() >= 10; }));
  if (sensortest::kLibraryThreadEndsWithItsBody) {
    EXPECT_GT(ThreadCount(), threadsBefore);
  }
  // The service unloads without EndSensor.
  api.Unbind();
  if (sensortest::kLibraryThreadEndsWithItsBody) {
    EXPECT_EQ(ThreadCount(), threadsBefore);
  }
  EXPECT_FALSE(IsMapped(VR_SENSOR_PATH));
}

// Keeps every processor busy while it lives, so that a thread that has just
// woken another is often made to wait before its next instruction.
class BusyProcessors {
 public:
  BusyProcessors() {
    unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i)
      spinners_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~BusyProcessors() {
    stop_ = true;
    for (std::thread& t : spinners_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> spinners_;
};

// Unloads as the service may: at once after the first start, while the
// event thread makes its first wait, or amid events. Each unload must wait
// until the thread has run the library's last instruction (run after that,
// it faults in unmapped code), and the thread must never need what the
// unload holds (on Windows the loader lock; the first timed wait of a
// freshly loaded library looked a function up under it, and both stopped).
TEST_F(SimulatedHeadsetTest, UnloadsAtOnceOrAmidEventsWhileTheProcessorsAreBusy) {
  vrtest::SetEnvironment("VRSENSOR_EVENT_PERIOD_MS", "1");
  EventLog events;
  BusyProcessors busy;
  for (int round = 0; round < 300; ++round) {
    api.Unbind();
    ASSERT_TRUE(api.Bind(W(VR_SENSOR_PATH))) << round;
    api.VRRegisterHelmetCallback(&RecordEvent, &events);
    api.StartSensor();
    if (round % 2 == 1) {
      size_t seen = events.Size();
      ASSERT_TRUE(vrtest::WaitFor([&] { return events.Size() > seen; })) << round;
    }
  }
  api.Unbind();
  EXPECT_FALSE(IsMapped(VR_SENSOR_PATH));
}

TEST(TestSensorLibrary, UnloadWhileEventsFlowJoinsItsThread) {
  VRSensorApi& api = VRSensorApi::Instance();
  size_t threadsBefore = ThreadCount();
  EventLog events;
  {
    vrtest::TestSensor control;
    ASSERT_TRUE(control.Ok());
    ASSERT_TRUE(api.Bind(W(VR_TESTSENSOR_PATH)));
    api.VRRegisterHelmetCallback(&RecordEvent, &events);
    control.StreamEvents(1, 6);
    ASSERT_TRUE(vrtest::WaitFor([&] { return events.Size() >= 100; }));
  }
  api.Unbind();
  if (sensortest::kLibraryThreadEndsWithItsBody) {
    EXPECT_EQ(ThreadCount(), threadsBefore);
  }
  EXPECT_FALSE(IsMapped(VR_TESTSENSOR_PATH));
}

}  // namespace
