// The replay headset loaded as the service loads a sensor library, from a
// folder of its own with its settings file and a recording beside it.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/RecordedFrames.h"
#include "common/TestSupport.h"
#include "platform/DynLib.h"
#include "sensor/VRSensorAbi.h"
#include "vrrecording/Recording.h"

namespace replaytest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Pose {
  float w, x, y, z;
  bool operator==(const Pose& o) const { return w == o.w && x == o.x && y == o.y && z == o.z; }
};

// Four samples 20 ms apart, the second the same pose as the first, and a
// helmet event between the second and the third.
inline const std::vector<Pose> kPoses = {
    {0.9f, 0.1f, 0.2f, 0.3f}, {0.9f, 0.1f, 0.2f, 0.3f}, {0.8f, 0.2f, 0.3f, 0.4f}, {0.7f, 0.3f, 0.4f, 0.5f}};

inline std::string FourSamples() {
  vrrecording::RecordingHeader header;
  header.serviceVersion = "test";
  std::string bytes = vrrecording::EncodeHeader(header);
  vrrecording::RecordingEncoder encoder;
  for (size_t i = 0; i < kPoses.size(); ++i) {
    const Pose& p = kPoses[i];
    EXPECT_TRUE(encoder.Append(5000 + 20000 * i, vrtest::SampleFrame(p.x, p.y, p.z, p.w), bytes));
    if (i == 1) {
      EXPECT_TRUE(encoder.Append(5000 + 20000 * i + 10000, vrtest::EventFrame(2), bytes));
    }
  }
  encoder.AppendEnd(90000, bytes);
  return bytes;
}

inline std::mutex gEventsLock;
inline std::vector<int32_t> gEvents;

inline bool NoteEvent(int32_t code, void*) {
  std::lock_guard<std::mutex> guard(gEventsLock);
  gEvents.push_back(code);
  return true;
}

inline std::vector<int32_t> Events() {
  std::lock_guard<std::mutex> guard(gEventsLock);
  return gEvents;
}

class ReplayHeadset : public ::testing::Test {
 public:
 protected:
  void SetUp() override {
    dir_ = std::make_unique<vrtest::TempDir>();
    std::lock_guard<std::mutex> guard(gEventsLock);
    gEvents.clear();
  }
  void TearDown() override {
    if (library_ != nullptr) platform::CloseLibrary(library_);
  }

  // Puts the library, its settings and the recording in a folder of their
  // own, as an installation would, and loads it.
  void Load(const std::string& settings, const std::string& recording = FourSamples()) {
    Place(settings, recording);
    Open();
  }
  void Place(const std::string& settings, const std::string& recording) {
    if (library_ != nullptr) platform::CloseLibrary(library_);
    library_ = nullptr;
    // A folder of its own each time: a library once loaded from a path may
    // be told apart by it.
    if (placed_) dir_ = std::make_unique<vrtest::TempDir>();
    placed_ = true;
    fs::copy_file(fs::path(VR_REPLAY_PATH), LibraryPath());
    dir_->Write("VRSensorReplay.conf", settings);
    dir_->Write("head.vrrec", recording);
  }
  fs::path LibraryPath() const { return fs::path(dir_->path()) / fs::path(VR_REPLAY_PATH).filename(); }
  void Open() {
    library_ = platform::OpenLibrary(LibraryPath().string());
    ASSERT_NE(library_, nullptr);
    start_ = reinterpret_cast<void (*)()>(platform::FindSymbol(library_, "StartSensor"));
    end_ = reinterpret_cast<void (*)()>(platform::FindSymbol(library_, "EndSensor"));
    reset_ = reinterpret_cast<void (*)()>(platform::FindSymbol(library_, "ResetGyro"));
    gyro_ = reinterpret_cast<bool (*)(float*, float*, float*, float*)>(platform::FindSymbol(library_, "GetGyro"));
    register_ = reinterpret_cast<void (*)(VRHelmetCallback, void*)>(
        platform::FindSymbol(library_, "VRRegisterHelmetCallback"));
    ASSERT_TRUE(start_ && end_ && reset_ && gyro_ && register_);
    register_(&NoteEvent, nullptr);
  }

  // The samples GetGyro hands out within `within`, asked every millisecond
  // as the service's loop asks, up to `most` of them.
  std::vector<Pose> Samples(std::chrono::milliseconds within, size_t most = 100) {
    std::vector<Pose> got;
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until && got.size() < most) {
      Pose p{};
      if (gyro_(&p.w, &p.x, &p.y, &p.z)) got.push_back(p);
      std::this_thread::sleep_for(1ms);
    }
    return got;
  }

  std::unique_ptr<vrtest::TempDir> dir_;
  bool placed_ = false;
  void* library_ = nullptr;
  void (*start_)() = nullptr;
  void (*end_)() = nullptr;
  void (*reset_)() = nullptr;
  bool (*gyro_)(float*, float*, float*, float*) = nullptr;
  void (*register_)(VRHelmetCallback, void*) = nullptr;
};

}  // namespace replaytest
