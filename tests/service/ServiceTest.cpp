#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "common/TestSupport.h"
#include "hub/testsensor/TestSensorControl.h"
#include "logfacade/LogLevels.h"
#include "platform/ObjectName.h"
#include "platform/ProcessId.h"
#include "platform/Text.h"
#include "sensor/VRSensorApi.h"
#include "service/ServiceHost.h"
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
    auto lines = log.Find(SERVICE_LOG_SOURCE, SERVICE_LOG_CTRL.line);
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].message, SERVICE_LOG_CTRL.format);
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

// Every state goes to the manager with the service's own text for people
// (systemd shows it; platform tests check the manager's words for each).
TEST(ServiceHost, StatesReportedToTheServiceManager) {
  using platform::ServiceState;
  const struct {
    ServiceState state;
    const char* text;
  } cases[] = {
      {ServiceState::Running, "VRDataServer running"},
      {ServiceState::Stopping, "VRDataServer stopping"},
      {ServiceState::Stopped, "VRDataServer stopped"},
      {ServiceState::Failed, "VRDataServer failed: its server thread ended by a fault"},
      {ServiceState::Starting, "VRDataServer starting"},
  };
  for (const auto& c : cases) {
    const platform::ServiceReport report = ServiceHost::ReportFor(c.state);
    EXPECT_EQ(report.state, c.state) << c.text;
    EXPECT_EQ(report.statusText, c.text);
  }
  ZIDovivivImpl service;
  std::vector<platform::ServiceReport> reports;
  ServiceHost host(service, [&](const platform::ServiceReport& report) { reports.push_back(report); });
  EXPECT_EQ(host.state(), ServiceState::Starting);  // never reported
  EXPECT_TRUE(reports.empty());
}

TEST(ServiceHost, OnlyTheStopControlActs) {
  ZIDovivivImpl service;
  std::vector<platform::ServiceReport> reports;
  ServiceHost host(service, [&](const platform::ServiceReport& report) { reports.push_back(report); });
  EXPECT_EQ(host.HandlerEx(0x80), 0u);  // logon change: nothing
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(host.HandlerEx(SERVICE_CONTROL_STOP), 0u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].state, platform::ServiceState::Stopping);
  EXPECT_EQ(reports[0].statusText, "VRDataServer stopping");
  EXPECT_EQ(host.state(), platform::ServiceState::Stopping);
  // The stop event does not exist before the start: the request waits.
  EXPECT_FALSE(service.WaitForStop(0));
}

// The service thread and the stop handler both set the state and report
// it: reports are serialised, so a reporter needs no lock of its own and
// every report carries the state that was set with it.
TEST(ServiceHost, ReportsFromTwoThreadsAreSerialised) {
  ZIDovivivImpl service;
  // Deliberately unguarded, and slow to append: two reports at once would
  // lose one.
  std::vector<platform::ServiceReport> reports;
  ServiceHost host(service, [&](const platform::ServiceReport& report) {
    const size_t n = reports.size();
    std::this_thread::yield();
    reports.resize(n + 1);
    reports[n] = report;
  });
  constexpr int PER_THREAD = 2000;
  auto stopper = [&] {
    for (int i = 0; i < PER_THREAD; ++i) host.HandlerEx(SERVICE_CONTROL_STOP);
  };
  std::thread a(stopper), b(stopper);
  for (int i = 0; i < PER_THREAD; ++i) {
    const platform::ServiceState state = host.state();
    EXPECT_TRUE(state == platform::ServiceState::Starting || state == platform::ServiceState::Stopping);
  }
  a.join();
  b.join();
  ASSERT_EQ(reports.size(), 2u * PER_THREAD);
  for (const platform::ServiceReport& r : reports) {
    ASSERT_EQ(r.state, platform::ServiceState::Stopping) << r.statusText;
    ASSERT_EQ(r.statusText, "VRDataServer stopping");
  }
  EXPECT_EQ(host.state(), platform::ServiceState::Stopping);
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
