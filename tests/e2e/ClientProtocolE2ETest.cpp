// Whole-process tests of what docs/protocol.md tells client authors, with the
// client library (vrclient::HubClient) as the client and the real service.
// Waits are for messages on the socket or lines in the log, with deadlines;
// the rules about 10 s and 30 s make two of these tests last that long.
#include <cmath>
#include <cstdio>

#include "E2EHarness.h"
#include "common/HeadsetMotion.h"
#include "vrclient/HubClient.h"

using namespace e2e;
using vrclient::HubClient;
using vrclient::HubMessage;

namespace {

using Clock = std::chrono::steady_clock;

// A library client and everything it has read, in order.
class Reader {
 public:
  explicit Reader(int port) { connected = client.Connect(port, &error); }

  // Reads for up to waitMicros; false once the service has closed.
  bool Pump(uint32_t waitMicros = 2000) {
    if (!open) return false;
    open = client.Receive(waitMicros, got);
    return open;
  }
  // Reads until a message from index `from` on satisfies pred; its index,
  // or -1 at the deadline or the end of the connection.
  int WaitFor(const std::function<bool(const HubMessage&)>& pred, size_t from = 0,
              std::chrono::milliseconds deadline = 3000ms) {
    const auto end = Clock::now() + deadline;
    for (size_t i = from;;) {
      for (; i < got.size(); ++i) {
        if (pred(got[i])) return static_cast<int>(i);
      }
      if (Clock::now() >= end || !Pump()) return -1;
    }
  }
  // Reads until count more gyro samples have come (the service sends one a
  // cycle): a wait measured in the service's own cycles.
  bool ReadSamples(int count, std::chrono::milliseconds deadline = 5000ms) {
    int seen = 0;
    size_t from = got.size();
    return WaitFor(
               [&](const HubMessage& m) { return vrclient::Classify(m) == vrclient::HUB_SAMPLE && ++seen >= count; },
               from, deadline) >= 0;
  }
  std::vector<HubMessage> Records(size_t from = 0) const {
    std::vector<HubMessage> out;
    for (size_t i = from; i < got.size(); ++i) {
      if (vrclient::Classify(got[i]) == vrclient::HUB_RECORD) out.push_back(got[i]);
    }
    return out;
  }

  HubClient client;
  bool connected = false;
  bool open = true;
  std::string error;
  std::vector<HubMessage> got;
};

HubMessage Message(int32_t clientType, int32_t cmdType) {
  HubMessage m;
  m.clientType = clientType;
  m.cmdType = cmdType;
  return m;
}

bool IsRecord(const HubMessage& m, int32_t clientType, int32_t cmdType) {
  return vrclient::Classify(m) == vrclient::HUB_RECORD && m.clientType == clientType && m.cmdType == cmdType;
}

class ClientProtocolE2E : public ::testing::Test {
 protected:
  void StartService(Service::Options options = Service::Options{true, false, false}) {
    service = std::make_unique<Service>(options);
    pid = service->Start();
    ASSERT_TRUE(service->WaitListening());
  }
  void TearDown() override {
    if (service) {
      EXPECT_EQ(service->Stop(pid), 0);
    }
  }

  std::unique_ptr<Service> service;
  pid_t pid = -1;
};

// Echoes and forwarded requests re-encode what the client sent: every field
// present, absent ones as protobuf's defaults (gesture value 0, rotation
// (0, 0, 0, 0)) and helmetEvent 0 whatever was sent; the service's own gyro
// samples and helmet events carry gesture value -1 and, for an event, the
// identity rotation.
TEST_F(ClientProtocolE2E, EchoesAndForwardedRequestsCarryZeroFillsAndOwnMessagesTheDefaults) {
  StartService();
  Reader player(service->port()), sender(service->port());
  ASSERT_TRUE(player.connected && sender.connected);
  ASSERT_TRUE(player.client.DeclareType(vrclient::CLIENT_PLAYER));
  ASSERT_GE(player.WaitFor([](const HubMessage& m) { return IsRecord(m, 3, vrclient::CMD_KEEP_ALIVE); }), 0);

  struct Case {
    const char* what;
    int32_t cmdType;
    int32_t helmetEvent;
    const char* path;
    uint32_t echoLength;  // 73 bytes plus the path's
  } cases[] = {
      {"keep-alive with a helmet event code", vrclient::CMD_KEEP_ALIVE, 42, "", 73},
      {"keep-alive with cmdType 5", vrclient::CMD_GYRO_DATA, 0, "", 73},
      {"keep-alive with cmdType 7 and code 1", vrclient::CMD_HELMET_EVENT, 1, "", 73},
      {"gyro reset", vrclient::CMD_GYRO_RESET, 0, "", 73},
      {"video request", vrclient::CMD_VIDEO_PLAY, 0, "/m.mp4", 79},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HubMessage m = Message(9, c.cmdType);
    m.helmetEvent = c.helmetEvent;
    m.playPath = c.path;
    size_t from = sender.got.size();
    ASSERT_TRUE(sender.client.Send(m));
    int at = sender.WaitFor([&](const HubMessage& r) { return IsRecord(r, 9, c.cmdType); }, from);
    ASSERT_GE(at, 0);
    const HubMessage& echo = sender.got[static_cast<size_t>(at)];
    EXPECT_EQ(echo.messageLength, c.echoLength);
    EXPECT_EQ(echo.playPath, c.path);
    EXPECT_TRUE(echo.hasGesture && echo.hasRotation);
    EXPECT_EQ(echo.gestureValue, 0);
    EXPECT_EQ(echo.helmetEvent, 0);  // never read from a client
    EXPECT_EQ(echo.w, 0.0f);
    EXPECT_EQ(echo.x + echo.y + echo.z, 0.0f);
  }
  // The forwarded request: addressed to the player, the same zero fills.
  int at = player.WaitFor([](const HubMessage& r) { return IsRecord(r, 3, vrclient::CMD_VIDEO_PLAY); });
  ASSERT_GE(at, 0);
  const HubMessage& forwarded = player.got[static_cast<size_t>(at)];
  EXPECT_EQ(forwarded.playPath, "/m.mp4");
  EXPECT_EQ(forwarded.messageLength, 79u);
  EXPECT_EQ(forwarded.gestureValue, 0);
  EXPECT_EQ(forwarded.w, 0.0f);

  // The service's own messages: 82 bytes, gesture value -1.
  int sample = sender.WaitFor([](const HubMessage& r) { return vrclient::Classify(r) == vrclient::HUB_SAMPLE; });
  int event = sender.WaitFor([](const HubMessage& r) { return vrclient::Classify(r) == vrclient::HUB_HELMET_EVENT; });
  ASSERT_GE(sample, 0);
  ASSERT_GE(event, 0);
  for (int i : {sample, event}) {
    const HubMessage& own = sender.got[static_cast<size_t>(i)];
    EXPECT_EQ(own.clientType, vrclient::CLIENT_ALL);
    EXPECT_EQ(own.messageLength, 82u);
    EXPECT_EQ(own.gestureValue, -1);
  }
  EXPECT_EQ(sender.got[static_cast<size_t>(event)].helmetEvent, 42);  // the test sensor's code
  EXPECT_EQ(sender.got[static_cast<size_t>(event)].w, 1.0f);
  EXPECT_EQ(sender.got[static_cast<size_t>(sample)].w, 1.0f);  // the test sensor's (0.1, 0.2, 0.3, 1)
  EXPECT_FLOAT_EQ(sender.got[static_cast<size_t>(sample)].z, 0.3f);
}

// A player that sends a request itself gets it twice: its echo, and the
// delivery to the player. Both look alike (clientType 3, cmdType 1).
TEST_F(ClientProtocolE2E, APlayersOwnRequestComesBackTwice) {
  StartService();
  Reader player(service->port());
  ASSERT_TRUE(player.client.DeclareType(vrclient::CLIENT_PLAYER));
  ASSERT_TRUE(player.client.RequestVideo("/own.mp4", 0));
  int seen = 0;
  ASSERT_GE(player.WaitFor([&](const HubMessage& m) {
    return IsRecord(m, 3, vrclient::CMD_VIDEO_PLAY) && m.playPath == "/own.mp4" && ++seen == 2;
  }),
            0);
  // And no third copy within the next few hundred cycles.
  size_t from = player.got.size();
  ASSERT_TRUE(player.ReadSamples(300));
  for (const HubMessage& m : player.Records(from)) EXPECT_NE(m.cmdType, vrclient::CMD_VIDEO_PLAY);
}

// A client whose type is 8 ("no type") gets nothing back: its echoes wait,
// and come in order once it declares another type.
TEST_F(ClientProtocolE2E, TypeEightsEchoIsHeldUntilAnotherTypeIsDeclared) {
  StartService();
  Reader c(service->port());
  HubMessage first = Message(vrclient::CLIENT_NONE, vrclient::CMD_KEEP_ALIVE);
  first.param1 = 1;
  ASSERT_TRUE(c.client.Send(first));
  ASSERT_TRUE(c.ReadSamples(300));
  EXPECT_TRUE(c.Records().empty());
  HubMessage second = Message(9, vrclient::CMD_KEEP_ALIVE);
  second.param1 = 2;
  ASSERT_TRUE(c.client.Send(second));
  int a = c.WaitFor([](const HubMessage& m) { return IsRecord(m, vrclient::CLIENT_NONE, vrclient::CMD_KEEP_ALIVE); });
  int b = c.WaitFor([](const HubMessage& m) { return IsRecord(m, 9, vrclient::CMD_KEEP_ALIVE); });
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_LT(a, b);
  EXPECT_EQ(c.got[static_cast<size_t>(a)].param1, 1);
  EXPECT_EQ(c.got[static_cast<size_t>(b)].param1, 2);
}

// A request for an absent player waits in the backup queue for 10 s: a
// player that comes within them gets it, one that comes later does not, and
// the sender's echo came back either way. About 12 s.
TEST_F(ClientProtocolE2E, BackupQueueKeepsARequestForTenSecondsOnly) {
  StartService();
  Reader sender(service->port());
  ASSERT_TRUE(sender.client.DeclareType(9));
  ASSERT_TRUE(sender.client.RequestVideo("/early.mp4", 0));
  ASSERT_GE(sender.WaitFor([](const HubMessage& m) { return IsRecord(m, 9, vrclient::CMD_VIDEO_PLAY); }), 0);
  ASSERT_TRUE(service->WaitLogLine("VRServerMgr(216)"));
  {
    Reader early(service->port());
    ASSERT_TRUE(early.client.DeclareType(vrclient::CLIENT_PLAYER));
    int got = early.WaitFor([](const HubMessage& m) { return IsRecord(m, 3, vrclient::CMD_VIDEO_PLAY); });
    ASSERT_GE(got, 0);
    EXPECT_EQ(early.got[static_cast<size_t>(got)].playPath, "/early.mp4");
  }
  ASSERT_TRUE(service->WaitLogLine("VRRemotSocket(153)"));

  // The player is gone; the next request is received (echo) but not
  // delivered.
  ASSERT_TRUE(vrtest::WaitFor([&] { return service->FindLine("close ok", service->FindLine("VRRemotSocket(153)")) >= 0; }));
  const int firstBackupLine = service->FindLine("VRServerMgr(216)");
  ASSERT_TRUE(sender.client.RequestVideo("/late.mp4", 0));
  ASSERT_GE(sender.WaitFor([](const HubMessage& m) {
    return IsRecord(m, 9, vrclient::CMD_VIDEO_PLAY) && m.playPath == "/late.mp4";
  }),
            0);
  ASSERT_TRUE(vrtest::WaitFor([&] { return service->FindLine("VRServerMgr(216)", firstBackupLine + 1) >= 0; }));
  // The line is written before the request enters the backup queue.
  const auto queued = Clock::now();
  // Past the 10 s; the sender keeps itself alive meanwhile (its requests do
  // not count).
  while (Clock::now() < queued + 10300ms) {
    ASSERT_TRUE(sender.client.Poll(20000, vrclient::HubHandlers{}));
  }
  Reader late(service->port());
  ASSERT_TRUE(late.client.DeclareType(vrclient::CLIENT_PLAYER));
  ASSERT_TRUE(late.ReadSamples(200));
  // The next request is the first thing the late player gets: the expired
  // one is gone, not stuck in front of it.
  ASSERT_TRUE(sender.client.RequestVideo("/after.mp4", 0));
  int got = late.WaitFor([](const HubMessage& m) { return IsRecord(m, 3, vrclient::CMD_VIDEO_PLAY); });
  ASSERT_GE(got, 0);
  EXPECT_EQ(late.got[static_cast<size_t>(got)].playPath, "/after.mp4");
}

// Requests that waited for the player in the backup queue and requests
// that came for it since do not reach it in arrival order: a connection's
// send step takes at most one backup record and then one pending record a
// cycle, so a player that declares itself while both queues hold requests
// gets them one of each a cycle.
TEST_F(ClientProtocolE2E, BackupAndPendingRequestsReachALatePlayerInterleaved) {
  StartService();
  constexpr int kEach = 8;
  Reader requester(service->port());
  ASSERT_TRUE(requester.client.DeclareType(9));
  for (int i = 0; i < kEach; ++i) ASSERT_TRUE(requester.client.RequestVideo("/backup" + std::to_string(i), 0));
  // No player: each request moves on to the backup queue, one a cycle,
  // with its line written just before.
  const auto backupLines = [&] {
    int n = 0;
    for (const std::string& line : service->LogLines()) n += line.find("VRServerMgr(216)") != std::string::npos;
    return n;
  };
  ASSERT_TRUE(vrtest::WaitFor([&] { return backupLines() == kEach; }));

  // The player's first bytes, in one write so that the service reads them
  // in one cycle: eight more requests (as type 9, so that their echoes are
  // told from the deliveries), then its declaration as the player. The new
  // requests thus stay in the pending queue, for a player that is there.
  Reader player(service->port());
  ASSERT_TRUE(player.connected);
  std::string bytes;
  for (int i = 0; i < kEach; ++i) {
    HubMessage request = Message(9, vrclient::CMD_VIDEO_PLAY);
    request.playPath = "/pending" + std::to_string(i);
    bytes += vrclient::HubFrame(vrclient::EncodeHubMessage(request));
  }
  bytes += vrclient::HubFrame(vrclient::EncodeHubMessage(Message(vrclient::CLIENT_PLAYER, vrclient::CMD_KEEP_ALIVE)));
  ASSERT_EQ(send(static_cast<int>(player.client.Handle()), bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));

  std::vector<std::string> delivered;
  ASSERT_GE(player.WaitFor([&](const HubMessage& m) {
    if (IsRecord(m, vrclient::CLIENT_PLAYER, vrclient::CMD_VIDEO_PLAY)) delivered.push_back(m.playPath);
    return delivered.size() == 2 * kEach;
  }),
            0);
  std::vector<std::string> expected;
  for (int i = 0; i < kEach; ++i) {
    expected.push_back("/backup" + std::to_string(i));
    expected.push_back("/pending" + std::to_string(i));
  }
  EXPECT_EQ(delivered, expected);
}

// A headset that was never reset does not report the identity: the
// simulated headset's first samples are its start pose (yaw 0, pitch 7.73°
// up, roll 3.79° to the left) moved on by the time from the library's load
// to the sample, as docs/simulated-headset.md gives the motion.
TEST_F(ClientProtocolE2E, HeadsetNeverResetReportsItsStartPose) {
  const auto beforeStart = Clock::now();
  StartService(Service::Options{true, false, true});
  Reader client(service->port());
  int first = client.WaitFor([](const HubMessage& m) { return vrclient::Classify(m) == vrclient::HUB_SAMPLE; });
  const auto firstRead = Clock::now();
  ASSERT_GE(first, 0);
  const HubMessage& sample = client.got[static_cast<size_t>(first)];
  // The service loaded the library after beforeStart; the sample was taken
  // before firstRead.
  const vrtest::HeadAngles seen = vrtest::AnglesOf(sample.x, sample.y, sample.z, sample.w);
  double at = 0;
  EXPECT_LT(vrtest::DistanceToMotion(seen, 0, std::chrono::duration<double>(firstRead - beforeStart).count(), &at),
            0.005)
      << "yaw " << seen.yaw << ", pitch " << seen.pitch << ", roll " << seen.roll;
  RecordProperty("firstSampleSeconds", std::to_string(at));
}

// The service closes a client that has declared a type and sent no
// keep-alive for 30 s; requests and resets are not keep-alives, messages
// with cmdType 5 or 7 are, and a client that never spoke is never closed.
// The library's Poll keeps its client alive. About 32 s.
TEST_F(ClientProtocolE2E, KeepAliveRulesOverThirtySeconds) {
  StartService();
  Reader requester(service->port()), alive5(service->port()), alive7(service->port()), silent(service->port()),
      polled(service->port());
  // Taken before the keep-alive leaves: the service's clock for it starts
  // later.
  const auto declared = Clock::now();
  ASSERT_TRUE(requester.client.DeclareType(20));
  ASSERT_TRUE(polled.client.DeclareType(21));
  auto nextRequest = declared + 5s;
  bool keptAlive = false;
  Clock::time_point closedAt{};
  while (Clock::now() < declared + 40s) {
    const auto now = Clock::now();
    if (now >= nextRequest && requester.open) {
      // Only requests and resets from here on.
      requester.client.RequestGame("/g", 0);
      requester.client.ResetGyro();
      nextRequest += 5s;
    }
    if (!keptAlive && now >= declared + 15s) {
      // The first words of these two, 15 s in: keep-alives of cmdType 5
      // and 7. Were they not keep-alives, the connect time would count and
      // both would be closed with the requester.
      ASSERT_TRUE(alive5.client.Send(Message(22, vrclient::CMD_GYRO_DATA)));
      ASSERT_TRUE(alive7.client.Send(Message(23, vrclient::CMD_HELMET_EVENT)));
      keptAlive = true;
    }
    if (!requester.Pump(1000) && closedAt == Clock::time_point{}) closedAt = Clock::now();
    for (Reader* r : {&alive5, &alive7, &silent}) r->Pump(1000);
    polled.open = polled.open && polled.client.Poll(1000, vrclient::HubHandlers{});
    if (closedAt != Clock::time_point{} && Clock::now() > closedAt + 1500ms) break;
  }
  ASSERT_NE(closedAt, Clock::time_point{}) << "the requester was not closed";
  EXPECT_GE(closedAt - declared, 30s);
  EXPECT_LT(closedAt - declared, 35s);
  EXPECT_TRUE(alive5.open);
  EXPECT_TRUE(alive7.open);
  EXPECT_TRUE(silent.open);
  EXPECT_TRUE(polled.open);
  // The keep-alives' echoes look like a sample and an event but for their
  // clientType.
  EXPECT_GE(alive5.WaitFor([](const HubMessage& m) { return IsRecord(m, 22, vrclient::CMD_GYRO_DATA); }), 0);
  EXPECT_GE(alive7.WaitFor([](const HubMessage& m) { return IsRecord(m, 23, vrclient::CMD_HELMET_EVENT); }), 0);
}

// Orientation in degrees of a sample, with the headset's axes.
vrclient::YawPitchRoll Angles(const HubMessage& m) { return vrclient::ToYawPitchRoll(m.w, m.x, m.y, m.z); }

HubMessage Identity() {
  HubMessage m;
  m.w = 1;
  return m;
}

// The angle between two samples' orientations, in degrees.
double AngleBetween(const HubMessage& a, const HubMessage& b) {
  double dot = std::fabs(double{a.w} * b.w + double{a.x} * b.x + double{a.y} * b.y + double{a.z} * b.z);
  return 2 * std::acos(std::min(1.0, dot)) * 180 / 3.14159265358979323846;
}

// A gyro reset re-centres yaw, pitch and roll alike, and every client's
// samples, not only the sender's: each client's stream jumps from the old
// pose to the identity between two samples a cycle apart.
TEST_F(ClientProtocolE2E, ResetRecentresAllThreeAnglesForEveryClient) {
  StartService(Service::Options{true, false, true});
  Reader resetter(service->port()), other(service->port());
  ASSERT_TRUE(resetter.client.DeclareType(9));
  // A moment when all three angles are well away from zero.
  int far = resetter.WaitFor(
      [](const HubMessage& m) {
        if (vrclient::Classify(m) != vrclient::HUB_SAMPLE) return false;
        vrclient::YawPitchRoll o = Angles(m);
        return std::fabs(o.yaw) > 10 && std::fabs(o.pitch) > 4 && std::fabs(o.roll) > 2;
      },
      0, 30000ms);
  ASSERT_GE(far, 0);
  ASSERT_TRUE(resetter.client.ResetGyro());
  for (Reader* r : {&resetter, &other}) {
    SCOPED_TRACE(r == &resetter ? "the resetting client" : "another client");
    // The first sample at the identity that follows one far from it.
    HubMessage before;
    bool haveBefore = false;
    int jump = r->WaitFor([&](const HubMessage& m) {
      if (vrclient::Classify(m) != vrclient::HUB_SAMPLE) return false;
      const bool jumped = haveBefore && AngleBetween(before, m) > 4 && AngleBetween(Identity(), m) < 0.5;
      if (!jumped) {
        before = m;
        haveBefore = true;
      }
      return jumped;
    });
    ASSERT_GE(jump, 0);
    vrclient::YawPitchRoll was = Angles(before);
    vrclient::YawPitchRoll now = Angles(r->got[static_cast<size_t>(jump)]);
    EXPECT_GT(std::fabs(was.yaw), 1);
    EXPECT_GT(std::fabs(was.pitch), 1);
    EXPECT_GT(std::fabs(was.roll), 0.5);
    EXPECT_LT(std::fabs(now.yaw), 0.3);
    EXPECT_LT(std::fabs(now.pitch), 0.3);
    EXPECT_LT(std::fabs(now.roll), 0.3);
  }
}

// Helmet events raised while no client is connected are kept and sent, one
// a cycle, once the next client connects: they arrive together at once.
TEST_F(ClientProtocolE2E, EventsRaisedWhileNobodyIsConnectedArriveAfterTheNextConnect) {
  StartService();  // the test sensor raises 42 every 100 ms, listened to or not
  // The probe of StartService has come and gone; let events pile up.
  ASSERT_TRUE(service->WaitLogLine("close ok"));
  std::this_thread::sleep_for(1500ms);
  Reader late(service->port());
  ASSERT_TRUE(late.ReadSamples(40));
  int events = 0;
  for (const HubMessage& m : late.got) events += vrclient::Classify(m) == vrclient::HUB_HELMET_EVENT ? 1 : 0;
  // Live events come one per 100 cycles: at most one in 40. The kept ones
  // come one a cycle.
  EXPECT_GE(events, 10);
}

// With the simulated headset, the first "put on" is due a second after the
// start; when nobody is connected then, it comes as soon as the first client
// connects, not a second later. Nobody is told the state on connecting.
TEST_F(ClientProtocolE2E, FirstHelmetEventComesWhenTheFirstClientConnects) {
  StartService(Service::Options{true, false, true});
  ASSERT_TRUE(service->WaitLogLine("ZIDovivivImpl::InitInstance-Finish"));
  std::this_thread::sleep_for(1500ms);  // past the first event's due time
  Reader first(service->port());
  int event = first.WaitFor([](const HubMessage& m) { return vrclient::Classify(m) == vrclient::HUB_HELMET_EVENT; },
                            0, 3000ms);
  ASSERT_GE(event, 0);
  EXPECT_EQ(first.got[static_cast<size_t>(event)].helmetEvent, vrclient::HELMET_PUT_ON);
  int samplesBefore = 0;
  for (int i = 0; i < event; ++i) samplesBefore += vrclient::Classify(first.got[static_cast<size_t>(i)]) == vrclient::HUB_SAMPLE;
  // Within the first couple of hundred cycles, far from a thousand.
  EXPECT_LT(samplesBefore, 300);
  // A client that comes later learns nothing of the helmet's state: no
  // event until the next one falls due, 15 s after the first.
  Reader second(service->port());
  ASSERT_TRUE(second.ReadSamples(300));
  for (const HubMessage& m : second.got) EXPECT_NE(vrclient::Classify(m), vrclient::HUB_HELMET_EVENT);
}

}  // namespace

// The Python module's example against the service: it prints the test
// sensor's orientation as the C++ library computes it.
TEST(ClientLibraryE2E, PythonExamplePrintsTheOrientation) {
  Service service;
  pid_t pid = service.Start();
  ASSERT_TRUE(service.WaitListening());
  std::string command = std::string("PYTHONPATH=") + VR_PYTHON_DIR + " timeout 30 " + VR_PYTHON3 + " " +
                        VR_PYTHON_DIR + "/orientation_example.py " + std::to_string(service.port()) + " 3 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
  int status = pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  const std::string expected = TestSensorAngles("yaw %7.2f  pitch %7.2f  roll %7.2f\n");
  EXPECT_EQ(CountOf(output, expected), 3u) << output << "expected: " << expected;
  EXPECT_EQ(service.Stop(pid), 0);
}
