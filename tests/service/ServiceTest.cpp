#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/TestSupport.h"
#include "hub/testsensor/TestSensorControl.h"
#include "log/LogLevels.h"
#include "platform/ObjectName.h"
#include "platform/ProcessId.h"
#include "platform/Text.h"
#include "sensor/VRSensorApi.h"
#include "service/ZIDovivivImpl.h"

namespace {

TEST(ControlCommand, OnlyAParsedCommandWithTypeAndSwitchReachesTheSensor) {
  vrtest::TestSensor sensor;
  ASSERT_TRUE(sensor.Ok());
  ASSERT_TRUE(VRSensorApi::Instance().Bind(platform::Utf8ToWide(VR_TESTSENSOR_PATH)));
  struct Case {
    const char* name;
    std::string bytes;
    int64_t starts, ends;
  } cases[] = {
      {"on", vrtest::FromHex("08011001"), 1, 0},
      {"off", vrtest::FromHex("08011000"), 0, 1},
      {"no switch", vrtest::FromHex("0801"), 0, 0},
      {"type 0", vrtest::FromHex("08001001"), 0, 0},
      {"empty", "", 0, 0},
      {"garbage", vrtest::FromHex("ffff"), 0, 0},
      {"no type", vrtest::FromHex("1001"), 0, 0},
  };
  for (const Case& c : cases) {
    sensor.Reset();
    vrtest::LogCapture log;
    ZIDovivivImpl::OnCtrlCommandCallBack(nullptr, c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(sensor.CallCount(TESTSENSOR_START), c.starts) << c.name;
    EXPECT_EQ(sensor.CallCount(TESTSENSOR_END), c.ends) << c.name;
    auto lines = log.Find(SERVICE_LOG_SOURCE, SERVICE_LINE_CTRL);
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].message, SERVICE_TEXT_CTRL);
    EXPECT_EQ(lines[0].level, LOG_INFORMATION);
  }
  VRSensorApi::Instance().Unbind();
  // Without a bound library the command is accepted and nothing is called.
  std::string on = vrtest::FromHex("08011001");
  ZIDovivivImpl::OnCtrlCommandCallBack(nullptr, on.data(), static_cast<int32_t>(on.size()));
}

// Any local process may send a control message; one that lacks a required
// field is refused without the protobuf library printing a line on
// standard error (the journal) for it.
TEST(ControlCommand, AMessageMissingItsCommandTypeLeavesStandardErrorEmpty) {
  for (const std::string& bytes : {vrtest::FromHex("1001"), std::string()}) {
    std::string err = vrtest::CaptureStandardError(
        [&] { ZIDovivivImpl::OnCtrlCommandCallBack(nullptr, bytes.data(), static_cast<int32_t>(bytes.size())); });
    EXPECT_EQ(err, "") << vrtest::ToHex(bytes);
  }
}

}  // namespace

// The service object opens the shared store: give this process its own
// object names so that a running service is never touched.
int main(int argc, char** argv) {
  platform::SetObjectNamePrefixForTest("vrtest" + std::to_string(platform::SelfProcessId()));
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  platform::RemoveTestObjects();
  return rc;
}
