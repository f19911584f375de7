// The client hub end to end inside one process: a running data server on a
// free loopback port, real client connections, and the test sensor library
// as the service's sensor.
#include <memory>

#include "HubTestCommon.h"
#include "hub/HubLog.h"
#include "hub/VRServerMgr.h"
#include "hubrecord/VRPacket.h"
#include "ipc/IpcCmdConvert.h"
#include "platform/Text.h"
#include "socket/SocketLog.h"

namespace {

// The echo of the message 08 05 10 04, field by field: clientType 5, cmdType
// 4, playFormat and param1..3 0, playPath empty, gesture (code 0, value 0,
// vec3 (0,0,0), vec2 (0,0)), rotation (0,0,0,0), helmetEvent 0.
const std::string KEEPALIVE_ECHO_HEX =
    "08051004" "18002000280030003a00"
    "4221" "08001000" "1a0f" "0d00000000" "1500000000" "1d00000000" "220a" "0d00000000" "1500000000"
    "4a14" "0d00000000" "1500000000" "1d00000000" "2500000000"
    "5000";

using vrtest::Cmd;
using vrtest::Frame;
using vrtest::HubTestClient;
using vrtest::Playback;
using vrtest::Received;

// Matches on param1 as well as cmdType, and param1 defaults to 0: Has(all, 4) does not see a
// keep-alive echo whose param1 is -77, so a test that sends its own param1 must pass it here too.
bool Has(const std::vector<Received>& all, int32_t cmdType, int32_t param1 = 0) {
  for (const Received& r : all)
    if (r.cmdType == cmdType && r.param1 == param1) return true;
  return false;
}

// Leaves starting the server to each test, so that a test can first switch to the fake clock or
// set the sensor's gyro values. Teardown stops the server before the base fixture goes.
class HubServerTest : public vrtest::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    BindSensor();
  }
  // Works whether or not the test has already stopped or released the server, because StopServer
  // checks for a null pointer.
  void TearDown() override {
    StopServer();
    HubFixture::TearDown();
  }

  // The port setting is empty in tests, so the listener takes a free port.
  void StartServer() {
    // Start can return before the listener has its port, so the port is polled until it is no
    // longer 0. The result goes into a member because the ASSERT macros need a function that
    // returns void.
    server = std::make_unique<VRServerMgr>();
    server->Start();
    ASSERT_TRUE(vrtest::WaitFor([&] { return server->ListeningPort() != 0; }));
    port = server->ListeningPort();
  }
  // The test sensor forgets the callback before the server it points to
  // goes (the service instead unloads the library first).
  void StopServer() {
    // Both checks matter: a test may have called this itself or reset the server, and TearDown
    // then runs it again with nothing left to stop.
    if (server) server->Stop();
    if (sensor.Ok()) sensor.Reset();
    server.reset();
  }
  // Connects and declares a client type with a keep-alive, whose echo proves
  // the server has adopted it.
  void Identify(HubTestClient& client, int32_t type) {
    // The param1 of -77 marks this echo apart from the small values the tests send themselves.
    // Clear then drops it, so the counts a test makes afterwards start from nothing. Anything else
    // that arrived together with the echo is dropped as well, so a test that cares about such a
    // record must do these steps by hand.
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send(Cmd(type, 4, -77)));
    ASSERT_TRUE(client.WaitFor([](const std::vector<Received>& all) { return Has(all, 4, -77); }));
    client.Clear();
  }
  // Waits until the loop has begun n more cycles: whatever it sent in the
  // cycles before has reached the client's socket by then.
  void WaitCycles(uint64_t n) {
    // The target is relative to the count at the call: at cycle 100 with n = 3 the wait ends once
    // the counter reads 103 or more.
    uint64_t target = server->CycleCount() + n;
    ASSERT_TRUE(vrtest::WaitFor([&] { return server->CycleCount() >= target; }));
  }

  // Null until StartServer and again after StopServer.
  std::unique_ptr<VRServerMgr> server;
  int port = 0;
};

TEST_F(HubServerTest, KeepAliveIsEchoedReEncoded) {
  StartServer();
  HubTestClient client;
  // Connects directly instead of through Identify, whose own keep-alive would add a second echo
  // and break the exact count below.
  ASSERT_TRUE(client.Connect(port));
  // Only the two required fields: the echo is the decoded record encoded
  // again, every field written, the absent ones at their message defaults.
  ASSERT_TRUE(client.SendRaw(vrtest::Frame(vrtest::FromHex("08051004"))));
  ASSERT_TRUE(client.WaitFor([](const std::vector<Received>& all) { return Has(all, 4); }));
  std::vector<Received> echoes = client.OfCmd(4);
  ASSERT_EQ(echoes.size(), 1u);
  EXPECT_EQ(echoes[0].clientType, 5);
  // Compares the whole message byte for byte, so a field that is left out, added or reordered in
  // the encoding fails here.
  EXPECT_EQ(vrtest::ToHex(echoes[0].message), KEEPALIVE_ECHO_HEX);
  EXPECT_EQ(logs.Count(REMOTE_LOG_CONNECT.source, REMOTE_LOG_CONNECT.line), 1u);
  EXPECT_EQ(sensor.CallCount(TESTSENSOR_REGISTER), 1);
}

// One request takes two ways: back to the sender with its type 2 unchanged, and on to the player
// with clientType rewritten to CLIENT_PLAYER. The log lines show the same change, clientType=2 on
// receipt and clientType=3 on sending, while path and format stay as sent.
TEST_F(HubServerTest, PlaybackRequestsReachThePlayerWithItsType) {
  StartServer();
  HubTestClient player, requester;
  Identify(player, CLIENT_PLAYER);
  Identify(requester, 2);
  // The non-ASCII characters also exercise the conversion from UTF-8 to the wide text of the log
  // lines.
  const std::string path = "/media/海边.mp4";
  ASSERT_TRUE(requester.Send(Playback(2, CMD_VIDEO_PLAY, path, 4)));
  ASSERT_TRUE(requester.Send(Playback(2, CMD_GAME_PLAY, "/games/g", 6)));
  ASSERT_TRUE(requester.WaitFor([](const std::vector<Received>& all) { return Has(all, 1) && Has(all, 2); }));
  for (const Received& r : requester.NonGyro()) EXPECT_EQ(r.clientType, 2) << "echo keeps the sender's type";
  ASSERT_TRUE(player.WaitFor([](const std::vector<Received>& all) { return Has(all, 1) && Has(all, 2); }));
  std::vector<Received> got = player.NonGyro();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].clientType, CLIENT_PLAYER);
  EXPECT_EQ(got[0].playPath, path);
  EXPECT_EQ(got[0].playFormat, 4);
  EXPECT_EQ(got[1].cmdType, CMD_GAME_PLAY);

  const std::wstring wpath = platform::Utf8ToWide(path);
  auto video = logs.Find(REMOTE_LOG_RECV_VIDEO.source, REMOTE_LOG_RECV_VIDEO.line);
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(video[0].message, L"recv 影像播放路径" + wpath + L"：播放格式 4 clientType=2");
  EXPECT_EQ(video[0].level, LOG_INFORMATION);
  auto game = logs.Find(REMOTE_LOG_RECV_GAME.source, REMOTE_LOG_RECV_GAME.line);
  ASSERT_EQ(game.size(), 1u);
  EXPECT_EQ(game[0].message, L"recv 游戏播放路径/games/g：播放格式 6 clientType=2");
  auto sent = logs.Find(REMOTE_LOG_SEND_PENDING.source, REMOTE_LOG_SEND_PENDING.line);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].message, L"send 影像播放路径" + wpath + L"：播放格式 4 clientType=3");
  EXPECT_EQ(sent[1].message, L"send 影像播放路径/games/g：播放格式 6 clientType=3");
  // With a player connected the requests go straight to it and must not pass through the backup
  // queue.
  EXPECT_EQ(logs.Count(SERVER_MGR_LOG_TO_BACKUP.source, SERVER_MGR_LOG_TO_BACKUP.line), 0u);
}

// A request for an absent player waits in the backup queue for 10 seconds.
class HubBackupTest : public HubServerTest, public ::testing::WithParamInterface<std::pair<uint32_t, bool>> {};

// The parameter is the age in milliseconds the request reaches before a player connects, and
// whether the player should still get it. The fake clock makes the limit exact instead of
// dependent on how fast the test runs.
TEST_P(HubBackupTest, PlayerArrivingLaterGetsTheRequestOnlyWithinTenSeconds) {
  const uint32_t delay = GetParam().first;
  const bool delivered = GetParam().second;
  UseFakeClock();
  StartServer();
  HubTestClient requester, player;
  Identify(requester, 2);
  ASSERT_TRUE(requester.Send(Playback(2, CMD_VIDEO_PLAY, "/v/a.mp4", 7)));
  // The request must be in the backup queue before the clock moves; otherwise its age when the
  // player arrives would not be the chosen delay.
  ASSERT_TRUE(vrtest::WaitFor([&] { return VRMsgCenter::Instance().BackupCount() == 1; }));
  auto moved = logs.Find(SERVER_MGR_LOG_TO_BACKUP.source, SERVER_MGR_LOG_TO_BACKUP.line);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].level, LOG_ERROR);

  Advance(delay);
  // The keep-alive's echo and the backup record go out in the same OnSend.
  ASSERT_TRUE(player.Connect(port));
  // Identify is not used here because its Clear could throw away a backup record that arrived
  // along with the echo.
  ASSERT_TRUE(player.Send(Cmd(CLIENT_PLAYER, 4, -77)));
  ASSERT_TRUE(player.WaitFor([](const std::vector<Received>& all) { return Has(all, 4, -77); }));
  // For the expired cases absence has to be proved: after three more cycles a record that was
  // going to be sent is already at the socket, and Pump(0) takes in what is there.
  WaitCycles(3);
  player.Pump(0);
  if (delivered) {
    ASSERT_TRUE(player.WaitFor([](const std::vector<Received>& all) { return Has(all, 1); }));
    Received r = player.OfCmd(1).at(0);
    EXPECT_EQ(r.clientType, CLIENT_PLAYER);
    EXPECT_EQ(r.playPath, "/v/a.mp4");
    auto lines = logs.Find(REMOTE_LOG_SEND_BACKUP.source, REMOTE_LOG_SEND_BACKUP.line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LOG_ERROR);
    EXPECT_EQ(lines[0].message, L"备份区数据 send 影像播放路径/v/a.mp4：播放格式 7 clientType=3");
  } else {
    EXPECT_TRUE(player.OfCmd(1).empty());
    EXPECT_EQ(logs.Count(REMOTE_LOG_SEND_BACKUP.source, REMOTE_LOG_SEND_BACKUP.line), 0u);
  }
  // Holds for both outcomes: a delivered record leaves the queue, and so does one that was too old
  // to send.
  EXPECT_EQ(VRMsgCenter::Instance().BackupCount(), 0u);
}

// The limit is inclusive: a request aged exactly 10000 ms is still delivered, one aged 10001 ms is
// discarded.
INSTANTIATE_TEST_SUITE_P(Ages, HubBackupTest,
                         ::testing::Values(std::make_pair(9000u, true), std::make_pair(10000u, true),
                                           std::make_pair(10001u, false), std::make_pair(60000u, false)));

// Sends a playback request every 10 seconds and expects the connection to close all the same,
// because such requests do not restart the silence limit. The limit runs from the last keep-alive,
// or from the accept if there was none.
TEST_F(HubServerTest, RequestsOnlyDoNotKeepAClientAlive) {
  UseFakeClock();
  StartServer();
  struct Case {
    const char* what;
    bool keepAliveFirst;
  } cases[] = {{"after its last keep-alive", true}, {"after connecting, without any keep-alive", false}};
  for (const Case& c : cases) {
    HubTestClient client;
    // The log keeps growing over both cases, so each one compares with a count taken just
    // beforehand instead of a fixed number.
    size_t connected = logs.Count(REMOTE_LOG_CONNECT.source, REMOTE_LOG_CONNECT.line);
    ASSERT_TRUE(client.Connect(port));
    // The silence limit counts from the accept, which must happen before the
    // clock moves.
    ASSERT_TRUE(vrtest::WaitFor(
        [&] { return logs.Count(REMOTE_LOG_CONNECT.source, REMOTE_LOG_CONNECT.line) == connected + 1; }));
    if (c.keepAliveFirst) {
      ASSERT_TRUE(client.Send(Cmd(2, 4, 1)));
      ASSERT_TRUE(client.WaitFor([](const std::vector<Received>& all) { return Has(all, 4, 1); })) << c.what;
    }
    // The echoes at 10000, 20000 and 30000 ms show the client is still served at exactly 30
    // seconds; the single millisecond added after the loop takes it over the limit. The step
    // number travels in playFormat so that an earlier echo cannot satisfy a later wait.
    for (int step = 1; step <= 3; ++step) {
      Advance(10000);
      ASSERT_TRUE(client.Send(Playback(2, CMD_VIDEO_PLAY, "/v", step)));
      ASSERT_TRUE(client.WaitFor([step](const std::vector<Received>& all) {
        for (const Received& r : all)
          if (r.cmdType == 1 && r.playFormat == step) return true;
        return false;
      })) << c.what << " step " << step;
    }
    size_t closedBefore = logs.Count(REMOTE_LOG_CLOSE.source, REMOTE_LOG_CLOSE.line);
    Advance(1);
    EXPECT_TRUE(client.WaitForClose()) << c.what;
    EXPECT_TRUE(vrtest::WaitFor(
        [&] { return logs.Count(REMOTE_LOG_CLOSE.source, REMOTE_LOG_CLOSE.line) == closedBefore + 1; }));
  }
}

// A client that has never sent anything is not subject to the silence limit, yet it does get gyro
// samples and helmet events.
TEST_F(HubServerTest, SilentClientIsKeptAndReceivesBroadcasts) {
  UseFakeClock();
  StartServer();
  HubTestClient silent, talker;
  ASSERT_TRUE(silent.Connect(port));
  Identify(talker, 5);
  Advance(5 * 60 * 1000);
  // The talker also serves as a probe: its closing shows that the server has applied the limit
  // since the clock moved, so the silent client's survival means something.
  ASSERT_TRUE(talker.WaitForClose()) << "the talker's silence limit has passed";
  sensor.SetGyro(true, 1, 0, 0, 0);
  const int32_t code = 42;
  sensor.RaiseEvents(&code, 1);
  ASSERT_TRUE(silent.WaitFor([](const std::vector<Received>& all) { return Has(all, CMD_GYRO_DATA); }));
  ASSERT_TRUE(silent.WaitFor([](const std::vector<Received>& all) {
    for (const Received& r : all)
      if (r.cmdType == CMD_HELMET_EVENT && r.helmetEvent == 42) return true;
    return false;
  }));
  for (const Received& r : silent.NonGyro()) EXPECT_EQ(r.cmdType, CMD_HELMET_EVENT) << "no echo, backup or pending";
  EXPECT_FALSE(silent.PeerClosed());
}

TEST_F(HubServerTest, TwoFramesInOneReadAreBothEchoedInOrder) {
  StartServer();
  HubTestClient client;
  ASSERT_TRUE(client.Connect(port));
  // Both frames are joined into one write, so the server has to split them by their framing
  // instead of treating one read as one message.
  ASSERT_TRUE(client.SendRaw(Frame(SerializeIpcCmd(Cmd(5, 4, 1))) + Frame(SerializeIpcCmd(Cmd(5, 4, 2)))));
  ASSERT_TRUE(client.WaitFor([](const std::vector<Received>& all) { return Has(all, 4, 2); }));
  std::vector<Received> got = client.NonGyro();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].param1, 1);
  EXPECT_EQ(got[1].param1, 2);
}

TEST_F(HubServerTest, GyroSampleIsBroadcastAsRotation) {
  // The sensor takes the scalar part first, while clients receive it last: 1.0, 0.1, 0.2, 0.3 goes
  // in and rx 0.1, ry 0.2, rz 0.3, rw 1.0 comes out.
  sensor.SetGyro(true, 1.0f, 0.1f, 0.2f, 0.3f);
  StartServer();
  HubTestClient a, b;
  ASSERT_TRUE(a.Connect(port));
  ASSERT_TRUE(b.Connect(port));
  for (HubTestClient* c : {&a, &b}) {
    ASSERT_TRUE(c->WaitFor([](const std::vector<Received>& all) { return Has(all, CMD_GYRO_DATA); }));
    Received r = c->OfCmd(CMD_GYRO_DATA).at(0);
    EXPECT_EQ(r.clientType, CLIENT_ALL);
    EXPECT_EQ(std::vector<float>({r.rx, r.ry, r.rz, r.rw}), std::vector<float>({0.1f, 0.2f, 0.3f, 1.0f}));
  }
}

// Uses the gyro frame as a separator to tell broadcasts apart in the received stream, and checks
// that events queued before any client connected come out ahead of later ones.
TEST_F(HubServerTest, HelmetEventsGoOutOnePerBroadcastInOrder) {
  sensor.SetGyro(true, 1, 0, 0, 0);  // one gyro frame opens every broadcast
  StartServer();
  // Reported while nobody is connected: they wait in the server.
  const int32_t early[] = {11, 12, 13};
  sensor.RaiseEvents(early, 3);
  // All three early events must be queued before the client connects, or the test would not cover
  // events that waited.
  ASSERT_TRUE(vrtest::WaitFor([&] { return server->HelmetEventCount() == 3; }));
  HubTestClient client;
  ASSERT_TRUE(client.Connect(port));
  const int32_t later[] = {21, 22, 23};
  // Waits for the early events before raising the later ones, so the second batch is raised with a
  // client already being served.
  ASSERT_TRUE(client.WaitFor([](const std::vector<Received>& all) {
    int n = 0;
    for (const Received& r : all) n += r.cmdType == CMD_HELMET_EVENT;
    return n == 3;
  }));
  sensor.RaiseEvents(later, 3);
  ASSERT_TRUE(client.WaitFor([](const std::vector<Received>& all) {
    int n = 0;
    for (const Received& r : all) n += r.cmdType == CMD_HELMET_EVENT;
    return n == 6;
  }));
  std::vector<int32_t> codes;
  const std::vector<Received>& all = client.All();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].cmdType != CMD_HELMET_EVENT) continue;
    codes.push_back(all[i].helmetEvent);
    ASSERT_GT(i, 0u);
    // The expected stream is gyro, 11, gyro, 12 and so on. Two events sharing a broadcast would
    // stand side by side, and the record before the second would not be a gyro frame.
    EXPECT_EQ(all[i - 1].cmdType, CMD_GYRO_DATA) << "each event in a broadcast of its own";
  }
  EXPECT_EQ(codes, std::vector<int32_t>({11, 12, 13, 21, 22, 23}));
}

TEST_F(HubServerTest, RecordsForAllReachEveryClientInOrder) {
  StartServer();
  HubTestClient a, b;
  Identify(a, 2);
  Identify(b, 5);
  // Both clients have been adopted by now, which matters because records for all are not kept for
  // clients that come later.
  for (int i = 0; i < 150; ++i) VRMsgCenter::Instance().PushPending(Cmd(CLIENT_ALL, 9, i));
  for (HubTestClient* c : {&a, &b}) {
    ASSERT_TRUE(c->WaitFor([](const std::vector<Received>& all) { return Has(all, 9, 149); }));
    std::vector<Received> got = c->OfCmd(9);
    // The wait above ends at the last value, 149, so an exact count of 150 together with the index
    // check rules out lost, repeated and reordered records.
    ASSERT_EQ(got.size(), 150u);
    for (int i = 0; i < 150; ++i) EXPECT_EQ(got[i].param1, i);
  }
}

TEST_F(HubServerTest, RecordsForAllAreNotKeptWithoutClients) {
  StartServer();
  // The record for all sits between two addressed to type 3. It has to be taken out without
  // disturbing its neighbours, which stay pending because no client of that type is connected.
  for (int32_t t : {3, 0, 3}) VRMsgCenter::Instance().PushPending(Cmd(t, 9));
  WaitCycles(3);
  EXPECT_EQ(VRMsgCenter::Instance().PendingCount(), 2u);
  VrIpcCmd first, second;
  ASSERT_TRUE(VRMsgCenter::Instance().PopPending(first));
  ASSERT_TRUE(VRMsgCenter::Instance().PopPending(second));
  EXPECT_EQ(first.clientType, 3);
  EXPECT_EQ(second.clientType, 3);
  // Unlike a playback request for an absent player, these records are not moved to the backup
  // queue.
  EXPECT_EQ(VRMsgCenter::Instance().BackupCount(), 0u);
}

TEST_F(HubServerTest, ClientCountReachesTheSensorEveryCycle) {
  StartServer();
  HubTestClient a, b;
  ASSERT_TRUE(a.Connect(port));
  ASSERT_TRUE(b.Connect(port));
  // Gives the latest count the sensor was told, or -1 while it has been told none.
  auto lastCount = [&] {
    int32_t v = -1;
    return sensor.ClientCounts(&v, 1) == 1 ? v : -1;
  };
  ASSERT_TRUE(vrtest::WaitFor([&] { return lastCount() == 2; }));
  uint64_t cycles0 = server->CycleCount();
  int64_t calls0 = sensor.CallCount(TESTSENSOR_SET_CLIENT_COUNT);
  WaitCycles(50);
  uint64_t cycles1 = server->CycleCount();
  int64_t calls1 = sensor.CallCount(TESTSENSOR_SET_CLIENT_COUNT);
  // One call per finished cycle, whether or not the count changed.
  EXPECT_GE(calls1 - calls0, static_cast<int64_t>(cycles1 - cycles0) - 2);
  EXPECT_LE(calls1 - calls0, static_cast<int64_t>(cycles1 - cycles0) + 2);
  int32_t recent[20];
  // At least 50 cycles have passed since the count reached 2, so the last 20 reports must all
  // carry it.
  ASSERT_EQ(sensor.ClientCounts(recent, 20), 20);
  for (int32_t v : recent) EXPECT_EQ(v, 2);
  a.Close();
  ASSERT_TRUE(vrtest::WaitFor([&] { return lastCount() == 1; }));
}

TEST_F(HubServerTest, UndecodableFrameIsDroppedAndLaterFramesStillServed) {
  StartServer();
  HubTestClient client;
  Identify(client, 5);
  // Undecodable, malformed and good frames in one write.
  ASSERT_TRUE(client.SendRaw(Frame(std::string("\x08\x05", 2)) + vrtest::RawFrame(2, "ab") +
                             Frame(SerializeIpcCmd(Cmd(5, 4, 8)))));
  ASSERT_TRUE(client.WaitFor([](const std::vector<Received>& all) { return Has(all, 4, 8); }));
  EXPECT_EQ(client.NonGyro().size(), 1u) << "only the good frame is echoed";
  auto dropped = logs.Find(REMOTE_LOG_UNDECODABLE.source, REMOTE_LOG_UNDECODABLE.line);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].message, L"Undecodable message dropped. messageLength = 2, clientType=5");
  auto malformed = logs.Find(PACKET_LOG_MALFORMED.source, PACKET_LOG_MALFORMED.line);
  ASSERT_EQ(malformed.size(), 1u);
  EXPECT_EQ(malformed[0].message, L"数据包解析出错，包头显示包体长度 = 2, 实际包体长度为2");

  // The client's type is still 5: a record addressed to 5 reaches it.
  VRMsgCenter::Instance().PushPending(Cmd(5, 9, 99));
  ASSERT_TRUE(client.WaitFor([](const std::vector<Received>& all) { return Has(all, 9, 99); }));
}

TEST_F(HubServerTest, OversizedFrameClosesOnlyThatConnection) {
  StartServer();
  HubTestClient bad, good;
  Identify(good, 5);
  ASSERT_TRUE(bad.Connect(port));
  // Only 64 bytes follow a header that announces one byte more than the maximum. The connection
  // must therefore be closed on the announced length, without waiting for the rest of the body.
  ASSERT_TRUE(bad.SendRaw(vrtest::RawFrame(PACKET_MAX_BODY_LENGTH + 1, std::string(64, 'x'))));
  EXPECT_TRUE(bad.WaitForClose());
  EXPECT_EQ(logs.Count(PACKET_LOG_OVERSIZED.source, PACKET_LOG_OVERSIZED.line), 1u);
  // The other client's keep-alive still being echoed shows that the loop and its other connections
  // were not affected.
  ASSERT_TRUE(good.Send(Cmd(5, 4, 3)));
  EXPECT_TRUE(good.WaitFor([](const std::vector<Received>& all) { return Has(all, 4, 3); }));
}

TEST_F(HubServerTest, GyroResetCallsTheSensorAndIsEchoed) {
  StartServer();
  HubTestClient client;
  Identify(client, 5);
  ASSERT_TRUE(client.Send(Cmd(5, CMD_GYRO_RESET)));
  ASSERT_TRUE(client.WaitFor([](const std::vector<Received>& all) { return Has(all, CMD_GYRO_RESET); }));
  // Read only after the echo has arrived, so the request has been handled by then; exactly one
  // call is expected for one request.
  EXPECT_EQ(sensor.CallCount(TESTSENSOR_RESET_GYRO), 1);
}

TEST_F(HubServerTest, StopClosesEveryClientOnce) {
  StartServer();
  HubTestClient clients[3];
  for (HubTestClient& c : clients) Identify(c, 5);
  StopServer();
  // Exactly three close lines for three clients: none is missed and none is closed twice during
  // the stop.
  EXPECT_EQ(logs.Count(REMOTE_LOG_CLOSE.source, REMOTE_LOG_CLOSE.line), 3u);
  for (HubTestClient& c : clients) EXPECT_TRUE(c.WaitForClose());
  // Keeps only the server's own lines, in the order they were logged. The line that ends the start
  // comes after the one that begins the stop, so the two pairs overlap instead of following each
  // other.
  std::vector<unsigned> order;
  for (const vrtest::LogLine& l : logs.Lines())
    if (l.source == SERVER_LOG_SOURCE) order.push_back(l.line);
  EXPECT_EQ(order, std::vector<unsigned>({SERVER_LOG_START_BEGIN.line, SERVER_LOG_STOP_BEGIN.line,
                                          SERVER_LOG_START_END.line, SERVER_LOG_STOP_END.line}));
}

TEST_F(HubServerTest, UnbindingTheSensorAfterStopIsSafeWhileEventsFlow) {
  StartServer();
  HubTestClient client;
  ASSERT_TRUE(client.Connect(port));
  sensor.StreamEvents(1, 7);
  // Receiving an event proves the sensor's callbacks are already reaching the server before the
  // stop begins.
  ASSERT_TRUE(client.WaitFor([](const std::vector<Received>& all) { return Has(all, CMD_HELMET_EVENT); }));
  // Calls Stop on the server directly, not StopServer, because the latter would make the sensor
  // forget its callback and destroy the server, leaving nothing of this order to test.
  server->Stop();
  sensor.Close();
  // The stop sequence unloads the library without EndSensor while its
  // thread is still calling back; only then does the server go.
  VRSensorApi::Instance().Unbind();
  EXPECT_FALSE(VRSensorApi::Instance().IsLoaded());
  // Must come after Unbind, since the callback points to this object. TearDown then finds a null
  // server and has nothing to stop.
  server.reset();
}

}  // namespace
