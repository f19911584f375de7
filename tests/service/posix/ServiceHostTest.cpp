// The service host's reports to systemd: states and the summary go out as
// its notification words (READY=1, STOPPING=1, STATUS=...). Windows' host
// reports states to the service manager instead
// (platform/win32/WindowsServiceTest.cpp).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "service/ServiceHost.h"
#include "service/ZIDovivivImpl.h"

namespace {

TEST(ServiceHost, StatesReportedToTheServiceManager) {
  EXPECT_EQ(ServiceHost::NotifyTextFor(SERVICE_STATE_RUNNING).rfind("READY=1\n", 0), 0u);
  EXPECT_EQ(ServiceHost::NotifyTextFor(SERVICE_STATE_STOP_PENDING).rfind("STOPPING=1\n", 0), 0u);
  EXPECT_EQ(ServiceHost::NotifyTextFor(SERVICE_STATE_STOPPED).find("READY"), std::string::npos);
  EXPECT_EQ(ServiceHost::NotifyTextFor(SERVICE_STATE_FAILED).rfind("STATUS=VRDataServer failed", 0), 0u);
  ServiceStatus status;
  EXPECT_EQ(status.serviceType, 0x30u);
  EXPECT_EQ(status.controlsAccepted, 0x81u);
  EXPECT_EQ(status.currentState, static_cast<uint32_t>(SERVICE_STATE_START_PENDING));
}

TEST(ServiceHost, OnlyTheStopControlActs) {
  ZIDovivivImpl service;
  std::vector<std::string> reports;
  ServiceHost host(service, [&](const std::string& text) { reports.push_back(text); });
  EXPECT_EQ(host.HandlerEx(0x80), 0u);  // logon change: nothing
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(host.HandlerEx(SERVICE_CONTROL_STOP), 0u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind("STOPPING=1", 0), 0u);
  EXPECT_EQ(host.status().currentState, static_cast<uint32_t>(SERVICE_STATE_STOP_PENDING));
  // The stop event does not exist before the start: the request waits.
  EXPECT_FALSE(service.WaitForStop(0));
}

// The service thread and the stop handler both set the status record and
// report it: reports are serialised, so a reporter needs no lock of its own
// and every report carries the state that was set with it.
TEST(ServiceHost, ReportsFromTwoThreadsAreSerialised) {
  ZIDovivivImpl service;
  // Deliberately unguarded, and slow to append: two reports at once would
  // lose one.
  std::vector<std::string> reports;
  ServiceHost host(service, [&](const std::string& text) {
    const size_t n = reports.size();
    std::this_thread::yield();
    reports.resize(n + 1);
    reports[n] = text;
  });
  constexpr int PER_THREAD = 2000;
  auto stopper = [&] {
    for (int i = 0; i < PER_THREAD; ++i) host.HandlerEx(SERVICE_CONTROL_STOP);
  };
  std::thread a(stopper), b(stopper);
  for (int i = 0; i < PER_THREAD; ++i) EXPECT_EQ(host.status().serviceType, 0x30u);
  a.join();
  b.join();
  ASSERT_EQ(reports.size(), 2u * PER_THREAD);
  for (const std::string& r : reports) ASSERT_EQ(r.rfind("STOPPING=1", 0), 0u) << r;
  EXPECT_EQ(host.status().currentState, static_cast<uint32_t>(SERVICE_STATE_STOP_PENDING));
}

// systemd keeps showing the state's own text until the service runs, and
// again once a stop is pending: a summary in between is dropped.
TEST(ServiceHost, SummaryReachesTheManagerOnlyWhileRunning) {
  ZIDovivivImpl service;
  std::vector<std::string> reports;
  ServiceHost host(service, [&](const std::string& text) { reports.push_back(text); });
  host.ReportSummary("3 clients, 1000 cycles/s, sensor on");  // still starting
  EXPECT_TRUE(reports.empty());
  host.HandlerEx(SERVICE_CONTROL_STOP);
  ASSERT_EQ(reports.size(), 1u);
  host.ReportSummary("3 clients, 1000 cycles/s, sensor on");
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.back().rfind("STOPPING=1", 0), 0u);
}

}  // namespace
