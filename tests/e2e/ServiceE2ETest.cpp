// Whole-process tests of the service: the real ZIDoviviv in a temporary
// install folder, with a sensor library that records its calls, a generated
// configuration on a free port, and real clients on loopback.
#include "E2EHarness.h"
#include "platform/ServiceHost.h"
#include "platform/Text.h"
#include "util/FixedDrives.h"

using namespace e2e;

namespace {

class ServiceE2E : public ::testing::Test {
 protected:
};

TEST_F(ServiceE2E, ServesClientsAndStopsCleanly) {
  Service service;
  NotifySocket notify(service.tmp() + "/notify.sock");
  pid_t pid = service.Start(notify.path());
  ASSERT_TRUE(service.WaitListening());
  EXPECT_EQ(notify.Next(5s).rfind("READY=1", 0), 0u);

  // Start lines: 34 first; the server thread's line somewhere after it.
  ASSERT_TRUE(service.WaitLogLine("ZIDovivivImpl::InitInstance-Finish"));
  auto lines = service.LogLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines[1].find("ZIDovivivImpl(34)"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("Information  ZIDovivivImpl::InitInstance"), std::string::npos);
  // The server thread logs on its own schedule: wait for its line too.
  ASSERT_TRUE(service.WaitLogLine("VRServerSock Start begin"));
  int start = service.FindLine("VRServerSock Start begin");
  EXPECT_GT(start, 1);

  // Echo, gyro and helmet events on one client.
  Client other(service.port());
  ASSERT_TRUE(other.connected());
  other.Send(Cmd(5, 99));
  EXPECT_TRUE(other.WaitFor([](const VrIpcCmd& c) { return c.cmdType == 99 && c.clientType == 5; }));
  VrIpcCmd gyro;
  ASSERT_TRUE(other.WaitFor([](const VrIpcCmd& c) { return c.cmdType == CMD_GYRO_DATA; }, &gyro));
  EXPECT_EQ(gyro.clientType, CLIENT_ALL);
  EXPECT_FLOAT_EQ(gyro.rotation.x, 0.1f);
  EXPECT_FLOAT_EQ(gyro.rotation.y, 0.2f);
  EXPECT_FLOAT_EQ(gyro.rotation.z, 0.3f);
  EXPECT_FLOAT_EQ(gyro.rotation.w, 1.0f);
  EXPECT_TRUE(other.WaitFor([](const VrIpcCmd& c) { return c.cmdType == CMD_HELMET_EVENT && c.helmetEvent == 42; }));

  // A playback request reaches the player.
  Client player(service.port());
  player.Send(Cmd(CLIENT_PLAYER, 99));
  ASSERT_TRUE(player.WaitFor([](const VrIpcCmd& c) { return c.cmdType == 99; }));
  other.Send(Cmd(5, CMD_VIDEO_PLAY, "/media/视频.mp4"));
  VrIpcCmd play;
  ASSERT_TRUE(player.WaitFor([](const VrIpcCmd& c) { return c.cmdType == CMD_VIDEO_PLAY; }, &play));
  EXPECT_EQ(play.clientType, CLIENT_PLAYER);
  EXPECT_EQ(play.playPath, "/media/视频.mp4");

  // Sensor control from another process through the channel.
  EXPECT_EQ(service.Vrctl({"sensor", "off"}), 0);
  EXPECT_TRUE(vrtest::WaitFor([&] { return service.SensorLog().find("EndSensor") != std::string::npos; }));
  EXPECT_EQ(service.Vrctl({"sensor", "on"}), 0);
  EXPECT_TRUE(vrtest::WaitFor([&] {
    std::string log = service.SensorLog();
    return log.find("StartSensor", log.find("EndSensor")) != std::string::npos;
  }));
  EXPECT_TRUE(service.WaitLogLine("ZIDovivivImpl(228)"));

  // A second instance ends quietly while the first serves on: its only
  // line is the start line (34), behind the date line that opens every
  // writer's output. The first is quiet meanwhile: its clients send nothing
  // and both control commands' lines are written already.
  ASSERT_TRUE(vrtest::WaitFor([&] {
    return service.FindLine("ZIDovivivImpl(228)", service.FindLine("ZIDovivivImpl(228)") + 1) >= 0;
  }));
  const size_t linesBefore = service.LogLines().size();
  pid_t second = service.Start();
  EXPECT_EQ(service.WaitExit(second, 5000ms), 0);
  const std::vector<std::string> all = service.LogLines();
  std::vector<std::string> added;
  for (size_t i = linesBefore; i < all.size(); ++i) {
    if (all[i].find("  ") != std::string::npos) added.push_back(all[i]);  // not a date line
  }
  ASSERT_EQ(added.size(), 1u);
  EXPECT_NE(added[0].find("ZIDovivivImpl(34)"), std::string::npos) << added[0];
  EXPECT_NE(added[0].find("Information  ZIDovivivImpl::InitInstance"), std::string::npos) << added[0];
  Client after(service.port());
  EXPECT_TRUE(after.connected());

  // Another process waits for the end of the service.
  platform::NamedEvent stopped;
  ASSERT_TRUE(stopped.Open(SERVICE_STOPPED_EVENT_NAME, platform::ObjectAccess::CurrentUser, true, false));
  EXPECT_FALSE(stopped.Wait(0));

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(service.Stop(pid), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_TRUE(stopped.Wait(1000));
  EXPECT_EQ(notify.NextState(1s).rfind("STOPPING=1", 0), 0u);
  // The stop unbinds the sensor library without ending the sensor.
  std::string sensorCalls = service.SensorLog();
  EXPECT_EQ(sensorCalls.find("EndSensor", sensorCalls.rfind("StartSensor")), std::string::npos) << sensorCalls;

  int a = service.FindLine("VRServerSock Stop begin");
  int b = service.FindLine("VRServerSock Start end", a);
  int c = service.FindLine("VRServerSock Stop end", b);
  int d = service.FindLine("CZIDovivivApp::ExitInstance", c);
  EXPECT_GT(a, start);
  EXPECT_GT(b, a);
  EXPECT_GT(c, b);
  EXPECT_GT(d, c);
  EXPECT_NE(service.LogLines()[static_cast<size_t>(d)].find("ZIDovivivImpl(118)"), std::string::npos);
  // The stop itself reports no error. Before it one may stand: the probes
  // of WaitListening connect and close at once, and a broadcast that reaches
  // one after its close is answered with a reset (line 220, error 104).
  const std::vector<std::string> afterStop = service.LogLines();
  for (size_t i = static_cast<size_t>(std::max(a, 0)); i < afterStop.size(); ++i) {
    EXPECT_EQ(afterStop[i].find("  Error  "), std::string::npos) << afterStop[i];
  }

  // The machine-wide objects are free again: a new start succeeds at once.
  pid_t again = service.Start();
  EXPECT_TRUE(service.WaitListening());
  EXPECT_FALSE(stopped.Wait(0));  // reset by the new instance
  EXPECT_EQ(service.Stop(again), 0);
}

TEST_F(ServiceE2E, RunsWithoutTheSensorLibrary) {
  Service service(Service::Options{false, false, false});
  pid_t pid = service.Start();
  ASSERT_TRUE(service.WaitListening());
  Client player(service.port()), other(service.port());
  player.Send(Cmd(CLIENT_PLAYER, 99));
  ASSERT_TRUE(player.WaitFor([](const VrIpcCmd& c) { return c.cmdType == 99; }));
  other.Send(Cmd(4, CMD_GAME_PLAY, "/games/g"));
  ASSERT_TRUE(player.WaitFor([](const VrIpcCmd& c) { return c.cmdType == CMD_GAME_PLAY; }));
  EXPECT_FALSE(player.WaitFor([](const VrIpcCmd& c) { return c.cmdType == CMD_GYRO_DATA; }, nullptr, 500ms));
  EXPECT_EQ(player.gyroCount, 0);
  EXPECT_EQ(service.Stop(pid), 0);
}

TEST_F(ServiceE2E, BrokenConfigurationIsLoggedAndNothingListensOnItsPort) {
  Service service(Service::Options{true, true, false});
  pid_t pid = service.Start();
  ASSERT_TRUE(service.WaitLogLine("ZIDovivivImpl::InitInstance-Finish"));
  std::string data = service.dir() + "/etc/VRDovra.data";
  int line = service.FindLine("Src\\Resource\\VRIoXmlFile(103)");
  ASSERT_NE(line, -1);
  EXPECT_NE(service.LogLines()[static_cast<size_t>(line)].find("解密" + data + "文件失败"), std::string::npos)
      << service.LogLines()[static_cast<size_t>(line)];
  EXPECT_FALSE(service.Listening());
  EXPECT_EQ(service.Stop(pid), 0);
}

// The machine's dump folder, as the service picks it, with this program's
// earlier dumps moved aside for the test (the folder keeps only the oldest
// dump of a program, so a new one would be pruned at once) and put back
// after it; folders the test made are removed again.
class DumpFolderForTest {
 public:
  // workingFolder: the service's, where dumps go on a machine without a
  // fixed disk.
  explicit DumpFolderForTest(const std::string& workingFolder) {
    const std::wstring disk = GetRoomiestFixedDrive();
    root_ = (disk.empty() ? fs::path(workingFolder) : fs::path(platform::WideToUtf8(disk))) / "Morvanic";
    folder_ = root_ / "dump";
    hadRoot_ = fs::exists(root_);
    hadFolder_ = fs::exists(folder_);
    std::error_code ec;
    for (const fs::path& dump : Dumps()) fs::rename(dump, aside_.path() / dump.filename(), ec);
  }
  ~DumpFolderForTest() {
    std::error_code ec;
    for (const fs::path& dump : Dumps()) fs::remove(dump, ec);
    for (auto& e : fs::directory_iterator(aside_.path(), ec)) fs::rename(e.path(), folder_ / e.path().filename(), ec);
    if (!hadFolder_) fs::remove(folder_, ec);
    if (!hadRoot_) fs::remove(root_, ec);
  }
  // The service's dumps now in the folder.
  std::vector<fs::path> Dumps() const {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder_, ec)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("ZIDoviviv_", 0) == 0 && e.path().extension() == ".dmp") found.push_back(e.path());
    }
    return found;
  }

 private:
  vrtest::TempDir aside_;
  fs::path root_, folder_;
  bool hadRoot_ = false, hadFolder_ = false;
};

// A sensor library that faults on the server thread leaves the process
// serving nobody: it writes the dump and the thread's line, then stops and
// ends with status 2 so that systemd restarts it. Until then the loop has
// fed systemd's watchdog.
TEST_F(ServiceE2E, AFaultOnTheServerThreadEndsTheProcessForARestart) {
  Service service;
  DumpFolderForTest dumps(service.dir());
  service.SetEnvironment("VR_E2E_SENSOR_FAULT", "ResetGyro");
  service.SetEnvironment("WATCHDOG_USEC", "2000000");
  // In the sanitizer build: the fence's own fault handler, not the
  // sanitizer's, and no leak report for what the faulted thread held.
  const char* asan = std::getenv("ASAN_OPTIONS");
  service.SetEnvironment("ASAN_OPTIONS", std::string(asan != nullptr && asan[0] != '\0' ? std::string(asan) + ":" : "") +
                                            "allow_user_segv_handler=1:detect_leaks=0");
  NotifySocket notify(service.tmp() + "/notify.sock");
  pid_t pid = service.Start(notify.path());
  ASSERT_TRUE(service.WaitListening());
  std::vector<std::string> messages;
  auto waitMessage = [&](const std::string& head) {
    for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
      messages.push_back(notify.Next(100ms));
      if (messages.back().rfind(head, 0) == 0) return true;
    }
    return false;
  };
  ASSERT_TRUE(waitMessage("READY=1"));
  EXPECT_TRUE(waitMessage("WATCHDOG=1")) << "fed at a quarter of 2 s";

  Client client(service.port());
  ASSERT_TRUE(client.WaitFor([](const VrIpcCmd& c) { return c.cmdType == CMD_GYRO_DATA; }));
  client.Send(Cmd(5, CMD_GYRO_RESET));
  EXPECT_EQ(service.WaitExit(pid, 5s), platform::SERVICE_FAILED_EXIT_STATUS);

  EXPECT_TRUE(waitMessage("STOPPING=1"));
  EXPECT_TRUE(waitMessage("STATUS=VRDataServer failed"));
  const int thread = service.FindLine("Src\\Thread\\VRThreadImpl(192)");
  const int failed = service.FindLine("ZIDovivivImpl(119)");
  const int exit = service.FindLine("ZIDovivivImpl(118)");
  ASSERT_GE(thread, 0);
  EXPECT_NE(service.LogLines()[static_cast<size_t>(thread)].find("ModName ZIDoviviv is exception"), std::string::npos);
  EXPECT_GT(failed, thread);
  EXPECT_GT(exit, failed);
  // The last status says so until the restarted service replaces it.
  const Output status = RunCapturing({service.dir() + "/vrctl", "status"}, service.dir());
  EXPECT_EQ(status.status, 4) << status.out << status.err;
  EXPECT_NE(status.out.find("failed (its server thread ended by a fault"), std::string::npos) << status.out;
  const std::vector<fs::path> written = dumps.Dumps();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(ReadFile(written[0]).substr(0, 4), "MDMP");
}

}  // namespace
