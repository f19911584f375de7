// Whole-process tests of hostile and faulty local peers: floods on one
// connection, stray signals from other processes, and control messages that
// do not parse. Every bound here is an amount (bytes, records), never a time.
#include <atomic>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "E2EHarness.h"
#include "platform/DynLib.h"
#include "shm/VRInterProcessChannel.h"

using namespace e2e;

namespace {

// A key of /proc/PID/status in KiB (VmRSS, VmHWM), or -1.
long StatusKiB(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

uint64_t LogBytes(const Service& service) {
  uint64_t total = 0;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(fs::path(service.dir()) / "Log" / "ZIDoviviv", ec)) {
    total += fs::file_size(e.path(), ec);
  }
  return total;
}

// The four stop lines, in order, after the start line of the server thread.
void ExpectStopLines(const Service& service) {
  int start = service.FindLine("VRServerSock Start begin");
  int a = service.FindLine("VRServerSock Stop begin", start);
  int b = service.FindLine("VRServerSock Start end", a);
  int c = service.FindLine("VRServerSock Stop end", b);
  int d = service.FindLine("CZIDovivivApp::ExitInstance", c);
  EXPECT_GT(start, 0);
  EXPECT_GT(a, start);
  EXPECT_GT(b, a);
  EXPECT_GT(c, b);
  EXPECT_GT(d, c);
}

// A raw connection that writes one unit of bytes over and over as fast as
// the service takes them, and throws away whatever comes back.
class Flooder {
 public:
  Flooder(int port, const std::string& unit) {
    fd_ = ConnectLoopback(port, connected_);
    while (block_.size() < 64 * 1024) block_ += unit;
  }
  ~Flooder() {
    Stop();
    close(fd_);
  }
  bool connected() const { return connected_; }
  void Start() {
    thread_ = std::thread([this] {
      size_t offset = 0;
      char sink[65536];
      while (!stop_.load()) {
        pollfd p{fd_, POLLIN | POLLOUT, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        if (p.revents & POLLIN) {
          if (recv(fd_, sink, sizeof(sink), MSG_DONTWAIT) == 0) break;
        }
        if (p.revents & POLLOUT) {
          ssize_t n = send(fd_, block_.data() + offset, block_.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
          if (n > 0) {
            sent_ += static_cast<uint64_t>(n);
            offset = (offset + static_cast<size_t>(n)) % block_.size();
          }
        }
        if (p.revents & (POLLERR | POLLHUP)) break;
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint64_t sent() const { return sent_.load(); }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string block_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
};

// The harness gives every service it starts this run's own object names, so
// an installed service never stands in the way.
class HostilePeerE2E : public ::testing::Test {};

struct FloodCase {
  const char* name;
  std::string unit;  // repeated without a break for the whole flood
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class FloodE2E : public HostilePeerE2E, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(FloodE2E, LogAndMemoryStayBoundedAndOthersAreServed) {
  Service service;
  pid_t pid = service.Start();
  ASSERT_TRUE(service.WaitListening());
  ASSERT_TRUE(service.WaitLogLine("ZIDovivivImpl::InitInstance-Finish"));

  Client good(service.port());
  ASSERT_TRUE(good.connected());
  good.Send(Cmd(5, 99));
  ASSERT_TRUE(good.WaitFor([](const VrIpcCmd& c) { return c.cmdType == 99; }));
  Flooder flooder(service.port(), GetParam().unit);
  ASSERT_TRUE(flooder.connected());
  const uint64_t logBefore = LogBytes(service);
  const long rssBefore = StatusKiB(pid, "VmRSS");
  ASSERT_GT(rssBefore, 0);

  flooder.Start();
  const auto end = std::chrono::steady_clock::now() + 2s;
  int echoes = 0;
  good.gyroCount = 0;
  for (int32_t i = 1; std::chrono::steady_clock::now() < end; ++i) {
    VrIpcCmd keepAlive = Cmd(5, 99);
    keepAlive.param1 = i;
    good.Send(keepAlive);
    if (good.WaitFor([i](const VrIpcCmd& c) { return c.cmdType == 99 && c.param1 == i; })) ++echoes;
  }
  flooder.Stop();
  const long peakRss = StatusKiB(pid, "VmHWM");
  const int gyroDuringFlood = good.gyroCount;
  EXPECT_GT(flooder.sent(), 64u * 1024u) << "the flood did not get going";

  // The well-behaved client was served throughout: echoes and gyro samples.
  EXPECT_GE(echoes, 10);
  EXPECT_GE(gyroDuringFlood, 100);
  VrIpcCmd last = Cmd(5, 99);
  last.param1 = -1;
  good.Send(last);
  EXPECT_TRUE(good.WaitFor([](const VrIpcCmd& c) { return c.cmdType == 99 && c.param1 == -1; }));

  // Everything accepted for the log is in the file once the service stopped.
  EXPECT_EQ(service.Stop(pid, 10s), 0);
  const uint64_t logGrowth = LogBytes(service) - logBefore;
  RecordProperty("logGrowthBytes", std::to_string(logGrowth));
  RecordProperty("peakRssGrowthKiB", std::to_string(peakRss - rssBefore));
  RecordProperty("floodBytesSent", std::to_string(flooder.sent()));
  EXPECT_LE(logGrowth, 64u * 1024u);
#if !defined(VR_SANITIZER_BUILD)
  // A sanitizer's allocator keeps freed memory in quarantine: there the
  // resident size says nothing about what the service holds.
  EXPECT_LE(peakRss - rssBefore, 8 * 1024) << "KiB; before " << rssBefore << ", peak " << peakRss;
#else
  (void)peakRss;
#endif
  ExpectStopLines(service);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FloodE2E,
    ::testing::Values(
        // A header announcing an empty body: a malformed frame per 6 bytes.
        FloodCase{"MalformedHeaders", std::string(6, '\0')},
        // A frame whose message lacks cmdType: undecodable.
        FloodCase{"UndecodableMessages", vrtest::FromHex("060000000000020000000805")},
        // The smallest video request, from a client of type 2, with no player.
        FloodCase{"PlaybackWithoutPlayer", vrtest::FromHex("080000000000040000000802" "1001")}),
    [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

// Starts the service and waits until it serves.
pid_t StartServing(Service& service) {
  const pid_t pid = service.Start();
  EXPECT_TRUE(service.WaitListening());
  EXPECT_TRUE(service.WaitLogLine("ZIDovivivImpl::InitInstance-Finish"));
  return pid;
}

// The client's keep-alive is still echoed; then the service stops cleanly.
void ExpectServedThenStop(Service& service, pid_t pid, Client& client) {
  client.Send(Cmd(5, 98));
  EXPECT_TRUE(client.WaitFor([](const VrIpcCmd& c) { return c.cmdType == 98; }));
  EXPECT_EQ(service.Stop(pid, 10s), 0);
  ExpectStopLines(service);
}

// Four connections flood at once, each with another kind of bad input and
// one with all of them mixed: every line they cause shares one budget, so
// the log grows by a bounded amount whatever the mix.
TEST_F(HostilePeerE2E, MixedFloodsOnFourConnectionsShareOneLogBudget) {
  Service service;
  const pid_t pid = StartServing(service);
  const std::string malformed(6, '\0');
  const std::string undecodable = vrtest::FromHex("060000000000020000000805");
  const std::string request = vrtest::FromHex("080000000000040000000802" "1001");
  std::vector<std::unique_ptr<Flooder>> flooders;
  for (const std::string& unit : {malformed, undecodable, request, malformed + undecodable + request}) {
    flooders.push_back(std::make_unique<Flooder>(service.port(), unit));
    ASSERT_TRUE(flooders.back()->connected());
  }
  const uint64_t logBefore = LogBytes(service);
  for (auto& f : flooders) f->Start();
  std::this_thread::sleep_for(5s);
  uint64_t sent = 0;
  for (auto& f : flooders) {
    f->Stop();
    sent += f->sent();
  }
  EXPECT_GT(sent, 4u * 64u * 1024u) << "the floods did not get going";
  EXPECT_EQ(service.Stop(pid, 10s), 0);
  const uint64_t logGrowth = LogBytes(service) - logBefore;
  RecordProperty("logGrowthBytes", std::to_string(logGrowth));
  EXPECT_LE(logGrowth, 64u * 1024u);
  // What was held back is said, not silently lost.
  EXPECT_GE(service.FindLine("peer-caused lines suppressed"), 0);
  ExpectStopLines(service);
}

// Gyro samples a client receives in `period`.
int SamplesIn(Client& client, std::chrono::milliseconds period) {
  client.gyroCount = 0;
  client.WaitFor([](const VrIpcCmd&) { return false; }, nullptr, period);
  return client.gyroCount;
}

// A process that connects and closes as fast as it can costs a
// well-behaved client none of its samples: a closed peer does not end the
// loop's cycle for the others.
TEST_F(HostilePeerE2E, ConnectionChurnDoesNotCostOthersTheirSamples) {
  Service service;
  const pid_t pid = StartServing(service);
  Client good(service.port());
  ASSERT_TRUE(good.connected());
  good.Send(Cmd(5, 99));
  ASSERT_TRUE(good.WaitFor([](const VrIpcCmd& c) { return c.cmdType == 99; }));
  const int quiet = SamplesIn(good, 1000ms);

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> churned{0};
  // Each connection waits for its first byte (it has been accepted) before
  // it closes: one closing peer in nearly every cycle. Closing at once
  // would fill the listen backlog and leave the churner waiting on the
  // system's 1 s retry.
  std::thread churner([&] {
    char byte = 0;
    while (!stop.load()) {
      bool connected = false;
      int fd = ConnectLoopback(service.port(), connected);
      pollfd p{fd, POLLIN, 0};
      if (connected && poll(&p, 1, 100) == 1 && recv(fd, &byte, 1, 0) == 1) churned.fetch_add(1);
      close(fd);
    }
  });
  std::this_thread::sleep_for(100ms);  // the churn under way
  const uint64_t churnedBefore = churned.load();
  const auto begin = std::chrono::steady_clock::now();
  const int samples = SamplesIn(good, 3000ms);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const double churnRate = static_cast<double>(churned.load() - churnedBefore) / seconds;
  stop = true;
  churner.join();
  const double rate = samples / seconds;
  RecordProperty("samplesPerSecondQuiet", std::to_string(quiet));
  RecordProperty("samplesPerSecondDuringChurn", std::to_string(static_cast<int>(rate)));
  RecordProperty("connectionsPerSecond", std::to_string(static_cast<int>(churnRate)));
  EXPECT_GE(churnRate, 500.0) << "the churn was too slow to show anything";
  EXPECT_GE(rate, 900.0) << "without churn: " << quiet << " a second";
  ExpectServedThenStop(service, pid, good);
}

// 64 connections that never send hold every slot: a newcomer still gets
// one, from the longest-open of them, within a few seconds.
TEST_F(HostilePeerE2E, SilentConnectionsGiveTheirSlotsToANewcomer) {
  Service service;
  const pid_t pid = StartServing(service);
  // Each one taken before the next connects (its first sample says so),
  // so that all 64 are fresh when the newcomer comes. They never send.
  std::vector<int> silent;
  for (int i = 0; i < 64; ++i) {
    bool connected = false;
    silent.push_back(ConnectLoopback(service.port(), connected));
    ASSERT_TRUE(connected) << i;
    pollfd p{silent.back(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 3000), 1) << i;
  }
  const auto begin = std::chrono::steady_clock::now();
  Client newcomer(service.port());
  ASSERT_TRUE(newcomer.connected());
  EXPECT_TRUE(newcomer.WaitFor([](const VrIpcCmd& c) { return c.cmdType == CMD_GYRO_DATA; }, nullptr, 5000ms));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  RecordProperty("firstSampleAfterMs", std::to_string(waited.count()));
  // It was a reclaimed slot, not a free one.
  EXPECT_TRUE(service.WaitLogLine("All 64 slots taken, closing connection that never sent a message"));
  ExpectServedThenStop(service, pid, newcomer);
  for (int fd : silent) close(fd);
}

// Another process's SIGUSR1/SIGUSR2 change nothing; SIGTERM still stops.
TEST_F(HostilePeerE2E, StraySignalsChangeNothingAndTheStopStillWorks) {
  Service service;
  pid_t pid = service.Start();
  ASSERT_TRUE(service.WaitListening());
  ASSERT_TRUE(service.WaitLogLine("ZIDovivivImpl::InitInstance-Finish"));
  ASSERT_TRUE(service.WaitLogLine("VRServerSock Start begin"));
  ASSERT_EQ(kill(pid, SIGUSR1), 0);
  ASSERT_EQ(kill(pid, SIGUSR2), 0);
  Client client(service.port());
  client.Send(Cmd(5, 99));
  EXPECT_TRUE(client.WaitFor([](const VrIpcCmd& c) { return c.cmdType == 99; }));
  EXPECT_EQ(service.FindLine("VRServerSock Stop begin"), -1);
  EXPECT_EQ(service.Stop(pid, 10s), 0);
  ExpectStopLines(service);
}

// The terminal of a service started by hand goes away: a clean stop.
TEST_F(HostilePeerE2E, HangUpStopsCleanly) {
  Service service;
  pid_t pid = service.Start();
  ASSERT_TRUE(service.WaitListening());
  ASSERT_TRUE(service.WaitLogLine("VRServerSock Start begin"));
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  EXPECT_EQ(service.WaitExit(pid, 10s), 0);
  ExpectStopLines(service);
}

// Sends message bytes on the control channel through the channel library
// installed beside the service, as any local process can.
bool SendControl(const Service& service, const std::string& message) {
  void* library = platform::OpenLibrary(service.dir() + "/libVRInterProcess.so");
  if (library == nullptr) return false;
  auto create = reinterpret_cast<CreateInstanceFn>(platform::FindSymbol(library, CHANNEL_EXPORT_CREATE));
  auto release = reinterpret_cast<ReleaseInstanceFn>(platform::FindSymbol(library, CHANNEL_EXPORT_RELEASE));
  bool sent = false;
  VRInterProcessChannel* channel = nullptr;
  if (create && release && create(CHANNEL_KIND_DEFAULT, &channel)) {
    sent = channel->Send(SERVICE_CONTROL_CHANNEL_NAME, message);
    release(channel);
  }
  platform::CloseLibrary(library);
  return sent;
}

TEST_F(HostilePeerE2E, ControlMessageWithoutCmdTypeLeavesStandardErrorEmpty) {
  Service service;
  pid_t pid = service.Start();
  ASSERT_TRUE(service.WaitLogLine("ZIDovivivImpl::InitInstance-Finish"));
  ASSERT_TRUE(service.WaitListening());
  // What the start itself reports (how the loop sends, for one) is not the
  // message's doing.
  const std::string atStart = service.StandardError();
  ASSERT_TRUE(SendControl(service, vrtest::FromHex("1001")));  // sensorOn, no cmdType
  ASSERT_TRUE(service.WaitLogLine("ZIDovivivImpl(228)"));
  EXPECT_EQ(service.Stop(pid, 10s), 0);
  EXPECT_EQ(service.StandardError(), atStart);
  EXPECT_EQ(atStart.find("libprotobuf"), std::string::npos) << atStart;
}

}  // namespace
