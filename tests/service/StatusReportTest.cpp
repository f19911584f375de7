// The live status as the file and the systemd summary lay it out, and when
// the service host passes a summary on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/ServiceHost.h"
#include "service/StatusReport.h"
#include "service/ZIDovivivImpl.h"

namespace {

ServiceStatusSnapshot Sample(uint32_t clients, double cycles, bool bound, bool started) {
  ServiceStatusSnapshot s;
  s.clients = clients;
  s.cyclesPerSecond = cycles;
  s.sensorBound = bound;
  s.sensorStarted = started;
  return s;
}

TEST(StatusSummary, ClientsCyclesAndSensorInOneLine) {
  struct Case {
    ServiceStatusSnapshot status;
    const char* summary;
  };
  const Case cases[] = {
      {Sample(64, 1000.0, true, true), "64 clients, 1000 cycles/s, sensor on"},
      {Sample(1, 999.6, true, false), "1 client, 1000 cycles/s, sensor off"},
      {Sample(0, 12.4, false, false), "0 clients, 12 cycles/s, no sensor"},
      {Sample(2, -1, false, true), "2 clients, no sensor"},  // first second: not measured yet
  };
  for (const Case& c : cases) EXPECT_EQ(StatusSummary(c.status), c.summary);
  // A service that serves nobody says so before anything else.
  ServiceStatusSnapshot failed = Sample(0, 1000.0, true, true);
  failed.failed = true;
  EXPECT_EQ(StatusSummary(failed), "failed, 0 clients, 1000 cycles/s, sensor on");
}

TEST(StatusJson, EveryMemberOnItsOwnLineUnmeasuredAsNullTextEscaped) {
  ServiceStatusSnapshot s = Sample(3, -1, true, true);
  s.version = "1.0 \"q\"\\\n";
  s.processId = 77;
  s.writtenUnixMs = 1700000000123;
  s.uptimeSeconds = 3601;
  s.clientsByType = {{5, 2}, {3, 1}, {-7, 1}};
  s.loopCpuPercent = 2.345;
  s.pendingQueue = 4;
  s.backupQueue = 5;
  s.echoQueue = 6;
  s.logQueue = 7;
  s.logLinesSuppressed = 8;
  s.logLinesDropped = 9;
  EXPECT_EQ(StatusJson(s),
            "{\n"
            "  \"version\": \"1.0 \\\"q\\\"\\\\\\u000a\",\n"
            "  \"state\": \"running\",\n"
            "  \"pid\": 77,\n"
            "  \"writtenUnixMs\": 1700000000123,\n"
            "  \"uptimeSeconds\": 3601,\n"
            "  \"clients\": 3,\n"
            "  \"clientsByType\": {\"-7\": 1, \"3\": 1, \"5\": 2},\n"
            "  \"loopCyclesPerSecond\": null,\n"
            "  \"loopCpuPercent\": 2.3,\n"
            "  \"pendingQueue\": 4,\n"
            "  \"backupQueue\": 5,\n"
            "  \"echoQueue\": 6,\n"
            "  \"logQueue\": 7,\n"
            "  \"logLinesSuppressed\": 8,\n"
            "  \"logLinesDropped\": 9,\n"
            "  \"logWriterStopped\": false,\n"
            "  \"sensorBound\": true,\n"
            "  \"sensorStarted\": true\n"
            "}\n");
  s.failed = true;
  EXPECT_NE(StatusJson(s).find("\n  \"state\": \"failed\",\n"), std::string::npos) << StatusJson(s);
}

// systemd keeps showing the state's own text until the service runs, and
// again once a stop is pending: a summary in between is dropped.
TEST(ServiceHost, SummaryReachesTheManagerOnlyWhileRunning) {
  ZIDovivivImpl service;
  std::vector<platform::ServiceReport> reports;
  ServiceHost host(service, [&](const platform::ServiceReport& report) { reports.push_back(report); });
  host.ReportSummary("3 clients, 1000 cycles/s, sensor on");  // still starting
  EXPECT_TRUE(reports.empty());
  host.HandlerEx(SERVICE_CONTROL_STOP);
  ASSERT_EQ(reports.size(), 1u);
  host.ReportSummary("3 clients, 1000 cycles/s, sensor on");
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.back().state, platform::ServiceState::Stopping);
}

}  // namespace
