// vrctl view against the real service with the steerable test sensor,
// checked in a real browser: headless Chromium driven over the DevTools
// protocol by tests/e2e/view/view_browser_check.py (which says what it
// checks). Run by its own CTest entry, vrctl_view_browser, which sets
// VR_E2E_BROWSER; e2e_test's run skips it.
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "E2EHarness.h"
#include "common/ChildProcess.h"

namespace e2e {
namespace {

TEST(ViewE2E, TheBrowserShowsTheLiveHeadEventsAndHealthAndItsButtonsReachTheSensor) {
  if (std::getenv("VR_E2E_BROWSER") == nullptr) GTEST_SKIP() << "run by the CTest entry vrctl_view_browser";
  Service service;
  const std::string control = service.tmp() + "/sensor.control";
  service.SetEnvironment("VR_E2E_SENSOR_CONTROL", control);
  pid_t servicePid = service.Start();
  ASSERT_TRUE(service.WaitListening());
  ASSERT_TRUE(service.WaitLogLine("ZIDovivivImpl::InitInstance-Finish"));
  // One client of type 5 besides vrctl view: the page must count two.
  Client other(service.port());
  ASSERT_TRUE(other.connected());
  other.Send(Cmd(5, 99));

  // Ended (killed) with the object whatever fails below.
  shmtest::ChildProcess view;
  ASSERT_TRUE(view.Start({service.dir() + "/vrctl", {"view", "--no-open"}, {}}));
  std::string printed;
  ASSERT_TRUE(view.ExpectLine("vrctl view: http://", &printed, 10s)) << printed;
  std::smatch match;
  const std::regex address(R"(http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{64})");
  ASSERT_TRUE(std::regex_search(printed, match, address)) << printed;

  const std::string screenshot = std::string(VR_ARTIFACT_DIR) + "/vrctl-view.png";
  fs::create_directories(VR_ARTIFACT_DIR);
  // The page's checks run while this thread plays the outage they ask for:
  // the service stops when the page is ready for it (OUTAGE.stop), and
  // starts again once the page has shown the banner (OUTAGE.down).
  const std::string outage = service.tmp() + "/outage";
  Output check;
  std::atomic<bool> checked{false};
  std::thread browser([&] {
    check = RunCapturing({"/usr/bin/timeout", "150", VR_PYTHON3, VR_VIEW_BROWSER_CHECK, "--url", match.str(), "--control", control, "--sensor-log",
                          service.tmp() + "/sensor.log", "--clients", "2", "--screenshot", screenshot, "--outage",
                          outage},
                         service.tmp());
    checked = true;
  });
  if (vrtest::WaitFor([&] { return checked || fs::exists(outage + ".stop"); }, 120s) && !checked) {
    EXPECT_EQ(service.Stop(servicePid, 5s), 0);
    vrtest::WaitFor([&] { return checked || fs::exists(outage + ".down"); }, 30s);
    servicePid = service.Start();
    EXPECT_TRUE(service.WaitListening());
  }
  browser.join();
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  std::cout << check.out;

  // Ctrl+C ends it cleanly.
  kill(view.pid(), SIGINT);
  EXPECT_TRUE(view.ExpectLine("vrctl view: ended", nullptr, 5s));
  EXPECT_EQ(view.Wait(5s), 0);
}

}  // namespace
}  // namespace e2e
