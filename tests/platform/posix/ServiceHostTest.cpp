// The service host's reports to systemd: its notification words (READY=1,
// STOPPING=1, ...). Windows' host reports states to the service manager
// (win32/WindowsServiceTest.cpp).
#include <gtest/gtest.h>

#include "platform/ServiceHost.h"
#include "platform/posix/SystemdNotify.h"

namespace {

// What systemd receives for each state: readiness and stopping are the
// manager's own words, the status text follows on a line of its own and is
// left out when there is none.
TEST(ServiceReport, StatesInTheManagersWords) {
  using platform::ServiceState;
  const struct {
    ServiceState state;
    const char* text;
    const char* report;
  } cases[] = {
      {ServiceState::Running, "up", "READY=1\nSTATUS=up"},
      {ServiceState::Running, "", "READY=1"},
      {ServiceState::Stopping, "going", "STOPPING=1\nSTATUS=going"},
      {ServiceState::Stopping, "", "STOPPING=1"},
      {ServiceState::Starting, "soon", "STATUS=soon"},
      {ServiceState::Stopped, "", ""},
      // A failure is told by the exit status; the text goes along.
      {ServiceState::Failed, "broke", "STATUS=broke"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::SystemdNotifyText({c.state, c.text}), c.report) << c.report;
  }
  // A status text alone, while the state stays.
  EXPECT_EQ(platform::SystemdNotifyText({std::nullopt, "3 clients"}), "STATUS=3 clients");
  // Nothing to send: nothing is sent (and no manager listens to this test).
  EXPECT_FALSE(platform::SendServiceReport({ServiceState::Stopped, ""}));
}

}  // namespace
