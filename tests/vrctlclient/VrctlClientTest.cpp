/*
 * Runs vrctl's command code inside the test process and checks its exit status, its printed text
 * and what arrives at the other end. The usage, port and orientation tests need no hub. The
 * fixture tests bind the test sensor library, start a VRServerMgr over it and pass its listening
 * port to vrctl with --port, so a command travels over a real socket to the sensor or to a second
 * client. The message centre and the sensor binding are process-wide, so each fixture test must
 * hand them back empty and unbound. A random object name prefix is set before the first test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "ClientCommands.h"
#include "VrctlCommand.h"
#include "common/HubTestClient.h"
#include "common/TestSupport.h"
#include "config/ConfigDataFile.h"
#include "hub/VRServerMgr.h"
#include "hub/testsensor/TestSensorControl.h"
#include "hubrecord/VRMsgCenter.h"
#include "platform/ObjectName.h"
#include "platform/Socket.h"
#include "platform/Text.h"
#include "sensor/VRSensorApi.h"
#include "vrclient/HubClient.h"

namespace {

// GoogleTest runs SetUp before the first test and TearDown after the last, and it owns and deletes
// the registered object. The random number in the prefix keeps two runs on one machine from
// sharing named objects.
class PrefixEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::random_device random;
    platform::SetObjectNamePrefixForTest("vrctltest" + std::to_string(random()) + ".");
  }
  void TearDown() override { platform::RemoveTestObjects(); }
};
::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new PrefixEnvironment);

struct VrctlRun {
  // Stays -1 until a run has finished.
  int status = -1;
  std::string out, err;
};

VrctlRun Vrctl(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  VrctlRun r;
  r.status = RunVrctl(args, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// Counts line ends, so a last line without one is not counted.
size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// A loopback port with nobody listening on it.
int ClosedPort() {
  platform::SocketHandle s = platform::SocketOpenTcp(nullptr);
  // Port 0 lets the system choose a free port; the number must be read back before the socket is
  // closed.
  platform::SocketBindLoopback(s, 0, nullptr);
  int port = platform::SocketLocalPort(s);
  platform::SocketClose(s);
  return port;
}

class VrctlClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sensor.Ok());
    ASSERT_TRUE(VRSensorApi::Instance().Bind(platform::Utf8ToWide(VR_TESTSENSOR_PATH)));
    server = std::make_unique<VRServerMgr>();
    server->Start();
    // Waits for a real port: vrctl refuses "--port 0" as a usage error, so going on too early
    // would fail every test for the wrong reason.
    ASSERT_TRUE(vrtest::WaitFor([&] { return server->ListeningPort() != 0; }));
    port = std::to_string(server->ListeningPort());
  }
  void TearDown() override {
    // The server is stopped before its sensor library is unbound.
    server->Stop();
    sensor.Reset();
    server.reset();
    VRSensorApi::Instance().Unbind();
    VrIpcCmd cmd;
    // The message centre outlives the fixture, so records left in either queue would turn up in
    // the next test.
    while (VRMsgCenter::Instance().PopPending(cmd)) {
    }
    BackupEntry entry;
    while (VRMsgCenter::Instance().PopBackup(entry)) {
    }
  }

  vrtest::TestSensor sensor;
  std::unique_ptr<VRServerMgr> server;
  std::string port;
};

TEST(VrctlClientUsage, HelpListsEveryCommandAndThePortOption) {
  VrctlRun r = Vrctl({"--help"});
  EXPECT_EQ(r.status, VRCTL_EXIT_OK);
  for (const char* word : {"watch", "play-video", "play-game", "reset-gyro", "--port"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

TEST(VrctlClientUsage, BadCommandLinesAreRefusedWithStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--port", "abc", "reset-gyro"}, {"--port", "0", "reset-gyro"}, {"--port", "70000", "watch"},
      {"play-video"},                  {"play-game", "a", "b"},      {"play-video", "a", "--format", "x"},
      {"reset-gyro", "now"},           {"watch", "--seconds", "0"},  {"watch", "extra"},
  };
  for (const auto& args : cases) {
    VrctlRun r = Vrctl(args);
    // A case may hold a single word, such as play-video without its path, so the second is printed
    // only if present.
    EXPECT_EQ(r.status, VRCTL_EXIT_USAGE) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_FALSE(r.err.empty());
  }
}

TEST(VrctlClientUsage, NoServiceIsOneLineAndStatusOne) {
  for (const char* command : {"reset-gyro", "watch"}) {
    VrctlRun r = Vrctl({"--port", std::to_string(ClosedPort()), command});
    EXPECT_EQ(r.status, VRCTL_EXIT_NOT_DELIVERED) << command;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("cannot connect"), std::string::npos) << r.err;
  }
}

TEST(VrctlClientPort, FromTheDataFileBesideElse8168) {
  vrtest::TempDir dir;
  // With no data file in the folder yet, the default applies.
  EXPECT_EQ(DefaultClientPort(dir.wpath()), 8168);
  // In the third case 71537 - 65536 = 6001, so an oversized port wraps round instead of falling
  // back to 8168.
  struct Case {
    const char* xml;
    int port;
  } cases[] = {
      {"<Root><ServerLocal><Port>6001</Port></ServerLocal></Root>", 6001},
      {"<Root><ServerLocal><Port> 6002 </Port></ServerLocal></Root>", 6002},
      {"<Root><ServerLocal><Port>71537</Port></ServerLocal></Root>", 6001},  // low 16 bits, as the listener
      {"<Root><ServerLocal><Port>x</Port></ServerLocal></Root>", 8168},
      {"<Root><Other/></Root>", 8168},
  };
  for (const Case& c : cases) {
    std::string file = EncodeConfigData(c.xml, 1, 0x1234);
    ASSERT_FALSE(file.empty());
    dir.Write("etc/VRDovra.data", file);
    EXPECT_EQ(DefaultClientPort(dir.wpath()), c.port) << c.xml;
  }
}

TEST(VrctlOrientation, YawPitchRollRoundTrip) {
  const double rad = 3.14159265358979323846 / 180.0;
  struct Case {
    double yaw, pitch, roll;
  } cases[] = {{0, 0, 0}, {30, 0, 0}, {0, -20, 0}, {0, 0, 10}, {35, 12, -4}, {-170, 45, 80}};
  for (const Case& c : cases) {
    // q = qy(yaw) * qx(pitch) * qz(roll), as the simulated headset builds it.
    double cy = std::cos(c.yaw * rad / 2), sy = std::sin(c.yaw * rad / 2);
    // Quaternions take half angles: yaw 30 alone gives w = cos 15 = 0.966, y = sin 15 = 0.259 and
    // x = z = 0. Every pitch here stays inside 90 degrees either way, where the three angles can
    // be recovered uniquely.
    double cp = std::cos(c.pitch * rad / 2), sp = std::sin(c.pitch * rad / 2);
    double cr = std::cos(c.roll * rad / 2), sr = std::sin(c.roll * rad / 2);
    // qy * qx
    double w1 = cy * cp, x1 = cy * sp, y1 = sy * cp, z1 = -sy * sp;
    // (qy * qx) * qz
    double w = w1 * cr - z1 * sr, x = x1 * cr + y1 * sr, y = y1 * cr - x1 * sr, z = w1 * sr + z1 * cr;
    vrclient::YawPitchRoll o = vrclient::ToYawPitchRoll(w, x, y, z);
    EXPECT_NEAR(o.yaw, c.yaw, 1e-6);
    EXPECT_NEAR(o.pitch, c.pitch, 1e-6);
    EXPECT_NEAR(o.roll, c.roll, 1e-6);
  }
}

TEST_F(VrctlClientTest, PlayVideoReachesThePlayer) {
  vrtest::HubTestClient player;
  ASSERT_TRUE(player.Connect(std::stoi(port)));
  // The player gives its client type first, because play requests are routed by type; vrctl runs
  // only once something has come back.
  ASSERT_TRUE(player.Send(vrtest::Cmd(CLIENT_PLAYER, 4)));
  ASSERT_TRUE(player.WaitFor([](const std::vector<vrtest::Received>& all) { return !all.empty(); }));
  VrctlRun r = Vrctl({"--port", port, "play-video", "/media/clip 1.mp4", "--format", "3"});
  EXPECT_EQ(r.status, VRCTL_EXIT_OK) << r.err;
  EXPECT_EQ(Lines(r.out), 1u);
  // The first video record decides: other records are skipped, but a wrong path or format there is
  // not made good by a later one.
  ASSERT_TRUE(player.WaitFor([](const std::vector<vrtest::Received>& all) {
    for (const auto& m : all)
      if (m.cmdType == CMD_VIDEO_PLAY) return m.playPath == "/media/clip 1.mp4" && m.playFormat == 3;
    return false;
  }));
  VrctlRun g = Vrctl({"--port", port, "play-game", "/games/x"});
  EXPECT_EQ(g.status, VRCTL_EXIT_OK) << g.err;
  ASSERT_TRUE(player.WaitFor([](const std::vector<vrtest::Received>& all) {
    for (const auto& m : all)
      if (m.cmdType == CMD_GAME_PLAY) return m.playPath == "/games/x" && m.clientType == CLIENT_PLAYER;
    return false;
  }));
}

TEST_F(VrctlClientTest, ResetGyroReachesTheSensor) {
  VrctlRun r = Vrctl({"--port", port, "reset-gyro"});
  EXPECT_EQ(r.status, VRCTL_EXIT_OK) << r.err;
  // Read without waiting, so this holds only if the sensor was called before vrctl returned.
  EXPECT_EQ(sensor.CallCount(TESTSENSOR_RESET_GYRO), 1);
}

TEST_F(VrctlClientTest, WatchPrintsOrientationEventsAndRecords) {
  // Yaw 90 degrees about the up axis.
  sensor.SetGyro(true, std::sqrt(0.5f), 0.0f, std::sqrt(0.5f), 0.0f);
  const int32_t events[] = {1, 2};
  sensor.RaiseEvents(events, 2);
  // Both events are in the hub before vrctl connects, so watch has to show events older than its
  // own connection.
  ASSERT_TRUE(vrtest::WaitFor([&] { return server->HelmetEventCount() == 2; }));
  VrctlRun r = Vrctl({"--port", port, "watch", "--seconds", "0.6"});
  EXPECT_EQ(r.status, VRCTL_EXIT_OK) << r.err;
  EXPECT_NE(r.out.find("orientation  yaw   90.00  pitch    0.00  roll    0.00"), std::string::npos) << r.out;
  size_t putOn = r.out.find("helmet event 1 (put on)\n");
  size_t takenOff = r.out.find("helmet event 2 (taken off)\n");
  ASSERT_NE(putOn, std::string::npos) << r.out;
  ASSERT_NE(takenOff, std::string::npos) << r.out;
  EXPECT_LT(putOn, takenOff);
  // A readable rate: a few orientation lines, not one per sample.
  size_t orientationLines = 0;
  for (size_t at = r.out.find("orientation"); at != std::string::npos; at = r.out.find("orientation", at + 1))
    ++orientationLines;
  EXPECT_GE(orientationLines, 1u);
  EXPECT_LE(orientationLines, 5u);
}

TEST_F(VrctlClientTest, WatchShowsRecordsForAllClients) {
  VrctlRun r;
  // Watch blocks for its two seconds, so it runs on its own thread while this one pushes the
  // record. The result may be read only after the join.
  std::thread watcher([&] { r = Vrctl({"--port", port, "watch", "--seconds", "2"}); });
  // Records for all clients are only kept while somebody is connected.
  bool connected = vrtest::WaitFor([&] {
    int32_t v = -1;
    return sensor.ClientCounts(&v, 1) == 1 && v == 1;
  });
  if (connected) VRMsgCenter::Instance().PushPending(vrtest::Cmd(CLIENT_ALL, 12, 5));
  watcher.join();
  // Checked after the join: a fatal failure returns at once, and destroying a thread that is still
  // joinable ends the whole process.
  ASSERT_TRUE(connected);
  EXPECT_EQ(r.status, VRCTL_EXIT_OK) << r.err;
  EXPECT_NE(r.out.find("record cmdType=12 clientType=0 playPath= playFormat=0 param1=5"), std::string::npos) << r.out;
}

}  // namespace
