// Whole-process test harness: the real ZIDoviviv in a temporary install folder,
// with a sensor library that records its calls, a generated configuration on a
// free port, real clients on loopback and a stand-in for the service manager.
#pragma once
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

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "VRIPC.pb.h"
#include "common/LoopbackPort.h"
#include "common/TestSupport.h"
#include "hubrecord/VRPacket.h"
#include "ipc/IpcCmdConvert.h"
#include "platform/InstanceLock.h"
#include "platform/NamedEvent.h"
#include "platform/ObjectName.h"
#include "service/ZIDovivivImpl.h"
#include "vrclient/HubClient.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace e2e {

// Every process these tests start (the service, vrctl, another user's
// program) inherits object names of this test run through the environment
// (the platform's test prefix): an installed or running service is never
// met, and nothing of a run is left behind.
class ObjectNamesOfThisRun : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    platform::SetObjectNamePrefixForTest("te" + std::to_string(getpid()) + "x" + std::to_string(now % 100000));
  }
  void TearDown() override {
    platform::RemoveTestObjects();
    platform::SetObjectNamePrefixForTest("");
  }
};
inline ::testing::Environment* const gObjectNamesOfThisRun =
    ::testing::AddGlobalTestEnvironment(new ObjectNamesOfThisRun);

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// In a child after fork: runs argv[0] with argv, or ends with 127.
[[noreturn]] inline void ExecOrExit(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

inline int ExitStatusOf(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline int Run(const std::vector<std::string>& argv, const std::string& cwd = "") {
  pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    ExecOrExit(argv);
  }
  return ExitStatusOf(pid);
}

struct Output {
  int status = -1;
  std::string out;
  std::string err;
};

// The test sensor's orientation (w=1, x=0.1, y=0.2, z=0.3) as angles the
// C++ client library computes, printed with `format` (yaw, pitch, roll):
// the line the client examples print.
inline std::string TestSensorAngles(const char* format) {
  const vrclient::YawPitchRoll o = vrclient::ToYawPitchRoll(1.0f, 0.1f, 0.2f, 0.3f);
  char line[128];
  std::snprintf(line, sizeof(line), format, o.yaw, o.pitch, o.roll);
  return line;
}

// How often `line` stands in `text`.
inline size_t CountOf(const std::string& text, const std::string& line) {
  size_t count = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

// Runs argv in cwd with extra environment variables; its exit status and
// what it wrote to standard output and standard error.
inline Output RunCapturing(const std::vector<std::string>& argv, const std::string& cwd,
                           const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  vrtest::TempDir capture;
  const std::string outPath = capture.path() + "/out", errPath = capture.path() + "/err";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    dup2(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    dup2(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    ExecOrExit(argv);
  }
  Output result;
  result.status = ExitStatusOf(pid);
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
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
  // Next report of a state change within the deadline, or "": the running
  // service's summaries in between ("STATUS=<clients>, ..." alone, once a
  // second; the states' own texts name VRDataServer) are passed over.
  std::string NextState(std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      std::string message = Next(std::max(left, std::chrono::milliseconds(0)));
      if (message.rfind("STATUS=", 0) != 0 || message.rfind("STATUS=VRDataServer ", 0) == 0) return message;
    }
  }

 private:
  std::string path_;
  int fd_;
};

// A TCP socket connected to the loopback port; connected tells whether the
// connect succeeded. The caller closes the socket.
inline int ConnectLoopback(int port, bool& connected) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  return fd;
}

// One client connection speaking frames of VRIPC.VRIpcCmd.
class Client {
 public:
  explicit Client(int port) { fd_ = ConnectLoopback(port, connected_); }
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

inline VrIpcCmd Cmd(int32_t clientType, int32_t cmdType, const std::string& path = "") {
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
    // The shipped simulated headset instead of the recording test sensor.
    bool simulatedHeadset;
  };

  Service() : Service(Options{true, false, false}) {}
  explicit Service(Options options) {
    dir_ = tmp_.path() + "/install";
    fs::create_directories(dir_ + "/etc");
    for (const char* f : {"ZIDoviviv", "libVRInterProcess.so", "vrctl", "vrconfig"}) {
      fs::copy_file(std::string(VR_BIN_DIR) + "/" + f, dir_ + "/" + f);
    }
    fs::copy_file(std::string(VR_BIN_DIR) + "/etc/VRConfig.xml", dir_ + "/etc/VRConfig.xml");
    if (options.sensor) {
      fs::copy_file(options.simulatedHeadset ? VR_BIN_DIR "/libVRSensor.so" : VR_E2E_SENSOR,
                    dir_ + "/libVRSensor.so");
    }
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
    stderrPath_ = tmp_.path() + "/stderr.txt";
  }

  ~Service() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t Start(const std::string& notifySocket = "") {
    // Everything the child needs is made before the fork: a test may run
    // threads of its own, and a child of a threaded process must not
    // allocate (or call setenv) before its exec, or it may wait for ever on
    // a lock that a thread of the parent held at the fork.
    std::vector<std::pair<std::string, std::string>> overrides{{"VR_E2E_SENSOR_LOG", sensorLog_}};
    if (!notifySocket.empty()) overrides.emplace_back("NOTIFY_SOCKET", notifySocket);
    overrides.insert(overrides.end(), environment_.begin(), environment_.end());
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string variable = *e;
      const std::string name = variable.substr(0, variable.find('='));
      const bool replaced = name == "NOTIFY_SOCKET" || std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) {
                              return o.first == name;
                            });
      if (!replaced) variables.push_back(variable);
    }
    for (const auto& [name, value] : overrides) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    const std::string exe = dir_ + "/ZIDoviviv";
    char* const argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(127);
      // The service's standard error (the debug channel) goes to a file the
      // test can read; every instance of this service appends to it.
      int err = open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (err >= 0) dup2(err, 2);
      execve(exe.c_str(), argv, envp.data());
      _exit(127);
    }
    if (pid_ <= 0) pid_ = pid;
    return pid;
  }

  // An environment variable for every instance started from here on.
  void SetEnvironment(const std::string& name, const std::string& value) { environment_.emplace_back(name, value); }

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
  // Everything the service's processes wrote to standard error so far.
  std::string StandardError() const { return ReadFile(stderrPath_); }

  int Vrctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{dir_ + "/vrctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, dir_);
  }

  int port() const { return port_; }
  const std::string& dir() const { return dir_; }
  const std::string& tmp() const { return tmp_.path(); }

 private:
  vrtest::TempDir tmp_;
  std::string dir_;
  std::string sensorLog_;
  std::string stderrPath_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::vector<std::pair<std::string, std::string>> environment_;
};

}  // namespace e2e
