// The client library's C interface and its C# binding against the real
// service: the C program tests/e2e/capi/ClientCheck.c and the C# example,
// each a process of its own as a client author's would be.
#include <cmath>
#include <cstdio>
#include <thread>

#include "E2EHarness.h"
#include "common/PeerListeners.h"
#include "vrclient/HubClient.h"

using namespace e2e;

namespace {

// The line the C program and the C# example print for the test sensor's
// orientation (w=1, x=0.1, y=0.2, z=0.3), with the C++ library's angles.
std::string ExpectedAngles(const char* format) {
  vrclient::YawPitchRoll o = vrclient::ToYawPitchRoll(1.0f, 0.1f, 0.2f, 0.3f);
  char line[128];
  std::snprintf(line, sizeof(line), format, o.yaw, o.pitch, o.roll);
  return line;
}

TEST(CApiE2E, CProgramTalksToTheServiceAndReportsEveryFailure) {
  Service service;
  pid_t pid = service.Start();
  ASSERT_TRUE(service.WaitListening());
  vrtest::ClosingPeer closing;
  vrtest::FullListener full;
  const int dead = vrtest::FreeLoopbackPort();
  Output run = RunCapturing({VR_C_CHECK, std::to_string(service.port()), std::to_string(dead),
                             std::to_string(closing.port()), std::to_string(full.port())},
                            service.tmp());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("\n0 failed\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("sample 1.0000 0.1000 0.2000 0.3000 " + ExpectedAngles("%.2f %.2f %.2f\n")),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("helmet 42\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("player 1 2 /films/\xc3\xa9t\xc3\xa9 2026.mp4\n"), std::string::npos) << run.out;
  ASSERT_NE(run.out.find("reset sent\n"), std::string::npos) << run.out;
  EXPECT_TRUE(vrtest::WaitFor([&] { return service.SensorLog().find("ResetGyro") != std::string::npos; }))
      << service.SensorLog();
  EXPECT_EQ(service.Stop(pid), 0);
}

// The C# example, compiled by Mono's mcs with the binding, run by mono on
// libvrclient.so: it prints the test sensor's orientation as the C++
// library computes it, and the helmet events the test sensor raises every
// 100 ms (ten lines, five a second, leave time for many).
TEST(CApiE2E, CSharpExamplePrintsTheOrientationAndHelmetEvents) {
#ifdef VR_SANITIZER_BUILD
  // A library built with the sanitizers needs their run-time loaded first
  // in the process, which mono is not built with; the Release build runs
  // this test.
  GTEST_SKIP() << "mono cannot load a libvrclient.so built with the sanitizers";
#endif
  Service service;
  pid_t pid = service.Start();
  ASSERT_TRUE(service.WaitListening());
  Output run = RunCapturing({"/usr/bin/timeout", "60", VR_MONO, VR_CSHARP_EXAMPLE, std::to_string(service.port()), "10"},
                            service.tmp(), {{"LD_LIBRARY_PATH", VR_VRCLIENT_DIR}});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::string expected = ExpectedAngles("yaw %7.2f  pitch %7.2f  roll %7.2f\n");
  size_t lines = 0;
  for (size_t at = run.out.find(expected); at != std::string::npos; at = run.out.find(expected, at + 1)) ++lines;
  EXPECT_EQ(lines, 10u) << run.out << run.err << "expected: " << expected;
  EXPECT_NE(run.out.find("helmet event 42\n"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(service.Stop(pid), 0);
}

}  // namespace
