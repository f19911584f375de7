// The client library's reading and writing of frames against a peer that
// this test plays itself, byte by byte: what a service (or a broken one)
// could send, and what the library puts on the wire.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "VRIPC.pb.h"
#include "platform/Socket.h"
#include "vrclient/HubClient.h"

namespace {

using vrclient::HubClient;
using vrclient::HubMessage;

// A listening socket on a free loopback port and the one connection the
// library makes to it.
class FakeService {
 public:
  FakeService() {
    listener = platform::SocketOpenTcp(nullptr);
    platform::SocketBindLoopback(listener, 0, nullptr);
    platform::SocketListen(listener, 1, nullptr);
    port = platform::SocketLocalPort(listener);
  }
  ~FakeService() {
    if (peer != platform::INVALID_SOCKET_HANDLE) platform::SocketClose(peer);
    platform::SocketClose(listener);
  }
  bool Accept() {
    peer = platform::SocketAccept(listener, false, nullptr);
    return peer != platform::INVALID_SOCKET_HANDLE;
  }
  bool Write(const std::string& bytes) {
    return platform::SocketSend(peer, bytes.data(), bytes.size(), nullptr) == static_cast<long>(bytes.size());
  }
  // Everything the client has written, once n bytes have come.
  std::string Read(size_t n) {
    std::string got;
    char chunk[4096];
    while (got.size() < n) {
      long r = platform::SocketRecv(peer, chunk, sizeof(chunk), nullptr);
      if (r <= 0) break;
      got.append(chunk, static_cast<size_t>(r));
    }
    return got;
  }
  void CloseConnection() {
    platform::SocketClose(peer);
    peer = platform::INVALID_SOCKET_HANDLE;
  }

  platform::SocketHandle listener = platform::INVALID_SOCKET_HANDLE;
  platform::SocketHandle peer = platform::INVALID_SOCKET_HANDLE;
  int port = 0;
};

std::string Serialized(int32_t clientType, int32_t cmdType, int32_t helmetEvent = 0) {
  VRIPC::VRIpcCmd msg;
  msg.set_clienttype(clientType);
  msg.set_cmdtype(cmdType);
  if (helmetEvent != 0) msg.set_helmetevent(helmetEvent);
  return msg.SerializeAsString();
}

std::string U32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// Reads until `count` messages have come or the connection ends.
bool ReadMessages(HubClient& client, size_t count, std::vector<HubMessage>& out) {
  bool open = true;
  for (int i = 0; i < 200 && open && out.size() < count; ++i) open = client.Receive(20000, out);
  return open;
}

TEST(HubClientFrames, CutFramesMalformedAndUndecodableMessagesAreToldApart) {
  FakeService service;
  HubClient client;
  ASSERT_TRUE(client.Connect(service.port, nullptr));
  ASSERT_TRUE(service.Accept());
  const std::string event = vrclient::HubFrame(Serialized(0, vrclient::CMD_HELMET_EVENT, 2));
  const std::string missingCmdType = [] {
    VRIPC::VRIpcCmd msg;
    msg.set_clienttype(9);
    return vrclient::HubFrame(msg.SerializePartialAsString());
  }();
  // A body of 2 bytes cannot hold its message length; a body longer than
  // the message carries bytes to skip.
  const std::string shortBody = U32(2) + std::string("\0\0\x01\x02", 4);
  const std::string longBody = [] {
    std::string message = Serialized(9, 4);
    return U32(static_cast<uint32_t>(message.size() + 4 + 3)) + std::string(2, '\0') +
           U32(static_cast<uint32_t>(message.size())) + message + "xyz";
  }();
  // The event arrives in two pieces, cut inside its header.
  ASSERT_TRUE(service.Write(event.substr(0, 3)));
  std::vector<HubMessage> got;
  ASSERT_TRUE(client.Receive(200000, got));
  EXPECT_TRUE(got.empty());
  ASSERT_TRUE(service.Write(event.substr(3) + missingCmdType + shortBody + longBody));
  ASSERT_TRUE(ReadMessages(client, 4, got));
  ASSERT_EQ(got.size(), 4u);
  struct Expected {
    vrclient::HubMessageKind kind;
    int32_t cmdType;
  } expected[] = {
      {vrclient::HUB_HELMET_EVENT, vrclient::CMD_HELMET_EVENT},
      {vrclient::HUB_UNDECODABLE, 0},
      {vrclient::HUB_UNDECODABLE, 0},
      {vrclient::HUB_RECORD, 4},
  };
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(vrclient::Classify(got[i]), expected[i].kind) << i;
    EXPECT_EQ(got[i].cmdType, expected[i].cmdType) << i;
  }
  EXPECT_EQ(got[0].helmetEvent, 2);
  EXPECT_EQ(got[3].clientType, 9);
}

// The service's echo of a frame at the sending limit, or its delivery to
// the player, is re-encoded with every field and can be longer than the
// limit: the library takes a frame of the longest body the service sends,
// and the frames around it.
TEST(HubClientFrames, TheLongestFrameTheServiceSendsIsRead) {
  FakeService service;
  HubClient client;
  ASSERT_TRUE(client.Connect(service.port, nullptr));
  ASSERT_TRUE(service.Accept());
  VRIPC::VRIpcCmd request;
  request.set_clienttype(vrclient::CLIENT_PLAYER);
  request.set_cmdtype(vrclient::CMD_VIDEO_PLAY);
  request.set_playpath(std::string(vrclient::MAX_BODY_LENGTH - 64, 'p'));
  const std::string message = request.SerializeAsString();
  const uint32_t body = vrclient::MAX_RECEIVED_BODY_LENGTH;
  ASSERT_GT(body, vrclient::MAX_BODY_LENGTH);
  ASSERT_LE(message.size() + 4, body);
  // The body is filled up behind the message to the longest length.
  const std::string bytes = vrclient::HubFrame(Serialized(0, 5)) + U32(body) + std::string(2, '\0') +
                            U32(static_cast<uint32_t>(message.size())) + message +
                            std::string(body - 4 - message.size(), '\0') + vrclient::HubFrame(Serialized(0, 5));
  // More than the sockets hold while nobody reads: written beside the reads.
  std::thread writer([&] { EXPECT_TRUE(service.Write(bytes)); });
  std::vector<HubMessage> got;
  bool open = true;
  for (int i = 0; i < 400 && open && got.size() < 3; ++i) open = client.Receive(20000, got);
  writer.join();
  EXPECT_TRUE(open);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(vrclient::Classify(got[1]), vrclient::HUB_RECORD);
  EXPECT_EQ(got[1].playPath.size(), vrclient::MAX_BODY_LENGTH - 64);
  EXPECT_EQ(vrclient::Classify(got[2]), vrclient::HUB_SAMPLE);
}

TEST(HubClientFrames, AHeaderBeyondTheServicesLongestFrameEndsTheReading) {
  FakeService service;
  HubClient client;
  ASSERT_TRUE(client.Connect(service.port, nullptr));
  ASSERT_TRUE(service.Accept());
  ASSERT_TRUE(service.Write(vrclient::HubFrame(Serialized(0, 5)) + U32(vrclient::MAX_RECEIVED_BODY_LENGTH + 1) +
                            std::string(2, '\0')));
  std::vector<HubMessage> got;
  bool open = true;
  for (int i = 0; i < 200 && open; ++i) open = client.Receive(20000, got);
  EXPECT_FALSE(open);
  ASSERT_EQ(got.size(), 1u);  // the frame before it still counts
  EXPECT_EQ(vrclient::Classify(got[0]), vrclient::HUB_SAMPLE);
}

TEST(HubClientFrames, TheServiceClosingIsReported) {
  FakeService service;
  HubClient client;
  ASSERT_TRUE(client.Connect(service.port, nullptr));
  ASSERT_TRUE(service.Accept());
  service.CloseConnection();
  std::vector<HubMessage> got;
  bool open = true;
  for (int i = 0; i < 200 && open; ++i) open = client.Poll(20000, vrclient::HubHandlers{});
  EXPECT_FALSE(open);
  EXPECT_FALSE(client.Receive(20000, got));
}

// Only clientType separates the service's samples and events from echoes
// that carry the same command types.
TEST(HubClientFrames, ClassifyByCommandAndClientType) {
  struct Case {
    bool decoded;
    int32_t clientType, cmdType;
    vrclient::HubMessageKind kind;
  } cases[] = {
      {true, 0, 5, vrclient::HUB_SAMPLE},        {true, 0, 7, vrclient::HUB_HELMET_EVENT},
      {true, 9, 5, vrclient::HUB_RECORD},        {true, 9, 7, vrclient::HUB_RECORD},
      {true, 3, 1, vrclient::HUB_RECORD},        {true, 0, 4, vrclient::HUB_RECORD},
      {false, 0, 5, vrclient::HUB_UNDECODABLE},
  };
  for (const Case& c : cases) {
    HubMessage m;
    m.decoded = c.decoded;
    m.clientType = c.clientType;
    m.cmdType = c.cmdType;
    EXPECT_EQ(vrclient::Classify(m), c.kind) << c.clientType << "/" << c.cmdType;
  }
}

// What the operations put on the wire: the declared type on every message,
// requests and resets with their command types, nested fields only when
// asked for.
TEST(HubClientFrames, OperationsWriteTheDocumentedMessages) {
  FakeService service;
  HubClient client;
  ASSERT_TRUE(client.Connect(service.port, nullptr));
  ASSERT_TRUE(service.Accept());
  EXPECT_FALSE(client.KeepAlive());  // nothing declared yet
  ASSERT_TRUE(client.DeclareType(12));
  ASSERT_TRUE(client.RequestVideo("/v.mp4", 2));
  ASSERT_TRUE(client.RequestGame("/g", 0));
  ASSERT_TRUE(client.ResetGyro());
  ASSERT_TRUE(client.KeepAlive());
  HubMessage rotated;
  rotated.clientType = 12;
  rotated.cmdType = 4;
  rotated.hasRotation = true;
  rotated.w = 1;
  ASSERT_TRUE(client.Send(rotated));
  // The exact bytes of the declaring keep-alive, as docs/protocol.md shows
  // them for type 9.
  EXPECT_EQ(vrclient::HubFrame(vrclient::EncodeHubMessage([] {
              HubMessage m;
              m.clientType = 9;
              m.cmdType = 4;
              return m;
            }())),
            std::string("\x08\x00\x00\x00\x00\x00\x04\x00\x00\x00\x08\x09\x10\x04", 14));

  std::string bytes = service.Read(1);
  struct Expected {
    int32_t cmdType;
    const char* path;
    int32_t playFormat;
    bool hasRotation;
  } expected[] = {
      {4, "", 0, false}, {1, "/v.mp4", 2, false}, {2, "/g", 0, false}, {6, "", 0, false}, {4, "", 0, false},
      {4, "", 0, true},
  };
  size_t at = 0;
  for (const Expected& e : expected) {
    while (bytes.size() < at + 10) bytes += service.Read(1);
    uint32_t bodyLength = static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8);
    while (bytes.size() < at + 6 + bodyLength) bytes += service.Read(1);
    VRIPC::VRIpcCmd msg;
    ASSERT_TRUE(msg.ParseFromString(bytes.substr(at + 10, bodyLength - 4)));
    EXPECT_EQ(msg.clienttype(), 12);
    EXPECT_EQ(msg.cmdtype(), e.cmdType);
    EXPECT_EQ(msg.playpath(), e.path);
    EXPECT_EQ(msg.playformat(), e.playFormat);
    EXPECT_EQ(msg.has_rotation(), e.hasRotation);
    EXPECT_FALSE(msg.has_gesture());
    EXPECT_FALSE(msg.has_helmetevent());
    at += 6 + bodyLength;
  }
}

}  // namespace
