// Soak run of the whole service: the real ZIDoviviv with the simulated
// headset in a temporary install folder, 64 clients on loopback sending
// keep-alives and playback requests (one of them the player), and one more
// client that reconnects every second. Every 10 s it samples the service's
// resident memory and open descriptors; at the end it counts the log's
// error lines. Usage: bench_soak [SECONDS] (default 600).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/LoopbackClient.h"
#include "common/LoopbackPort.h"
#include "hubrecord/VRPacket.h"
#include "ipc/IpcCmdConvert.h"
#include "platform/Socket.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The bytes are copied into the returned string because DataAt(0) points into out, which ends with
// the call.
std::string Frame(int32_t clientType, int32_t cmdType, const std::string& path = "") {
  VrIpcCmd c;
  c.clientType = clientType;
  c.cmdType = cmdType;
  c.playPath = path;
  VRStreamBuffer out;
  out.Prepare();
  AppendFrame(out, SerializeIpcCmd(c));
  return std::string(reinterpret_cast<const char*>(out.DataAt(0)), out.Size());
}

// Reads the number after a line's prefix: stol skips the blanks behind the colon and stops at the
// unit, so "VmRSS:   5120 kB" gives 5120. Returns -1 when the file does not open or no line starts
// with the field, as once the process is gone.
long StatusField(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// Errors go into ec instead of being thrown, so a process that has exited gives 0 rather than
// ending the run.
long OpenFds(pid_t pid) {
  long n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number gives 0: the loop below never runs and the sample lists stay empty,
  // which the summary checks for.
  int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
  // A write to a connection the service has closed then returns an error instead of killing the
  // run. An ignored signal stays ignored across exec, so the service starts with the same setting.
  signal(SIGPIPE, SIG_IGN);
  char templ[] = "/tmp/vrsoak-XXXXXX";
  std::string dir = mkdtemp(templ);
  fs::create_directories(dir + "/etc");
  for (const char* f : {"ZIDoviviv", "libVRInterProcess.so", "libVRSensor.so", "vrconfig"}) {
    fs::copy_file(std::string(VR_BIN_DIR) + "/" + f, dir + "/" + f);
  }
  fs::copy_file(std::string(VR_BIN_DIR) + "/etc/VRConfig.xml", dir + "/etc/VRConfig.xml");
  int port = vrtest::FreeLoopbackPort();
  // The unnamed stream is destroyed at the end of this statement, which writes the file out before
  // vrconfig reads it.
  std::ofstream(dir + "/etc/VRDovra.xml") << "<Root><ServerLocal><Port>" << port << "</Port></ServerLocal></Root>";
  std::string pack = dir + "/vrconfig pack " + dir + "/etc/VRDovra.xml " + dir + "/etc/VRDovra.data > /dev/null";
  if (std::system(pack.c_str()) != 0) return 1;

  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    // Set after the fork, so only the service's environment changes.
    setenv("VRSENSOR_EVENT_PERIOD_MS", "1000", 1);
    execl((dir + "/ZIDoviviv").c_str(), "ZIDoviviv", static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit leaves the output buffers copied from the parent
    // unflushed.
    _exit(127);
  }
  {
    vrtest::LoopbackClient probe;
    // Up to 1000 tries 10 ms apart give the service at least 10 s to start listening.
    for (int i = 0; i < 1000 && !probe.Connect(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!probe.Connected()) {
      std::fprintf(stderr, "service did not listen\n");
      kill(pid, SIGKILL);
      return 1;
    }
  }

  // 63 steady clients and the reconnecting one: the service serves 64.
  const int kClients = 63;
  // The steady clients never wait to write: what a full socket does not
  // take is dropped, as a client that only keeps itself alive would.
  std::vector<std::unique_ptr<vrtest::LoopbackClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<vrtest::LoopbackClient>());
    // A client that fails to connect keeps its place in the list, so index 0 remains the player.
    if (clients.back()->Connect(port)) clients.back()->MakeNonBlocking();
  }
  const std::string keepAlive = Frame(5, 9);
  const std::string playerHello = Frame(3, 9);
  const std::string play = Frame(5, 1, "/media/soak/movie.mp4");
  uint64_t bytesIn = 0, requests = 0, reconnects = 0;
  vrtest::LoopbackClient reconnecting;
  reconnecting.Connect(port);

  std::printf("soak: %d steady clients + 1 reconnecting, %d s, port %d\n", kClients, seconds, port);
  std::printf("%8s %10s %8s %14s\n", "t(s)", "RSS(KiB)", "fds", "MB received");
  // The first pass sends and samples at once; only the reconnect waits a second.
  auto start = Clock::now();
  auto nextSample = start;
  auto nextKeepAlive = start;
  auto nextReconnect = start + std::chrono::seconds(1);
  std::vector<long> rss, fdsSeen;
  char buf[65536];
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    auto now = Clock::now();
    if (now >= nextKeepAlive) {
      // Every 200 ms: keep-alives from all, the player hello, and a few
      // playback requests.
      for (int i = 0; i < kClients; ++i) {
        // Client 0 sends the player hello, clients 1, 17, 33 and 49 the playback request, and the
        // other 58 the keep-alive.
        const std::string& f = i == 0 ? playerHello : (i % 16 == 1 ? play : keepAlive);
        // f is a reference, so equal data pointers mean the play frame itself was chosen, without
        // comparing text.
        if (f.data() == play.data()) ++requests;
        clients[static_cast<size_t>(i)]->Offer(f);
      }
      // Stepping from the planned time, not from now, lets a late pass be caught up and keeps the
      // average rate.
      nextKeepAlive += std::chrono::milliseconds(200);
    }
    if (now >= nextReconnect) {
      if (reconnecting.Connect(port)) reconnecting.SendBytes(keepAlive);
      ++reconnects;
      nextReconnect += std::chrono::seconds(1);
    }
    if (now >= nextSample) {
      long r = StatusField(pid, "VmRSS:");
      long f = OpenFds(pid);
      rss.push_back(r);
      fdsSeen.push_back(f);
      std::printf("%8.0f %10ld %8ld %14.1f\n", std::chrono::duration<double>(now - start).count(), r, f,
                  static_cast<double>(bytesIn) / 1e6);
      std::fflush(stdout);
      nextSample += std::chrono::seconds(10);
    }
    // Drain whatever the service sent.
    std::vector<platform::SocketPollEntry> p;
    // Rebuilt on every pass, since the reconnecting client's handle can change.
    for (const auto& c : clients) {
      if (c->Connected()) p.push_back({c->handle(), platform::SOCKET_POLL_READ, 0});
    }
    if (reconnecting.Connected()) p.push_back({reconnecting.handle(), platform::SOCKET_POLL_READ, 0});
    if (platform::SocketPoll(p.data(), p.size(), 5000, nullptr) > 0) {
      for (const platform::SocketPollEntry& q : p) {
        if (q.ready != 0) {
          // One read per ready socket and pass; what does not fit in buf is picked up by a later
          // poll.
          long n = platform::SocketRecv(q.handle, buf, sizeof(buf), nullptr);
          if (n > 0) bytesIn += static_cast<uint64_t>(n);
        }
      }
    }
  }
  clients.clear();
  reconnecting.Close();
  kill(pid, SIGTERM);
  int status = 0;
  // Waits for the service to end, so the log is no longer being written when it is read below.
  waitpid(pid, &status, 0);

  // Error lines in the log: the only expected ones are none.
  long errors = 0;
  std::vector<std::string> samples;
  for (auto& e : fs::directory_iterator(dir + "/Log/ZIDoviviv")) {
    std::ifstream in(e.path());
    std::string line;
    while (std::getline(in, line)) {
      // Both patterns are needed: "System Error" has a single space before "Error", so the first
      // does not match it.
      if (line.find("  Error  ") != std::string::npos || line.find("  System Error  ") != std::string::npos) {
        if (samples.size() < 5) samples.push_back(line);
        ++errors;
      }
    }
  }
  // Samples are 10 s apart from 0 s, so index 6 is the one at 60 s. A 30 s run has three samples
  // and takes index 1, at 10 s.
  size_t warm = rss.size() > 6 ? 6 : rss.size() / 2;  // after the first minute
  long rssWarm = rss.empty() ? 0 : rss[warm], rssEnd = rss.empty() ? 0 : rss.back();
  long fdWarm = fdsSeen.empty() ? 0 : fdsSeen[warm], fdEnd = fdsSeen.empty() ? 0 : fdsSeen.back();
  std::printf("\nplayback requests sent: %llu, reconnects: %llu, MB received: %.1f\n",
              static_cast<unsigned long long>(requests), static_cast<unsigned long long>(reconnects),
              static_cast<double>(bytesIn) / 1e6);
  std::printf("RSS after warm-up: %ld KiB, at the end: %ld KiB (ratio %.3f)\n", rssWarm, rssEnd,
              rssWarm > 0 ? static_cast<double>(rssEnd) / static_cast<double>(rssWarm) : 0.0);
  std::printf("open descriptors after warm-up: %ld, at the end: %ld\n", fdWarm, fdEnd);
  std::printf("error lines in the log: %ld\n", errors);
  for (const std::string& s : samples) std::printf("  %s\n", s.c_str());
  // -1 stands for a service ended by a signal rather than by its own exit.
  std::printf("service exit status: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  fs::remove_all(dir);
  return 0;
}
