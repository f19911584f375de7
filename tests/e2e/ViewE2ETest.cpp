// vrctl view against the real service with the steerable test sensor,
// checked in a real browser: headless Chromium driven over the DevTools
// protocol by tests/e2e/view/view_browser_check.py (which says what it
// checks). Run by its own CTest entry, vrctl_view_browser, which sets
// VR_E2E_BROWSER; e2e_test's run skips it.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <regex>
#include <thread>

#include "E2EHarness.h"

namespace e2e {
namespace {

// Starts vrctl view in the service's folder, its standard output and error
// going to `outPath`; its pid.
pid_t StartView(const Service& service, const std::string& outPath) {
  const std::vector<std::string> argv{service.dir() + "/vrctl", "view", "--no-open"};
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(service.dir().c_str()) != 0) _exit(127);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(out, 2);
    ExecOrExit(argv);
  }
  return pid;
}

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

  const std::string viewOut = service.tmp() + "/view.out";
  const pid_t view = StartView(service, viewOut);
  // Ended whatever fails below.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
  } reaper{view};
  std::smatch match;
  const std::regex address(R"(http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{64})");
  std::string printed;
  ASSERT_TRUE(vrtest::WaitFor([&] { return std::regex_search(printed = ReadFile(viewOut), match, address); }, 10s))
      << printed;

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
  kill(view, SIGINT);
  EXPECT_EQ(service.WaitExit(view, 5s), 0) << ReadFile(viewOut);
  EXPECT_NE(ReadFile(viewOut).find("vrctl view: ended"), std::string::npos) << ReadFile(viewOut);
}

}  // namespace
}  // namespace e2e
