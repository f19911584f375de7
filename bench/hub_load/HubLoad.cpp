// bench_hub_load [--seconds S] [--clients 0,1,16,64] [--paths batched,single]
//
// For each client count N and each way of sending (io_uring batches, and
// one send per socket forced with VR_SOCKET_BATCH=single), side by side:
// starts the data server with the simulated headset in a process of its own
// (this program with --serve), connects N loopback clients served from one
// thread of this process, and measures for S seconds (default 60, after 1 s
// of warm-up):
//   - gyro records received per second per client;
//   - echo round trip of a keep-alive (each client sends 10 a second);
//   - playback request to player delivery (10 requests a second; with one
//     client it is its own player);
//   - the server process's share of one processor, from /proc/PID/stat
//     (every thread of the service: loop, sensor library, log writer), and
//     the loop thread's own share;
//   - the socket layer's system calls per loop cycle on the loop thread (a
//     counter in the platform layer's wrappers);
//   - resident memory of the server process at the end of the run.
// The load average of the machine is printed before and after.
//
// bench_hub_load --port P [--pid PID] [--seconds S] [--clients 1,16,64]
// measures a service that is already running on port P instead (for
// example the Windows service under Wine): the same client figures, the
// processor share of PID when given; the loop's own figures are the
// service's and are not known here.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vrclient/HubClient.h"
#include "hub/VRServerMgr.h"
#include "platform/ObjectName.h"
#include "platform/ProcessId.h"
#include "platform/SocketBatch.h"
#include "platform/Text.h"
#include "platform/ThreadTiming.h"
#include "sensor/VRSensorApi.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t TYPE_PLAYER = vrclient::CLIENT_PLAYER;
constexpr int32_t TYPE_REQUESTER = 2;
constexpr int32_t TYPE_OTHER = 5;
constexpr int32_t CMD_KEEPALIVE = 4;

long ResidentKiB(const std::string& pid = "self") {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

struct Result {
  int clients = 0;
  double gyroPerSecondPerClient = 0;
  double echoP50 = 0, echoP99 = 0;  // microseconds
  double playP50 = 0, playP99 = 0;
  size_t echoSamples = 0, playSamples = 0;
  double serverCpuPercent = 0;  // the server process, from /proc/PID/stat
  double loopCpuPercent = 0;    // its loop thread alone
  double syscallsPerCycle = 0;
  double cyclesPerSecond = 0;
  bool batched = false;
  long rssKiB = 0;
  bool ok = true;
};

// --- the server process ------------------------------------------------------

// The data server with the loop thread's processor time and system calls
// published at the end of every cycle.
class MeasuredServer : public VRServerMgr {
 public:
  void OnCycleEnd(const VRClientList& clients) override {
    VRServerMgr::OnCycleEnd(clients);
    loopCpuNs.store(platform::CurrentThreadCpuNanoseconds(), std::memory_order_relaxed);
    connected.store(clients.size(), std::memory_order_relaxed);
  }
  std::atomic<uint64_t> loopCpuNs{0};
  std::atomic<size_t> connected{0};
};

uint64_t NowNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// --serve SECONDS N: runs the server until its N clients have come and gone
// again (N = 0: for SECONDS; never longer than SECONDS + 120). Prints "ready
// PORT PID BATCHED" at once, and at the end one line "sample NOW_NS CYCLES
// SYSCALLS LOOP_CPU_NS" for every 50 ms of the run (steady-clock times,
// which the client process shares).
int Serve(double seconds, size_t clients) {
  MeasuredServer server;
  server.Start();
  auto startWait = Clock::now();
  while (server.ListeningPort() == 0 && Clock::now() - startWait < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::printf("ready %d %u %d\n", server.ListeningPort(), platform::SelfProcessId(), server.SendsBatched() ? 1 : 0);
  std::fflush(stdout);
  struct Sample {
    uint64_t now, cycles, syscalls, loopCpu;
  };
  std::vector<Sample> samples;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(clients == 0 ? seconds : seconds + 120));
  bool allCame = false;
  while (Clock::now() < end) {
    samples.push_back({NowNs(), server.CycleCount(), server.SystemCallCount(), server.loopCpuNs.load()});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const size_t now = server.connected.load(std::memory_order_relaxed);
    if (now >= clients && clients > 0) allCame = true;
    if (allCame && now == 0) break;
  }
  server.Stop();
  for (const Sample& s : samples) {
    std::printf("sample %llu %llu %llu %llu\n", static_cast<unsigned long long>(s.now),
                static_cast<unsigned long long>(s.cycles), static_cast<unsigned long long>(s.syscalls),
                static_cast<unsigned long long>(s.loopCpu));
  }
  return 0;
}

// --- the client process --------------------------------------------------------

// utime + stime of a process in clock ticks, or -1.
long long ProcessCpuTicks(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text;
  std::getline(stat, text);
  // The command name may hold blanks; the fields after it are plain.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

std::string gSelf;  // this program's path, for the server process
int gExternalPort = 0;    // --port: a service already running
std::string gExternalPid;  // --pid: its process, for its processor share

struct ServerProcess {
  FILE* out = nullptr;
  int port = 0;
  std::string pid;
  bool batched = false;
};

bool StartServer(bool single, double seconds, int clients, ServerProcess& server) {
  std::string command = std::string(single ? "VR_SOCKET_BATCH=single " : "VR_SOCKET_BATCH= ") + "exec '" + gSelf +
                        "' --serve " + std::to_string(seconds) + " " + std::to_string(clients);
  server.out = popen(command.c_str(), "r");
  if (server.out == nullptr) return false;
  char line[256];
  if (std::fgets(line, sizeof(line), server.out) == nullptr) return false;
  unsigned pid = 0;
  int batched = 0;
  if (std::sscanf(line, "ready %d %u %d", &server.port, &pid, &batched) != 3 || server.port <= 0) return false;
  server.pid = std::to_string(pid);
  server.batched = batched != 0;
  return true;
}

struct Sample {
  uint64_t now = 0, cycles = 0, syscalls = 0, loopCpu = 0;
};

// Reads the server's samples once it has ended; the two that frame the
// window [from, to] best.
bool FinishServer(ServerProcess& server, uint64_t from, uint64_t to, Sample& first, Sample& last) {
  char line[256];
  bool haveFirst = false, haveLast = false;
  while (std::fgets(line, sizeof(line), server.out) != nullptr) {
    Sample s;
    unsigned long long a, b, c, d;
    if (std::sscanf(line, "sample %llu %llu %llu %llu", &a, &b, &c, &d) != 4) continue;
    s.now = a;
    s.cycles = b;
    s.syscalls = c;
    s.loopCpu = d;
    // The last sample at or before the window's start (or the first one).
    if (s.now <= from || !haveFirst) {
      first = s;
      haveFirst = true;
    }
    if (s.now <= to) {
      last = s;
      haveLast = true;
    }
  }
  int status = pclose(server.out);
  server.out = nullptr;
  return status == 0 && haveFirst && haveLast && last.cycles > first.cycles;
}

Result RunOnce(int n, double seconds, bool single) {
  Result result;
  result.clients = n;
  ServerProcess serverProcess;
  const bool external = gExternalPort > 0;
  // A server of our own runs, without clients, for the warm-up, the
  // measurement and some room.
  if (external) {
    serverProcess.port = gExternalPort;
    serverProcess.pid = gExternalPid;
  } else if (!StartServer(single, seconds + 3, n, serverProcess)) {
    std::fprintf(stderr, "bench_hub_load: the server process did not start\n");
    result.ok = false;
    if (serverProcess.out != nullptr) pclose(serverProcess.out);
    return result;
  }
  result.batched = serverProcess.batched;
  const int port = serverProcess.port;
  std::vector<std::unique_ptr<vrclient::HubClient>> clients;
  for (int i = 0; i < n; ++i) {
    auto c = std::make_unique<vrclient::HubClient>();
    std::string error;
    if (!c->Connect(port, &error)) {
      std::fprintf(stderr, "client %d: %s\n", i, error.c_str());
      result.ok = false;
      if (serverProcess.out != nullptr) pclose(serverProcess.out);
      return result;
    }
    clients.push_back(std::move(c));
    // The server accepts one connection per cycle from a backlog of 5:
    // faster connects would overflow it and wait for the SYN to be sent
    // again.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  auto typeOf = [n](int i) { return i == 0 ? TYPE_PLAYER : (i == 1 ? TYPE_REQUESTER : TYPE_OTHER); };
  const int requester = n > 1 ? 1 : 0;

  std::vector<uint64_t> gyro(static_cast<size_t>(n), 0);
  std::vector<std::map<int32_t, Clock::time_point>> echoSent(static_cast<size_t>(n));
  std::map<int32_t, Clock::time_point> playSent;
  std::vector<double> echoRtt, playLatency;
  int32_t seq = 1;
  auto begin = Clock::now();
  auto warmEnd = begin + std::chrono::seconds(1);
  auto end = warmEnd + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto nextSend = begin;
  bool measuring = false;
  long long cpu0 = 0;
  uint64_t measureFrom = 0;
  std::vector<platform::SocketPollEntry> entries(static_cast<size_t>(n));
  std::vector<vrclient::HubMessage> messages;

  while (Clock::now() < end && result.ok) {
    auto now = Clock::now();
    if (!measuring && now >= warmEnd) {
      measuring = true;
      std::fill(gyro.begin(), gyro.end(), 0);
      echoRtt.clear();
      playLatency.clear();
      cpu0 = serverProcess.pid.empty() ? 0 : ProcessCpuTicks(serverProcess.pid);
      measureFrom = NowNs();
    }
    if (now >= nextSend && n > 0) {
      nextSend += std::chrono::milliseconds(100);
      for (int i = 0; i < n; ++i) {
        vrclient::HubMessage keepAlive;
        keepAlive.clientType = typeOf(i);
        keepAlive.cmdType = CMD_KEEPALIVE;
        keepAlive.param1 = seq;
        echoSent[static_cast<size_t>(i)][seq] = Clock::now();
        if (!clients[static_cast<size_t>(i)]->Send(keepAlive)) result.ok = false;
      }
      vrclient::HubMessage request;
      request.clientType = typeOf(requester);
      request.cmdType = vrclient::CMD_VIDEO_PLAY;
      request.playPath = "/media/bench.mp4";
      request.param1 = seq;
      playSent[seq] = Clock::now();
      if (!clients[static_cast<size_t>(requester)]->Send(request)) result.ok = false;
      ++seq;
    }
    if (n == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    for (int i = 0; i < n; ++i) {
      entries[static_cast<size_t>(i)].handle = static_cast<platform::SocketHandle>(clients[static_cast<size_t>(i)]->Handle());
      entries[static_cast<size_t>(i)].wanted = platform::SOCKET_POLL_READ;
      entries[static_cast<size_t>(i)].ready = 0;
    }
    if (platform::SocketPoll(entries.data(), entries.size(), 1000, nullptr) <= 0) continue;
    for (int i = 0; i < n; ++i) {
      if ((entries[static_cast<size_t>(i)].ready & platform::SOCKET_POLL_READ) == 0) continue;
      messages.clear();
      if (!clients[static_cast<size_t>(i)]->ReadAvailable(messages)) {
        std::fprintf(stderr, "client %d: connection closed\n", i);
        result.ok = false;
      }
      auto at = Clock::now();
      for (const vrclient::HubMessage& m : messages) {
        if (m.cmdType == vrclient::CMD_GYRO_DATA) {
          ++gyro[static_cast<size_t>(i)];
        } else if (m.cmdType == CMD_KEEPALIVE && m.clientType == typeOf(i)) {
          auto& sent = echoSent[static_cast<size_t>(i)];
          auto it = sent.find(m.param1);
          if (it != sent.end()) {
            if (measuring) echoRtt.push_back(std::chrono::duration<double, std::micro>(at - it->second).count());
            sent.erase(it);
          }
        } else if (m.cmdType == vrclient::CMD_VIDEO_PLAY && m.clientType == TYPE_PLAYER && i == 0) {
          auto it = playSent.find(m.param1);
          if (it != playSent.end()) {
            if (measuring) playLatency.push_back(std::chrono::duration<double, std::micro>(at - it->second).count());
            playSent.erase(it);
          }
        }
      }
    }
  }
  const uint64_t measureTo = NowNs();
  const long long cpu1 = serverProcess.pid.empty() ? 0 : ProcessCpuTicks(serverProcess.pid);
  double wall = static_cast<double>(measureTo - measureFrom) / 1e9;
  result.rssKiB = serverProcess.pid.empty() ? 0 : ResidentKiB(serverProcess.pid);
  static const double ticksPerSecond = static_cast<double>(platform::ClockTicksPerSecond());
  result.serverCpuPercent = 100.0 * static_cast<double>(cpu1 - cpu0) / ticksPerSecond / wall;
  for (auto& c : clients) c->Close();
  Sample first, last;
  if (external) {
    // The loop's figures stay 0: they are the service's own.
  } else if (!FinishServer(serverProcess, measureFrom, measureTo, first, last)) {
    std::fprintf(stderr, "bench_hub_load: no figures from the server process\n");
    result.ok = false;
  } else {
    const double cycles = static_cast<double>(last.cycles - first.cycles);
    const double span = static_cast<double>(last.now - first.now) / 1e9;
    result.syscallsPerCycle = static_cast<double>(last.syscalls - first.syscalls) / cycles;
    result.cyclesPerSecond = cycles / span;
    result.loopCpuPercent = 100.0 * static_cast<double>(last.loopCpu - first.loopCpu) / 1e9 / span;
  }

  uint64_t totalGyro = 0;
  for (uint64_t g : gyro) totalGyro += g;
  result.gyroPerSecondPerClient = n > 0 ? static_cast<double>(totalGyro) / n / wall : 0;
  result.echoSamples = echoRtt.size();
  result.playSamples = playLatency.size();
  result.echoP50 = Percentile(echoRtt, 0.50);
  result.echoP99 = Percentile(echoRtt, 0.99);
  result.playP50 = Percentile(playLatency, 0.50);
  result.playP99 = Percentile(playLatency, 0.99);
  return result;
}

std::vector<int> ParseCounts(const char* text) {
  std::vector<int> out;
  const char* p = text;
  while (*p) {
    char* e = nullptr;
    long v = std::strtol(p, &e, 10);
    if (e == p) break;
    if (v >= 0 && v <= 64) out.push_back(static_cast<int>(v));
    p = *e == ',' ? e + 1 : e;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  std::vector<int> counts = {0, 1, 16, 64};
  std::vector<bool> paths = {false, true};  // single: one send per socket
  gSelf = argv[0];
  double serveSeconds = -1;
  size_t serveClients = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::strtod(argv[++i], nullptr);
    } else if (a == "--clients" && i + 1 < argc) {
      counts = ParseCounts(argv[++i]);
    } else if (a == "--paths" && i + 1 < argc) {
      std::string p = argv[++i];
      paths.clear();
      if (p.find("batched") != std::string::npos) paths.push_back(false);
      if (p.find("single") != std::string::npos) paths.push_back(true);
    } else if (a == "--port" && i + 1 < argc) {
      gExternalPort = std::atoi(argv[++i]);
      paths = {false};
    } else if (a == "--pid" && i + 1 < argc) {
      gExternalPid = argv[++i];
    } else if (a == "--serve" && i + 2 < argc) {
      serveSeconds = std::strtod(argv[++i], nullptr);
      serveClients = static_cast<size_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr,
                   "usage: bench_hub_load [--seconds S] [--clients 0,1,16,64] [--paths batched,single]\n"
                   "       bench_hub_load --port P [--pid PID] [--seconds S] [--clients 1,16,64]\n");
      return 2;
    }
  }
  if (serveSeconds < 0 && (seconds <= 0 || counts.empty() || paths.empty())) {
    std::fprintf(stderr, "bench_hub_load: nothing to measure\n");
    return 2;
  }
  if (serveSeconds >= 0) {
    // Never meet a running service's shared store.
    platform::SetObjectNamePrefixForTest("bench-hub-load.");
    VRSensorApi& sensor = VRSensorApi::Instance();
    if (!sensor.Bind(platform::Utf8ToWide(VR_SENSOR_PATH)) || !sensor.StartSensor) {
      std::fprintf(stderr, "bench_hub_load: cannot bind %s\n", VR_SENSOR_PATH);
      return 1;
    }
    sensor.StartSensor();
    int status = Serve(serveSeconds, serveClients);
    sensor.Unbind();
    platform::RemoveTestObjects();
    return status;
  }

  if (gExternalPort > 0) {
    std::printf("hub_load: %.0f s per run after 1 s warm-up; the service running on port %d (pid %s);\n"
                "clients on one thread of this process; load average before: %s\n",
                seconds, gExternalPort, gExternalPid.empty() ? "not given" : gExternalPid.c_str(),
                LoadAverage().c_str());
  } else {
    std::printf("hub_load: %.0f s per run after 1 s warm-up; server with the simulated headset in its own process;\n"
                "clients on one thread of this one; load average before: %s\n",
                seconds, LoadAverage().c_str());
  }
  std::printf("%7s %8s %14s %12s %12s %12s %12s %11s %9s %9s %9s %8s\n", "clients", "sends", "gyro/s/client",
              "echo p50 us", "echo p99 us", "play p50 us", "play p99 us", "server CPU", "loop CPU", "calls/cyc",
              "cycles/s", "RSS MiB");
  int status = 0;
  for (int n : counts) {
    double cpu[2] = {0, 0};
    for (bool single : paths) {
      Result r = RunOnce(n, seconds, single);
      if (!r.ok) status = 1;
      cpu[single ? 1 : 0] = r.serverCpuPercent;
      std::printf("%7d %8s %14.1f %12.0f %12.0f %12.0f %12.0f %10.1f%% %8.1f%% %9.2f %9.1f %8.1f%s\n", r.clients,
                  gExternalPort > 0 ? "service" : (r.batched ? "io_uring" : "single"), r.gyroPerSecondPerClient, r.echoP50, r.echoP99, r.playP50,
                  r.playP99, r.serverCpuPercent, r.loopCpuPercent, r.syscallsPerCycle, r.cyclesPerSecond,
                  r.rssKiB / 1024.0, r.ok ? "" : "  (failed)");
      std::fflush(stdout);
    }
    if (paths.size() == 2 && cpu[1] > 0) {
      std::printf("%7d batched / single server CPU: %.2f\n", n, cpu[0] / cpu[1]);
    }
  }
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return status;
}
