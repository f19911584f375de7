// bench_hub_load [--seconds S] [--clients 1,16,64]
//
// For each client count N: starts the data server in this process with the
// simulated headset, connects N loopback clients served from one thread, and
// measures for S seconds (default 60, after 1 s of warm-up):
//   - gyro records received per second per client;
//   - echo round trip of a keep-alive (each client sends 10 a second);
//   - playback request to player delivery (10 requests a second; with one
//     client it is its own player);
//   - the server's share of one processor (process CPU time less the client
//     thread's, over wall time);
//   - resident memory of the process after the run, and its growth.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "HubClient.h"
#include "hub/VRServerMgr.h"
#include "platform/ObjectName.h"
#include "platform/Text.h"
#include "platform/ThreadTiming.h"
#include "sensor/VRSensorApi.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t TYPE_PLAYER = CLIENT_PLAYER;
constexpr int32_t TYPE_REQUESTER = 2;
constexpr int32_t TYPE_OTHER = 5;
constexpr int32_t CMD_KEEPALIVE = 4;

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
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
  double serverCpuPercent = 0;
  long rssKiB = 0, rssGrowthKiB = 0;
  bool ok = true;
};

Result RunOnce(int n, double seconds) {
  Result result;
  result.clients = n;
  long rssBefore = ResidentKiB();

  VRServerMgr server;
  server.Start();
  auto startWait = Clock::now();
  while (server.ListeningPort() == 0 && Clock::now() - startWait < std::chrono::seconds(5)) {
  }
  int port = server.ListeningPort();
  std::vector<std::unique_ptr<HubClient>> clients;
  for (int i = 0; i < n; ++i) {
    auto c = std::make_unique<HubClient>();
    std::string error;
    if (!c->Connect(port, &error)) {
      std::fprintf(stderr, "client %d: %s\n", i, error.c_str());
      result.ok = false;
      server.Stop();
      return result;
    }
    clients.push_back(std::move(c));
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
  std::clock_t cpu0 = 0;
  uint64_t clientCpu0 = 0;
  std::vector<platform::SocketPollEntry> entries(static_cast<size_t>(n));
  std::vector<HubMessage> messages;

  while (Clock::now() < end && result.ok) {
    auto now = Clock::now();
    if (!measuring && now >= warmEnd) {
      measuring = true;
      std::fill(gyro.begin(), gyro.end(), 0);
      echoRtt.clear();
      playLatency.clear();
      cpu0 = std::clock();
      clientCpu0 = platform::CurrentThreadCpuNanoseconds();
    }
    if (now >= nextSend) {
      nextSend += std::chrono::milliseconds(100);
      for (int i = 0; i < n; ++i) {
        VrIpcCmd keepAlive;
        keepAlive.clientType = typeOf(i);
        keepAlive.cmdType = CMD_KEEPALIVE;
        keepAlive.param1 = seq;
        echoSent[static_cast<size_t>(i)][seq] = Clock::now();
        if (!clients[static_cast<size_t>(i)]->Send(keepAlive)) result.ok = false;
      }
      VrIpcCmd request;
      request.clientType = typeOf(requester);
      request.cmdType = CMD_VIDEO_PLAY;
      request.playPath = "/media/bench.mp4";
      request.param1 = seq;
      playSent[seq] = Clock::now();
      if (!clients[static_cast<size_t>(requester)]->Send(request)) result.ok = false;
      ++seq;
    }
    for (int i = 0; i < n; ++i) {
      entries[static_cast<size_t>(i)].handle = clients[static_cast<size_t>(i)]->Handle();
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
      for (const HubMessage& m : messages) {
        if (m.cmdType == CMD_GYRO_DATA) {
          ++gyro[static_cast<size_t>(i)];
        } else if (m.cmdType == CMD_KEEPALIVE && m.clientType == typeOf(i)) {
          auto& sent = echoSent[static_cast<size_t>(i)];
          auto it = sent.find(m.param1);
          if (it != sent.end()) {
            if (measuring) echoRtt.push_back(std::chrono::duration<double, std::micro>(at - it->second).count());
            sent.erase(it);
          }
        } else if (m.cmdType == CMD_VIDEO_PLAY && m.clientType == TYPE_PLAYER && i == 0) {
          auto it = playSent.find(m.param1);
          if (it != playSent.end()) {
            if (measuring) playLatency.push_back(std::chrono::duration<double, std::micro>(at - it->second).count());
            playSent.erase(it);
          }
        }
      }
    }
  }
  double wall = std::chrono::duration<double>(Clock::now() - warmEnd).count();
  double processCpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
  double clientCpu = static_cast<double>(platform::CurrentThreadCpuNanoseconds() - clientCpu0) / 1e9;
  result.rssKiB = ResidentKiB();
  result.rssGrowthKiB = result.rssKiB - rssBefore;
  server.Stop();

  uint64_t totalGyro = 0;
  for (uint64_t g : gyro) totalGyro += g;
  result.gyroPerSecondPerClient = static_cast<double>(totalGyro) / n / wall;
  result.echoSamples = echoRtt.size();
  result.playSamples = playLatency.size();
  result.echoP50 = Percentile(echoRtt, 0.50);
  result.echoP99 = Percentile(echoRtt, 0.99);
  result.playP50 = Percentile(playLatency, 0.50);
  result.playP99 = Percentile(playLatency, 0.99);
  result.serverCpuPercent = 100.0 * (processCpu - clientCpu) / wall;
  return result;
}

std::vector<int> ParseCounts(const char* text) {
  std::vector<int> out;
  const char* p = text;
  while (*p) {
    char* e = nullptr;
    long v = std::strtol(p, &e, 10);
    if (e == p) break;
    if (v >= 1 && v <= 64) out.push_back(static_cast<int>(v));
    p = *e == ',' ? e + 1 : e;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  std::vector<int> counts = {1, 16, 64};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::strtod(argv[++i], nullptr);
    } else if (a == "--clients" && i + 1 < argc) {
      counts = ParseCounts(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench_hub_load [--seconds S] [--clients 1,16,64]\n");
      return 2;
    }
  }
  if (seconds <= 0 || counts.empty()) {
    std::fprintf(stderr, "bench_hub_load: nothing to measure\n");
    return 2;
  }
  // Never meet a running service's shared store.
  platform::SetObjectNamePrefixForTest("bench-hub-load.");
  VRSensorApi& sensor = VRSensorApi::Instance();
  if (!sensor.Bind(platform::Utf8ToWide(VR_SENSOR_PATH)) || !sensor.StartSensor) {
    std::fprintf(stderr, "bench_hub_load: cannot bind %s\n", VR_SENSOR_PATH);
    return 1;
  }
  sensor.StartSensor();

  std::printf("hub_load: %.0f s per run after 1 s warm-up; simulated headset; clients on one thread\n", seconds);
  std::printf("%7s %14s %12s %12s %12s %12s %11s %10s %12s\n", "clients", "gyro/s/client", "echo p50 us",
              "echo p99 us", "play p50 us", "play p99 us", "server CPU", "RSS MiB", "RSS +MiB");
  int status = 0;
  for (int n : counts) {
    Result r = RunOnce(n, seconds);
    if (!r.ok) status = 1;
    std::printf("%7d %14.1f %12.0f %12.0f %12.0f %12.0f %10.1f%% %10.1f %12.1f%s\n", r.clients,
                r.gyroPerSecondPerClient, r.echoP50, r.echoP99, r.playP50, r.playP99, r.serverCpuPercent,
                r.rssKiB / 1024.0, r.rssGrowthKiB / 1024.0, r.ok ? "" : "  (failed)");
    std::fflush(stdout);
  }
  sensor.Unbind();
  platform::RemoveTestObjects();
  return status;
}
