// Whole-process tests of the service: the real ZIDoviviv in a temporary
// install folder, with a sensor library that records its calls, a generated
// configuration on a free port, and real clients on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/TestSupport.h"
#include "VRIPC.pb.h"
#include "common/LoopbackPort.h"
#include "hub/VRPacket.h"
#include "ipc/IpcCmdConvert.h"
#include "platform/InstanceLock.h"
#include "platform/NamedEvent.h"
#include "service/ZIDovivivImpl.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int Run(const std::vector<std::string>& argv, const std::string& cwd = "") {
  pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A datagram socket standing in for systemd's notification socket.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  ~NotifySocket() { close(fd_); }
  const std::string& path() const { return path_; }
  // Next message within the deadline, or "".
  std::string Next(std::chrono::milliseconds deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(deadline.count())) <= 0) return "";
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

 private:
  std::string path_;
  int fd_;
};

// One client connection speaking frames of VRIPC.VRIpcCmd.
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }

  void Send(const VrIpcCmd& cmd) {
    VRStreamBuffer out;
    AppendFrame(out, SerializeIpcCmd(cmd));
    std::string bytes(reinterpret_cast<const char*>(out.DataAt(0)), out.Size());
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // Reads records until one satisfies pred or the deadline passes.
  bool WaitFor(const std::function<bool(const VrIpcCmd&)>& pred, VrIpcCmd* found = nullptr,
               std::chrono::milliseconds deadline = 3000ms) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      std::string message;
      while (TakeFrame(in_, message) == FRAME_MESSAGE) {
        VrIpcCmd cmd;
        if (!ParseIpcCmd(message, cmd)) continue;
        // The record conversion never decodes the helmet event; read it from
        // the message itself, as a client does.
        VRIPC::VRIpcCmd raw;
        if (raw.ParseFromString(message)) cmd.helmetEvent = raw.helmetevent();
        if (cmd.cmdType == CMD_GYRO_DATA) ++gyroCount;
        if (pred(cmd)) {
          if (found) *found = cmd;
          return true;
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      ssize_t n = recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) return false;
      in_.Append(buf, static_cast<uint32_t>(n));
    }
  }

  int gyroCount = 0;

 private:
  int fd_ = -1;
  bool connected_ = false;
  VRStreamBuffer in_;
};

VrIpcCmd Cmd(int32_t clientType, int32_t cmdType, const std::string& path = "") {
  VrIpcCmd c;
  c.clientType = clientType;
  c.cmdType = cmdType;
  c.playPath = path;
  return c;
}

// The service installed in a temporary folder and started from it.
class Service {
 public:
  struct Options {
    bool sensor;
    bool brokenConfig;
  };

  explicit Service(Options options = Options{true, false}) : options_(options) {
    dir_ = tmp_.path() + "/install";
    fs::create_directories(dir_ + "/etc");
    for (const char* f : {"ZIDoviviv", "libVRInterProcess.so", "vrctl", "vrconfig"}) {
      fs::copy_file(std::string(VR_BIN_DIR) + "/" + f, dir_ + "/" + f);
    }
    fs::copy_file(std::string(VR_BIN_DIR) + "/etc/VRConfig.xml", dir_ + "/etc/VRConfig.xml");
    if (options.sensor) fs::copy_file(VR_E2E_SENSOR, dir_ + "/libVRSensor.so");
    port_ = vrtest::FreeLoopbackPort();
    std::ofstream(dir_ + "/etc/VRDovra.xml")
        << "<Root><ServerLocal><Port>" << port_ << "</Port></ServerLocal></Root>";
    EXPECT_EQ(Run({dir_ + "/vrconfig", "pack", dir_ + "/etc/VRDovra.xml", dir_ + "/etc/VRDovra.data"}), 0);
    if (options.brokenConfig) {
      std::string data = ReadFile(dir_ + "/etc/VRDovra.data");
      data[10] = static_cast<char>(data[10] ^ 0x55);  // inside the digest header
      std::ofstream(dir_ + "/etc/VRDovra.data", std::ios::binary | std::ios::trunc) << data;
    }
    sensorLog_ = tmp_.path() + "/sensor.log";
  }

  ~Service() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t Start(const std::string& notifySocket = "") {
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(127);
      setenv("VR_E2E_SENSOR_LOG", sensorLog_.c_str(), 1);
      if (!notifySocket.empty()) setenv("NOTIFY_SOCKET", notifySocket.c_str(), 1);
      else unsetenv("NOTIFY_SOCKET");
      std::string exe = dir_ + "/ZIDoviviv";
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ <= 0) pid_ = pid;
    return pid;
  }

  bool Listening() {
    Client probe(port_);
    return probe.connected();
  }
  bool WaitListening() {
    return vrtest::WaitFor([&] { return Listening(); }, 10s);
  }

  // Exit status of pid within the deadline, -1 if it did not end.
  int WaitExit(pid_t pid, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        if (pid == pid_) pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(5ms);
    }
  }

  int Stop(pid_t pid, std::chrono::milliseconds deadline = 2000ms) {
    kill(pid, SIGTERM);
    return WaitExit(pid, deadline);
  }

  // Every log line written so far, in file order.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    fs::path folder = fs::path(dir_) / "Log" / "ZIDoviviv";
    std::error_code ec;
    std::vector<fs::path> files;
    for (auto& e : fs::directory_iterator(folder, ec)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      std::istringstream in(ReadFile(f));
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
      }
    }
    return lines;
  }
  // Index of the first line at or after `from` containing text, or -1.
  int FindLine(const std::string& text, int from = 0) const {
    auto lines = LogLines();
    for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }
  bool WaitLogLine(const std::string& text) {
    return vrtest::WaitFor([&] { return FindLine(text) >= 0; }, 5s);
  }
  std::string SensorLog() const { return ReadFile(sensorLog_); }

  int Vrctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{dir_ + "/vrctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, dir_);
  }

  int port() const { return port_; }
  const std::string& dir() const { return dir_; }
  const std::string& tmp() const { return tmp_.path(); }

 private:
  Options options_;
  vrtest::TempDir tmp_;
  std::string dir_;
  std::string sensorLog_;
  int port_ = 0;
  pid_t pid_ = -1;
};

class ServiceE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::InstanceLock::IsHeld(SERVICE_INSTANCE_MUTEX_NAME)) {
      GTEST_SKIP() << "an installed VRDataServer holds the machine-wide instance lock; stop it to run these tests";
    }
  }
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
  EXPECT_NE(service.FindLine("ZIDovivivImpl(228)"), -1);

  // A second instance ends quietly while the first serves on.
  pid_t second = service.Start();
  EXPECT_EQ(service.WaitExit(second, 5000ms), 0);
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
  EXPECT_EQ(notify.Next(1s).rfind("STOPPING=1", 0), 0u);

  int a = service.FindLine("VRServerSock Stop begin");
  int b = service.FindLine("VRServerSock Start end", a);
  int c = service.FindLine("VRServerSock Stop end", b);
  int d = service.FindLine("CZIDovivivApp::ExitInstance", c);
  EXPECT_GT(a, start);
  EXPECT_GT(b, a);
  EXPECT_GT(c, b);
  EXPECT_GT(d, c);
  EXPECT_NE(service.LogLines()[static_cast<size_t>(d)].find("ZIDovivivImpl(118)"), std::string::npos);
  for (const std::string& line : service.LogLines()) {
    EXPECT_EQ(line.find("  Error  "), std::string::npos) << line;
  }

  // The machine-wide objects are free again: a new start succeeds at once.
  pid_t again = service.Start();
  EXPECT_TRUE(service.WaitListening());
  EXPECT_FALSE(stopped.Wait(0));  // reset by the new instance
  EXPECT_EQ(service.Stop(again), 0);
}

TEST_F(ServiceE2E, RunsWithoutTheSensorLibrary) {
  Service service(Service::Options{false, false});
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
  Service service(Service::Options{true, true});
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

}  // namespace
