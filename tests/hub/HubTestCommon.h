// Fixture pieces shared by the hub tests: the test sensor bound as the
// service's sensor library, a controllable tick source, and an empty
// message center around every test.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "common/HubTestClient.h"
#include "common/TestSupport.h"
#include "hub/testsensor/TestSensorControl.h"
#include "hubrecord/VRMsgCenter.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "sensor/VRSensorApi.h"
#include "socket/VRStreamBuffer.h"

namespace vrtest {

inline std::atomic<uint32_t> gHubFakeTick{0};
inline uint32_t HubFakeTick() { return gHubFakeTick.load(); }

inline void DrainMessageCenter() {
  VRMsgCenter& center = VRMsgCenter::Instance();
  VrIpcCmd cmd;
  while (center.PopPending(cmd)) {
  }
  BackupEntry entry;
  while (center.PopBackup(entry)) {
  }
}

inline std::string BufferBytes(VRStreamBuffer& buffer) {
  return buffer.Size() == 0 ? std::string()
                            : std::string(reinterpret_cast<const char*>(buffer.DataAt(0)), buffer.Size());
}

// Decodes every frame held in buffer and empties it.
inline std::vector<Received> TakeAll(VRStreamBuffer& buffer) {
  std::string bytes = BufferBytes(buffer);
  buffer.Consume(buffer.Size());
  std::vector<Received> out;
  DecodeFrames(bytes, out);
  EXPECT_TRUE(bytes.empty()) << "a partial frame was left";
  return out;
}

class HubFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sensor.Ok()) << "test sensor library not loadable: " << VR_TESTSENSOR_PATH;
    DrainMessageCenter();
  }
  void TearDown() override {
    VRSensorApi::Instance().Unbind();
    platform::SetTickSourceForTest(nullptr);
    DrainMessageCenter();
  }
  void BindSensor() { ASSERT_TRUE(VRSensorApi::Instance().Bind(platform::Utf8ToWide(VR_TESTSENSOR_PATH))); }
  // From here on the service's clock stands still unless Advance moves it.
  void UseFakeClock() {
    gHubFakeTick = platform::TickCount();
    platform::SetTickSourceForTest(&HubFakeTick);
  }
  static void Advance(uint32_t ms) { gHubFakeTick += ms; }

  LogCapture logs;
  TestSensor sensor;
};

}  // namespace vrtest
