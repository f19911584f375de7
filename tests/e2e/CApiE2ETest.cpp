// The client library's C interface and its C# binding against the real
// service: the C program tests/e2e/capi/ClientCheck.c and the C# example,
// each a process of its own as a client author's would be.

#include "E2EHarness.h"
#include "common/ClientCheckOutput.h"
#include "common/PeerListeners.h"

using namespace e2e;

namespace {

TEST(CApiE2E, CProgramTalksToTheServiceAndReportsEveryFailure) {
  Service service;
  pid_t pid = service.Start();
  ASSERT_TRUE(service.WaitListening());
  vrtest::ClosingPeer closing;
  vrtest::FullListener full;
  // Without them the program's failure checks would be skipped, not failed.
  ASSERT_GT(closing.port(), 0);
  ASSERT_GT(full.port(), 0);
  const int dead = vrtest::FreeLoopbackPort();
  Output run = RunCapturing({"/usr/bin/timeout", "60", VR_C_CHECK, std::to_string(service.port()), std::to_string(dead),
                             std::to_string(closing.port()), std::to_string(full.port())},
                            service.tmp());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("\n0 failed\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("sample 1.0000 0.1000 0.2000 0.3000 " + TestSensorAngles("%.2f %.2f %.2f\n")),
            std::string::npos)
      << run.out;
  ASSERT_TRUE(vrtest::ExpectClientCheckPassed(run.out)) << run.out;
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
  const std::string expected = TestSensorAngles("yaw %7.2f  pitch %7.2f  roll %7.2f\n");
  EXPECT_EQ(CountOf(run.out, expected), 10u) << run.out << run.err << "expected: " << expected;
  EXPECT_NE(run.out.find("helmet event 42\n"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(service.Stop(pid), 0);
}

}  // namespace
