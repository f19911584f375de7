// The data server's hooks and the remote client driven directly, one call at
// a time, where a statement is about a single cycle or a single call.
#include <vector>

#include "HubTestCommon.h"
#include "hub/HubLog.h"
#include "hub/VRRemotSocket.h"
#include "hub/VRServerMgr.h"
#include "hubrecord/VRPacket.h"
#include "ipc/IpcCmdConvert.h"
#include "log/LogBudget.h"
#include "log/LogUtility.h"
#include "util/FormatText.h"

namespace {

using vrtest::Cmd;
using vrtest::Frame;
using vrtest::Received;
using vrtest::TakeAll;

// Drives the hub's per-cycle hooks and the remote client on the test's own thread, so each
// expectation covers exactly one call. Test bytes enter a VRRemotSocket through OnReceive, which
// may queue an echo on that client and a record in the VRMsgCenter singleton. The server's
// OnBroadcast and OnCycleEnd then work on that same singleton, and a client's OnSend writes what
// is due to it. Because the queues are process-wide, a test that fills them affects whatever runs
// after it until they are drained.
class HubHooksTest : public vrtest::HubFixture {
 protected:
  // Reads the queue by emptying it, then pushes the records back in the order they came out, so a
  // test can look at the pending types without changing what the next cycle finds.
  static std::vector<int32_t> PendingTypes() {
    std::vector<int32_t> types;
    std::vector<VrIpcCmd> records;
    VRMsgCenter& center = VRMsgCenter::Instance();
    // All records are taken out before the first goes back; pushing inside this loop would feed it
    // its own records and it would not end.
    VrIpcCmd cmd;
    while (center.PopPending(cmd)) records.push_back(cmd);
    for (const VrIpcCmd& r : records) {
      types.push_back(r.clientType);
      center.PushPending(r);
    }
    return types;
  }
  // A remote client whose client has declared type t.
  static std::unique_ptr<VRRemotSocket> Typed(int32_t t) {
    // Sends a real framed keep-alive through OnReceive instead of setting the type, so the client
    // is identified the way a connected one is. The bytes travel in a local buffer, and the
    // client's own receive buffer stays empty.
    auto client = std::make_unique<VRRemotSocket>();
    VRStreamBuffer in;
    in.Prepare();
    std::string bytes = Frame(SerializeIpcCmd(Cmd(t, 4)));
    in.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    client->OnReceive(in);
    return client;
  }
  // Appends to the connection's own receive buffer, so bytes that an earlier call left unread
  // stand in front of the new ones, as they would on a socket.
  static void Feed(VRRemotSocket& client, const std::string& bytes) {
    client.connection->recvBuffer.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    client.OnReceive(client.connection->recvBuffer);
  }
  // Runs one OnSend into a fresh buffer, so the result holds only what that single call wrote. The
  // local buffer hides the fixture's member of the same name.
  std::vector<Received> Send(VRRemotSocket& client) {
    VRStreamBuffer out;
    out.Prepare();
    client.OnSend(out);
    return TakeAll(out);
  }

  void SetUp() override {
    HubFixture::SetUp();
    out.Prepare();
  }

  // Most tests leave the server unstarted: no loop runs beside them, and the hooks are called by
  // hand. The two that call Start also call Stop before they end.
  VRServerMgr server;
  VRStreamBuffer out;
};

// The queue is strictly first in, first out. Of the types 0, 0, 3, 0 the first two go out; the 3
// is for one client type and blocks the broadcast, so the last 0 waits behind it although it is
// for everyone.
TEST_F(HubHooksTest, BroadcastStopsAtTheFirstRecordForOneClientType) {
  for (int32_t t : {0, 0, 3, 0}) VRMsgCenter::Instance().PushPending(Cmd(t, 9));
  server.OnBroadcast(out);
  std::vector<Received> sent = TakeAll(out);
  ASSERT_EQ(sent.size(), 2u);
  for (const Received& r : sent) EXPECT_EQ(r.clientType, CLIENT_ALL);
  EXPECT_EQ(PendingTypes(), std::vector<int32_t>({3, 0}));
}

// A broadcast sends at most 99 records, so 150 take two cycles, 99 and then 51, and the third has
// nothing left. The index carried in param1 shows that the split neither loses nor reorders a
// record.
TEST_F(HubHooksTest, AtMost99RecordsForAllPerBroadcast) {
  for (int i = 0; i < 150; ++i) VRMsgCenter::Instance().PushPending(Cmd(CLIENT_ALL, 9, i));
  std::vector<size_t> perCycle;
  std::vector<int32_t> order;
  for (int cycle = 0; cycle < 3; ++cycle) {
    server.OnBroadcast(out);
    std::vector<Received> sent = TakeAll(out);
    perCycle.push_back(sent.size());
    for (const Received& r : sent) order.push_back(r.param1);
  }
  EXPECT_EQ(perCycle, std::vector<size_t>({99, 51, 0}));
  for (int i = 0; i < 150; ++i) ASSERT_EQ(order[i], i);
}

// SetGyro takes the scalar first (w, x, y, z), while the record carries it last as rw. The sensor
// is asked in both broadcasts, hence two calls, but the first has no sample and leaves the buffer
// empty.
TEST_F(HubHooksTest, GyroSampleIsSentAsRotationWithTheScalarLast) {
  BindSensor();
  server.OnBroadcast(out);
  EXPECT_TRUE(TakeAll(out).empty()) << "no sample, nothing sent";
  sensor.SetGyro(true, 1.0f, 0.1f, 0.2f, 0.3f);
  server.OnBroadcast(out);
  std::vector<Received> sent = TakeAll(out);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].clientType, CLIENT_ALL);
  EXPECT_EQ(sent[0].cmdType, CMD_GYRO_DATA);
  EXPECT_EQ(std::vector<float>({sent[0].rx, sent[0].ry, sent[0].rz, sent[0].rw}),
            std::vector<float>({0.1f, 0.2f, 0.3f, 1.0f}));
  EXPECT_EQ(sensor.CallCount(TESTSENSOR_GET_GYRO), 2);
}

// The callback's context is the server that gets the event. With a null context the call still
// returns true but event 5 is queued nowhere, so the count is 3 and not 4. The fourth cycle finds
// no event and sends nothing.
TEST_F(HubHooksTest, OneHelmetEventPerBroadcastInReportedOrder) {
  EXPECT_TRUE(VRServerMgr::HelmetCallback(5, nullptr));
  for (int32_t code : {31, 32, 33}) EXPECT_TRUE(VRServerMgr::HelmetCallback(code, &server));
  EXPECT_EQ(server.HelmetEventCount(), 3u);
  std::vector<int32_t> codes;
  for (int cycle = 0; cycle < 4; ++cycle) {
    server.OnBroadcast(out);
    std::vector<Received> sent = TakeAll(out);
    ASSERT_LE(sent.size(), 1u);
    for (const Received& r : sent) {
      EXPECT_EQ(r.cmdType, CMD_HELMET_EVENT);
      EXPECT_EQ(r.clientType, CLIENT_ALL);
      codes.push_back(r.helmetEvent);
    }
  }
  EXPECT_EQ(codes, std::vector<int32_t>({31, 32, 33}));
}

// With no client at all, records for everyone are discarded, while those for one type stay
// pending. They are not moved to the backup either: that step needs at least one connected client,
// as the next test shows.
TEST_F(HubHooksTest, CycleEndWithoutClientsPurgesOnlyRecordsForAll) {
  for (int32_t t : {3, 0, 3}) VRMsgCenter::Instance().PushPending(Cmd(t, 9));
  server.OnCycleEnd(VRClientList());
  EXPECT_EQ(PendingTypes(), std::vector<int32_t>({3, 3}));
  EXPECT_EQ(VRMsgCenter::Instance().BackupCount(), 0u);
  EXPECT_EQ(logs.Count(SERVER_MGR_LOG_TO_BACKUP.source, SERVER_MGR_LOG_TO_BACKUP.line), 0u);
}

// Types 2 and 5 are connected and the player, type 3, is not. Two equal requests are queued so
// that the limit of one move per cycle shows: one goes to the backup and the other stays pending.
TEST_F(HubHooksTest, CycleEndMovesOneRecordForAnAbsentTypeToBackup) {
  VRClientList clients;
  clients.push_back(Typed(2));
  clients.push_back(Typed(5));
  VrIpcCmd request = vrtest::Playback(CLIENT_PLAYER, CMD_VIDEO_PLAY, "/v.mp4", 1);
  VRMsgCenter::Instance().PushPending(request);
  VRMsgCenter::Instance().PushPending(request);
  server.OnCycleEnd(clients);
  EXPECT_EQ(VRMsgCenter::Instance().BackupCount(), 1u);
  EXPECT_EQ(VRMsgCenter::Instance().PendingCount(), 1u);
  auto lines = logs.Find(SERVER_MGR_LOG_TO_BACKUP.source, SERVER_MGR_LOG_TO_BACKUP.line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LOG_ERROR);
  // The serialised record up to its first zero byte (param1 0): clientType
  // 3, cmdType 1, playFormat 1, then the tag of param1 (a space).
  EXPECT_EQ(lines[0].message, L"客户端未找到，存入备份发送区：\x08\x03\x10\x01\x18\x01  clientType = 3");

  // With the addressee connected the record waits for its OnSend.
  clients.push_back(Typed(CLIENT_PLAYER));
  server.OnCycleEnd(clients);
  EXPECT_EQ(VRMsgCenter::Instance().PendingCount(), 1u);
  // The request moved earlier remains in the backup: the end of a cycle does not bring it back
  // when its addressee appears.
  EXPECT_EQ(VRMsgCenter::Instance().BackupCount(), 1u);
}

// The first cycle end runs on an empty queue and must cope with that. In the second a client is
// connected, so the record for everyone is kept for a later broadcast instead of being purged.
TEST_F(HubHooksTest, CycleEndLeavesRecordsForAllAndEmptyQueuesAlone) {
  VRClientList clients;
  clients.push_back(Typed(2));
  server.OnCycleEnd(clients);
  VRMsgCenter::Instance().PushPending(Cmd(CLIENT_ALL, 9));
  server.OnCycleEnd(clients);
  EXPECT_EQ(PendingTypes(), std::vector<int32_t>({0}));
  EXPECT_EQ(VRMsgCenter::Instance().BackupCount(), 0u);
}

// The count is reported even when it has not changed: four cycles with 0, 1, 1 and 2 clients give
// four calls, the repeated 1 included.
TEST_F(HubHooksTest, ClientCountIsReportedInEveryCycle) {
  BindSensor();
  VRClientList clients;
  server.OnCycleEnd(clients);
  clients.push_back(Typed(2));
  server.OnCycleEnd(clients);
  server.OnCycleEnd(clients);
  clients.push_back(Typed(5));
  server.OnCycleEnd(clients);
  int32_t counts[8] = {};
  ASSERT_EQ(sensor.ClientCounts(counts, 8), 4);
  EXPECT_EQ(std::vector<int32_t>(counts, counts + 4), std::vector<int32_t>({0, 1, 1, 2}));
}

TEST_F(HubHooksTest, UnboundSensorSkipsItsSteps) {
  // Bound once and unbound again: the library stays loaded (the test holds
  // it) and would answer, so only the cleared entry points keep it silent.
  BindSensor();
  // A sample is made available on purpose: without one, an empty broadcast would not show that the
  // sensor was left alone.
  sensor.SetGyro(true, 1.0f, 0.1f, 0.2f, 0.3f);
  VRSensorApi::Instance().Unbind();
  server.OnBroadcast(out);
  EXPECT_EQ(out.Size(), 0u);
  VRClientList clients;
  clients.push_back(Typed(2));
  server.OnCycleEnd(clients);
  server.Start();  // no callback to register; the loop runs
  server.Stop();
  for (TestSensorCall call : {TESTSENSOR_GET_GYRO, TESTSENSOR_SET_CLIENT_COUNT, TESTSENSOR_REGISTER})
    EXPECT_EQ(sensor.CallCount(call), 0) << call;
}

// Events arrive from the library asynchronously, so each count is read only after the library
// reports delivery; read earlier, an unchanged count would prove nothing. The delivered total is
// cumulative: 1 before the stop, then 1 + 2 = 3. The event queued before the stop stays counted.
TEST_F(HubHooksTest, HelmetEventsAfterStopAreNotTaken) {
  BindSensor();
  server.Start();
  ASSERT_EQ(sensor.CallCount(TESTSENSOR_REGISTER), 1);
  const int32_t before[] = {41};
  sensor.RaiseEvents(before, 1);
  ASSERT_TRUE(vrtest::WaitFor([&] { return sensor.EventsDelivered() == 1; }));
  EXPECT_EQ(server.HelmetEventCount(), 1u);
  // A library that cannot be unloaded keeps calling after the stop; the data
  // server takes nothing more from it.
  server.Stop();
  const int32_t after[] = {42, 43};
  sensor.RaiseEvents(after, 2);
  ASSERT_TRUE(vrtest::WaitFor([&] { return sensor.EventsDelivered() == 3; }));
  EXPECT_EQ(server.HelmetEventCount(), 1u);
}

TEST_F(HubHooksTest, FullQueuesDropWithOneWarningEach) {
  VRMsgCenter& center = VRMsgCenter::Instance();
  // Fills the pending queue to its limit with records for type 7, so that the next push must be
  // refused.
  for (size_t i = 0; i < VRMsgCenter::QUEUE_RECORD_LIMIT; ++i) ASSERT_TRUE(center.PushPending(Cmd(7, 9)));
  VRRemotSocket client;
  Feed(client, Frame(SerializeIpcCmd(vrtest::Playback(2, CMD_VIDEO_PLAY, "/v.mp4", 1))));
  EXPECT_EQ(client.EchoCount(), 1u) << "the request is still echoed";
  EXPECT_EQ(center.PendingCount(), VRMsgCenter::QUEUE_RECORD_LIMIT);
  EXPECT_EQ(logs.Count(REMOTE_LOG_RECV_VIDEO.source, REMOTE_LOG_RECV_VIDEO.line), 0u);
  auto lines = logs.Find(L"VRRemotSocket", 74);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LOG_WARNING);
  EXPECT_EQ(lines[0].message,
            L"Pending queue full (1024 records or 4194304 path bytes), playback request dropped. clientType=2");
  // The pending queue is emptied first, because the second half has to push a record into it.
  vrtest::DrainMessageCenter();

  // The backup queue: the record for an absent player is dropped instead of
  // being kept, and line 216 is not written for it.
  for (size_t i = 0; i < VRMsgCenter::QUEUE_RECORD_LIMIT; ++i) ASSERT_TRUE(center.PushBackup(Cmd(7, 9)));
  ASSERT_TRUE(center.PushPending(vrtest::Playback(CLIENT_PLAYER, CMD_VIDEO_PLAY, "/v.mp4", 1)));
  VRClientList clients;
  clients.push_back(Typed(2));
  server.OnCycleEnd(clients);
  // The record has left the pending queue and the full backup did not take it, so it is lost; the
  // warning is its only trace.
  EXPECT_EQ(center.PendingCount(), 0u);
  EXPECT_EQ(center.BackupCount(), VRMsgCenter::QUEUE_RECORD_LIMIT);
  EXPECT_EQ(logs.Count(SERVER_MGR_LOG_TO_BACKUP.source, SERVER_MGR_LOG_TO_BACKUP.line), 0u);
  lines = logs.Find(L"VRServerMgr", 222);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LOG_WARNING);
  EXPECT_EQ(lines[0].message,
            L"Backup queue full (1024 records or 4194304 path bytes), record dropped. clientType = 3");
}

// A new remote client starts with type CLIENT_NONE and an open connection object of its own, which
// the other tests here rely on when they use the client without a socket.
TEST_F(HubHooksTest, CreateClientMakesARemoteClient) {
  std::unique_ptr<VRServerClient> client = server.CreateClient();
  ASSERT_NE(client, nullptr);
  auto* remote = dynamic_cast<VRRemotSocket*>(client.get());
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->ClientType(), CLIENT_NONE);
  ASSERT_NE(client->connection, nullptr);
  EXPECT_EQ(client->connection->state, CONN_OPEN);
}

// Leading white space and a sign are accepted, and reading stops at the first character that is no
// decimal digit: "12abc" gives 12 and "0x10" gives 0. A value that starts with something else
// gives 0, so the character reference in "&#54;000" is not decoded to 6.
TEST(ServerPortSetting, ReadAsTheCLibraryReadsADecimal) {
  struct Case {
    const wchar_t* value;
    int32_t port;
  } cases[] = {
      {L"6000", 6000}, {L" 6000 ", 6000}, {L"\t+8168", 8168}, {L"-5", -5}, {L"12abc", 12},
      {L"&#54;000", 0}, {L"", 0},         {L"abc", 0},        {L"0x10", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(VRServerMgr::PortFromSetting(c.value), c.port) << std::wstring(c.value).size();
}

// --- the remote client, one call at a time -----------------------------------

TEST_F(HubHooksTest, NeverIdentifiedClientGetsNothingAndIsNeverTimedOut) {
  UseFakeClock();
  VRRemotSocket client;
  // The client's type is still CLIENT_NONE, yet a record addressed to that very type must not
  // reach it.
  VRMsgCenter::Instance().PushPending(Cmd(CLIENT_NONE, 9));
  Advance(10 * 60 * 1000);
  EXPECT_TRUE(Send(client).empty());
  EXPECT_EQ(client.connection->state, CONN_OPEN);
}

TEST_F(HubHooksTest, SilenceLimitCountsFromTheLastKeepAlive) {
  UseFakeClock();
  VRRemotSocket client;
  Feed(client, Frame(SerializeIpcCmd(Cmd(5, 4))));
  // The limit is 30 s and inclusive: at 20000 + 10000 ms after the keep-alive the client is still
  // served, and 1 ms later it is closing. Had either of the two later messages counted, only 10001
  // ms would have passed. The closing call sends nothing, though echoes are still queued.
  Advance(20000);
  // Playback requests and gyro resets are no sign of life.
  Feed(client, Frame(SerializeIpcCmd(vrtest::Playback(5, CMD_GAME_PLAY, "g", 0))));
  Feed(client, Frame(SerializeIpcCmd(Cmd(5, CMD_GYRO_RESET))));
  Advance(10000);
  EXPECT_EQ(Send(client).size(), 1u);
  EXPECT_EQ(client.connection->state, CONN_OPEN);
  Advance(1);
  EXPECT_TRUE(Send(client).empty());
  EXPECT_EQ(client.connection->state, CONN_CLOSING);
}

TEST_F(HubHooksTest, OneEchoPerSendInArrivalOrder) {
  VRRemotSocket client;
  // Both frames arrive in one piece and are both read in one call, but each OnSend releases a
  // single echo.
  Feed(client, Frame(SerializeIpcCmd(Cmd(5, 4, 1))) + Frame(SerializeIpcCmd(Cmd(5, 4, 2))));
  EXPECT_EQ(client.EchoCount(), 2u);
  std::vector<Received> first = Send(client);
  std::vector<Received> second = Send(client);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].param1, 1);
  EXPECT_EQ(second[0].param1, 2);
  EXPECT_TRUE(Send(client).empty());
}

TEST_F(HubHooksTest, FramesBehindAMalformedOneAreReadInTheSameCall) {
  VRRemotSocket client;
  // The announced 12 bytes match the 4 + 8 that follow, so the bad frame can be skipped as a whole
  // and the reader finds the start of the next one. The two good frames are then read without
  // waiting for more input.
  Feed(client, vrtest::RawFrame(12, std::string("\x14\x00\x00\x00", 4) + std::string(8, 'x')) +
                   Frame(SerializeIpcCmd(Cmd(5, 4, 1))) + Frame(SerializeIpcCmd(Cmd(5, 4, 2))));
  EXPECT_EQ(client.EchoCount(), 2u);
  EXPECT_EQ(client.ClientType(), 5);
  EXPECT_EQ(client.connection->recvBuffer.Size(), 0u);
  EXPECT_EQ(logs.Count(PACKET_LOG_MALFORMED.source, PACKET_LOG_MALFORMED.line), 1u);
}

// Only a whole message that decodes keeps a connection's slot from being
// given to a newcomer: bytes, malformed frames and undecodable messages do
// not; a request does, whatever its type (the keep-alive rules decide later).
TEST_F(HubHooksTest, ConnectionHasSpokenOnlyOnceAMessageDecodes) {
  struct Case {
    const char* what;
    std::string bytes;
    bool spoken;
  };
  // The undecodable message holds clientType 5 and ends before any cmdType. The last case uses
  // CLIENT_NONE, which identifies nobody but still decodes.
  const Case cases[] = {
      {"nothing", "", false},
      {"half a frame", Frame(SerializeIpcCmd(Cmd(5, 4))).substr(0, 7), false},
      {"a malformed frame", vrtest::RawFrame(12, std::string("\x14\x00\x00\x00", 4) + std::string(8, 'x')), false},
      {"an undecodable message", Frame(std::string("\x08\x05", 2)), false},
      {"a keep-alive", Frame(SerializeIpcCmd(Cmd(5, 4))), true},
      {"a playback request", Frame(SerializeIpcCmd(Cmd(2, CMD_VIDEO_PLAY))), true},
      {"a message of type 8", Frame(SerializeIpcCmd(Cmd(CLIENT_NONE, 4))), true},
  };
  for (const Case& c : cases) {
    // Each case gets a new client, since unread bytes or a flag already set would carry over into
    // the next.
    VRRemotSocket client;
    if (!c.bytes.empty()) Feed(client, c.bytes);
    EXPECT_EQ(client.connection->spoken, c.spoken) << c.what;
  }
}

TEST_F(HubHooksTest, UndecodableMessagesAreDroppedWithOneLine) {
  UseFakeClock();
  VRRemotSocket client;
  Feed(client, Frame(SerializeIpcCmd(Cmd(5, 4))));
  ASSERT_EQ(Send(client).size(), 1u);
  // The lengths are given because the messages may contain zero bytes, where a plain literal would
  // end. In the last one the nested rotation is 0x0f = 15 bytes long, three floats of a tag and
  // four bytes each, which leaves no fourth; with the 6 bytes before it the message has 21.
  struct Case {
    const char* what;
    std::string message;
  } cases[] = {
      {"empty message", std::string()},
      {"cut inside a field", std::string("\x08", 1)},
      {"no cmdType", std::string("\x08\x05", 2)},
      {"rotation lacking w", std::string("\x08\x05\x10\x04\x4a\x0f\x0d\0\0\0\0\x15\0\0\0\0\x1d\0\0\0\0", 21)},
  };
  for (const Case& c : cases) {
    logs.Clear();
    // 20000 ms before the bad message and 10001 after it make 30001, just over the limit. If the
    // message had renewed the limit, the client would still be open.
    Advance(20000);
    Feed(client, Frame(c.message));
    EXPECT_EQ(client.ClientType(), 5) << c.what;
    EXPECT_EQ(client.EchoCount(), 0u) << c.what;
    auto lines = logs.Find(REMOTE_LOG_UNDECODABLE.source, REMOTE_LOG_UNDECODABLE.line);
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_EQ(lines[0].level, LOG_INFORMATION);
    EXPECT_EQ(lines[0].message,
              FormatText(REMOTE_LOG_UNDECODABLE.format, static_cast<unsigned>(c.message.size()), 5));
    // Not a keep-alive: the limit still counts from the last real one.
    Advance(10001);
    Send(client);
    EXPECT_EQ(client.connection->state, CONN_CLOSING) << c.what;
    // The connection is reopened by hand and a keep-alive restarts the limit for the next case.
    // Its echo is sent at once, so that the next check of an empty echo queue holds.
    client.connection->state = CONN_OPEN;
    Feed(client, Frame(SerializeIpcCmd(Cmd(5, 4))));
    ASSERT_EQ(Send(client).size(), 1u);
  }
}

TEST_F(HubHooksTest, OversizedFrameClosesTheConnection) {
  VRRemotSocket client;
  // Only 100 bytes of the body are supplied: the announced length alone, one over the maximum,
  // closes the connection, without waiting for the rest.
  Feed(client, vrtest::RawFrame(PACKET_MAX_BODY_LENGTH + 1, std::string(100, 'x')));
  EXPECT_EQ(client.connection->state, CONN_CLOSING);
  EXPECT_EQ(client.EchoCount(), 0u);
}

TEST_F(HubHooksTest, EchoQueueIsBoundedAndTheDropLoggedOnce) {
  VRRemotSocket client;
  std::string bytes;
  // Ten echoes are dropped in the first call and one more in the second, and the single warning
  // covers both calls.
  for (size_t i = 0; i < VRRemotSocket::ECHO_QUEUE_LIMIT + 10; ++i) bytes += Frame(SerializeIpcCmd(Cmd(5, 4)));
  Feed(client, bytes);
  Feed(client, Frame(SerializeIpcCmd(Cmd(5, 4))));
  EXPECT_EQ(client.EchoCount(), VRRemotSocket::ECHO_QUEUE_LIMIT);
  auto lines = logs.Find(REMOTE_LOG_ECHO_DROPPED.source, REMOTE_LOG_ECHO_DROPPED.line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LOG_WARNING);
  EXPECT_EQ(lines[0].message, FormatText(REMOTE_LOG_ECHO_DROPPED.format, 1024u, 5));
}

// A client that floods playback requests has every request routed but only
// its connection's budget of lines logged; another client's request is
// logged all the same.
TEST_F(HubHooksTest, PlaybackLinesOfOneConnectionAreBudgeted) {
  // Lines written by earlier tests would otherwise count against the budget. HubEnvironment has
  // opened the budget shared by the process, so only the one per key limits the lines here.
  CLogUtility::Instance().GetLogImpl()->ClearBudgetForTest();
  auto flooder = std::make_unique<VRRemotSocket>();
  auto other = std::make_unique<VRRemotSocket>();
  std::string bytes;
  for (int i = 0; i < 60; ++i) bytes += Frame(SerializeIpcCmd(Cmd(2, CMD_VIDEO_PLAY)));
  Feed(*flooder, bytes);
  // The budget limits the log and not the routing: all 60 requests are pending.
  EXPECT_EQ(VRMsgCenter::Instance().PendingCount(), 60u);
  EXPECT_EQ(logs.Count(REMOTE_LOG_RECV_VIDEO.source, REMOTE_LOG_RECV_VIDEO.line), LOG_BUDGET_PER_KEY);
  Feed(*other, Frame(SerializeIpcCmd(Cmd(5, CMD_GAME_PLAY))) + Frame(SerializeIpcCmd(Cmd(5, CMD_VIDEO_PLAY))));
  EXPECT_EQ(logs.Count(REMOTE_LOG_RECV_GAME.source, REMOTE_LOG_RECV_GAME.line), 1u);
  EXPECT_EQ(logs.Count(REMOTE_LOG_RECV_VIDEO.source, REMOTE_LOG_RECV_VIDEO.line), LOG_BUDGET_PER_KEY + 1);
  CLogUtility::Instance().GetLogImpl()->ClearBudgetForTest();
}

TEST_F(HubHooksTest, GyroResetReachesTheSensorOnlyWhenBound) {
  VRRemotSocket client;
  // A reset that arrives while no sensor is bound is echoed but not kept for later: after binding,
  // the second request gives one call and not two.
  Feed(client, Frame(SerializeIpcCmd(Cmd(5, CMD_GYRO_RESET))));
  EXPECT_EQ(sensor.CallCount(TESTSENSOR_RESET_GYRO), 0);
  BindSensor();
  Feed(client, Frame(SerializeIpcCmd(Cmd(5, CMD_GYRO_RESET))));
  EXPECT_EQ(sensor.CallCount(TESTSENSOR_RESET_GYRO), 1);
  EXPECT_EQ(client.EchoCount(), 2u);
}

TEST_F(HubHooksTest, ConnectAndCloseLines) {
  VRRemotSocket client;
  client.OnConnect();
  client.OnClose();
  // The whole log is compared, so an additional line from either hook would fail the test too.
  EXPECT_EQ(logs.Lines(), std::vector<vrtest::LogLine>({{L"VRRemotSocket", 194, L"connect ok", 0},
                                                        {L"VRRemotSocket", 203, L"close ok", 0}}));
}

}  // namespace
