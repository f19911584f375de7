/*
 * Talks to a local service over one loopback TCP connection, in length-prefixed frames that each
 * carry one protobuf message. Outgoing messages are encoded, framed and written whole by Send,
 * which also notes when a message counted as a keep-alive. Incoming bytes gather in pending,
 * TakeFrames cuts complete frames from them, and Decode turns these into HubMessages that Poll
 * sorts with Classify and hands to the handlers. Connect must succeed before anything can be sent
 * or read, and Close drops the state tied to a connection. The quaternion conversion at the end
 * stands apart from the connection.
 */
#include "vrclient/HubClient.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "VRIPC.pb.h"
#include "platform/Socket.h"

namespace vrclient {

namespace {

// Reads little-endian on every host: bytes 2C 01 00 00 give 300. The cast to uint8_t matters where
// char is signed, since a byte such as 0xFF would otherwise widen to -1 and set all the higher
// bits.
uint32_t ReadU32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

void PutU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

platform::SocketHandle Native(intptr_t handle) { return static_cast<platform::SocketHandle>(handle); }
// A SOCKET is unsigned on Windows: its invalid value is the -1 the header
// promises there too.
intptr_t Public(platform::SocketHandle handle) { return static_cast<intptr_t>(handle); }

// The steady clock does not jump when the system time is changed, so differences between two
// readings stay true. A reading means nothing as a date.
uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Requests and resets do not keep a client alive; everything else does.
bool IsKeepAlive(int32_t cmdType) {
  return cmdType != CMD_VIDEO_PLAY && cmdType != CMD_GAME_PLAY && cmdType != CMD_GYRO_RESET;
}

void FromWire(const VRIPC::VRIpcCmd& msg, HubMessage& m) {
  m.decoded = true;
  m.clientType = msg.clienttype();
  m.cmdType = msg.cmdtype();
  m.playFormat = msg.playformat();
  m.param1 = msg.param1();
  m.param2 = msg.param2();
  m.param3 = msg.param3();
  m.playPath = msg.playpath();
  // Presence is kept apart from the values, because an absent submessage reads as a default one.
  // That is also why the nested reads below need no check of their own.
  m.hasGesture = msg.has_gesture();
  m.gestureCode = msg.gesture().code();
  m.gestureValue = msg.gesture().value();
  m.gestureVec3[0] = msg.gesture().vec3().x();
  m.gestureVec3[1] = msg.gesture().vec3().y();
  m.gestureVec3[2] = msg.gesture().vec3().z();
  m.gestureVec2[0] = msg.gesture().vec2().x();
  m.gestureVec2[1] = msg.gesture().vec2().y();
  m.hasRotation = msg.has_rotation();
  m.x = msg.rotation().x();
  m.y = msg.rotation().y();
  m.z = msg.rotation().z();
  m.w = msg.rotation().w();
  // The service never reads this field from a client, but its own helmet
  // events carry it: read it from the message itself.
  m.helmetEvent = msg.helmetevent();
}

constexpr double RADIANS_TO_DEGREES = 180.0 / 3.14159265358979323846;

}  // namespace

// The decoded check must come first: an undecodable message keeps its zero fields and would
// otherwise pass for a record.
HubMessageKind Classify(const HubMessage& message) {
  if (!message.decoded) return HUB_UNDECODABLE;
  if (message.clientType == CLIENT_ALL && message.cmdType == CMD_GYRO_DATA) return HUB_SAMPLE;
  if (message.clientType == CLIENT_ALL && message.cmdType == CMD_HELMET_EVENT) return HUB_HELMET_EVENT;
  return HUB_RECORD;
}

// A 5-byte message gives bodyLength 9 and a frame of 15 bytes: 4 for bodyLength, 2 reserved, 4 for
// the message length, then the message.
std::string HubFrame(const std::string& message) {
  std::string out;
  out.reserve(message.size() + 10);
  PutU32(out, static_cast<uint32_t>(message.size() + 4));
  out.push_back(0);
  out.push_back(0);
  PutU32(out, static_cast<uint32_t>(message.size()));
  out += message;
  return out;
}

std::string EncodeHubMessage(const HubMessage& m) {
  VRIPC::VRIpcCmd msg;
  msg.set_clienttype(m.clientType);
  msg.set_cmdtype(m.cmdType);
  if (m.playFormat != 0) msg.set_playformat(m.playFormat);
  if (m.param1 != 0) msg.set_param1(m.param1);
  if (m.param2 != 0) msg.set_param2(m.param2);
  if (m.param3 != 0) msg.set_param3(m.param3);
  if (!m.playPath.empty()) msg.set_playpath(m.playPath);
  if (m.hasGesture) {
    VRIPC::VRTGuestureData* gesture = msg.mutable_gesture();
    gesture->set_code(m.gestureCode);
    gesture->set_value(m.gestureValue);
    gesture->mutable_vec3()->set_x(m.gestureVec3[0]);
    gesture->mutable_vec3()->set_y(m.gestureVec3[1]);
    gesture->mutable_vec3()->set_z(m.gestureVec3[2]);
    gesture->mutable_vec2()->set_x(m.gestureVec2[0]);
    gesture->mutable_vec2()->set_y(m.gestureVec2[1]);
  }
  if (m.hasRotation) {
    VRIPC::VRTQuat* rotation = msg.mutable_rotation();
    rotation->set_x(m.x);
    rotation->set_y(m.y);
    rotation->set_z(m.z);
    rotation->set_w(m.w);
  }
  if (m.helmetEvent != 0) msg.set_helmetevent(m.helmetEvent);
  return msg.SerializeAsString();
}

HubClient::~HubClient() { Close(); }

bool HubClient::IsOpen() const { return Native(socket) != platform::INVALID_SOCKET_HANDLE; }

bool HubClient::Connect(int port, std::string* error) { return Connect(port, 0, error, nullptr); }

bool HubClient::Connect(int port, uint32_t timeoutMs, std::string* error, ConnectFailure* failure) {
  // Reconnecting starts from a clean state, even when the new attempt fails at once.
  Close();
  const auto fail = [&](ConnectFailure why, const std::string& text) {
    if (error) *error = text;
    if (failure) *failure = why;
    Close();
    return false;
  };
  if (failure) *failure = ConnectFailure::None;
  const std::string address = "127.0.0.1:" + std::to_string(port);
  // Checked before the narrowing to 16 bits below, where 65537 would turn into port 1.
  if (port <= 0 || port > 65535) return fail(ConnectFailure::NotAPort, "cannot connect to " + address + " (not a port)");
  // A service that resets the connection while bytes are on their way must
  // not end this process.
  platform::SocketStartup();
  platform::Error code;
  platform::SocketHandle s = platform::SocketOpenTcp(&code);
  if (s == platform::INVALID_SOCKET_HANDLE) {
    return fail(ConnectFailure::NoSocket, "cannot create a socket (error " + std::to_string(code.code()) + ")");
  }
  // Stored before the connection attempt, so that the Close inside fail releases the descriptor
  // when the attempt fails.
  socket = Public(s);
  const uint16_t to = static_cast<uint16_t>(port);
  // The time-out in microseconds, kept below the 32-bit limit (71 minutes).
  const uint32_t micros = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{timeoutMs} * 1000, UINT32_MAX));
  if (timeoutMs == 0 ? !platform::SocketConnectLoopback(s, to, &code)
                     : !platform::SocketConnectLoopbackWithin(s, to, micros, &code)) {
    if (code.kind() == platform::ErrorKind::WouldBlock) {
      return fail(ConnectFailure::TimedOut,
                  "cannot connect to " + address + " (not accepted within " + std::to_string(timeoutMs) + " ms)");
    }
    return fail(ConnectFailure::Unreachable, "cannot connect to " + address + " (error " + std::to_string(code.code()) + ")");
  }
  // Turns off the batching of small writes, so short frames leave without delay. The result is
  // ignored: the connection works without it.
  platform::SocketSetNoDelay(s, true, nullptr);
  return true;
}

void HubClient::Close() {
  if (IsOpen()) platform::SocketClose(Native(socket));
  socket = Public(platform::INVALID_SOCKET_HANDLE);
  // Half a frame left from the old connection would shift every frame boundary of the next one.
  pending.clear();
  declaredType = CLIENT_NONE;
  lastKeepAliveMs = 0;
}

bool HubClient::Send(const HubMessage& message) {
  if (!IsOpen()) return false;
  std::string bytes = HubFrame(EncodeHubMessage(message));
  size_t sent = 0;
  // A stream socket may take only part of the bytes, so the rest is offered again. After a failure
  // part of the frame may already be out, and a new frame cannot follow it on this connection.
  while (sent < bytes.size()) {
    long n = platform::SocketSend(Native(socket), bytes.data() + sent, bytes.size() - sent, nullptr);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  if (IsKeepAlive(message.cmdType)) lastKeepAliveMs = NowMs();
  return true;
}

bool HubClient::DeclareType(int32_t clientType) {
  HubMessage m;
  m.clientType = clientType;
  m.cmdType = CMD_KEEP_ALIVE;
  if (!Send(m)) return false;
  // Set only after the send succeeded, so a failed declaration leaves the earlier type in place.
  declaredType = clientType;
  return true;
}

bool HubClient::KeepAlive() {
  if (declaredType == CLIENT_NONE) return false;
  return DeclareType(declaredType);
}

bool HubClient::SendCommand(int32_t cmdType, const std::string& path, int32_t playFormat) {
  HubMessage m;
  // Without a declaration this is CLIENT_NONE, and the command is still sent.
  m.clientType = declaredType;
  m.cmdType = cmdType;
  m.playPath = path;
  m.playFormat = playFormat;
  return Send(m);
}

bool HubClient::RequestVideo(const std::string& path, int32_t playFormat) {
  return SendCommand(CMD_VIDEO_PLAY, path, playFormat);
}

bool HubClient::RequestGame(const std::string& path, int32_t playFormat) {
  return SendCommand(CMD_GAME_PLAY, path, playFormat);
}

bool HubClient::ResetGyro() { return SendCommand(CMD_GYRO_RESET, std::string(), 0); }

bool HubClient::Poll(uint32_t waitMicros, const HubHandlers& handlers) {
  // The member vector keeps its capacity between calls. A handler that called Poll would clear it
  // under the loop below.
  batch.clear();
  bool open = Receive(waitMicros, batch);
  // Runs even when open is false, so messages that preceded an oversized header still reach the
  // handlers.
  for (const HubMessage& m : batch) {
    switch (Classify(m)) {
      case HUB_SAMPLE:
        if (handlers.sample) handlers.sample(m);
        break;
      case HUB_HELMET_EVENT:
        if (handlers.helmetEvent) handlers.helmetEvent(m.helmetEvent);
        break;
      case HUB_RECORD:
        if (handlers.record) handlers.record(m);
        break;
      case HUB_UNDECODABLE:
        break;
    }
  }
  // Checked once per call, after the wait and the handlers. A call entered just before the 10 s
  // mark sends only when it gets here, so wait and handlers together must stay under 20 s to meet
  // the 30 s time-out.
  if (open && declaredType != CLIENT_NONE && NowMs() - lastKeepAliveMs >= KEEPALIVE_INTERVAL_MS) {
    open = KeepAlive();
  }
  return open;
}

int HubClient::ReadPending(bool poll, uint32_t waitMicros) {
  if (!IsOpen()) return -1;
  platform::SocketPollEntry entry;
  entry.handle = Native(socket);
  entry.wanted = platform::SOCKET_POLL_READ;
  // Without poll the read below may block, so the caller must already know that the socket is
  // readable.
  if (poll &&
      (platform::SocketPoll(&entry, 1, waitMicros, nullptr) <= 0 || (entry.ready & platform::SOCKET_POLL_READ) == 0))
    return 0;
  char chunk[65536];
  // One read takes at most 64 KiB; a longer frame builds up in pending over several calls. A
  // result of 0 means the peer closed the connection.
  long n = platform::SocketRecv(Native(socket), chunk, sizeof(chunk), nullptr);
  if (n <= 0) return -1;
  pending.append(chunk, static_cast<size_t>(n));
  return 1;
}

bool HubClient::Receive(uint32_t waitMicros, std::vector<HubMessage>& out) {
  const int read = ReadPending(true, waitMicros);
  return read == 0 || (read > 0 && Decode(out));
}

bool HubClient::ReadAvailable(std::vector<HubMessage>& out) { return ReadPending(false, 0) > 0 && Decode(out); }

bool HubClient::ReceiveFrames(uint32_t waitMicros, std::vector<std::string>& out) {
  const int read = ReadPending(true, waitMicros);
  if (read <= 0) return read == 0;
  return TakeFrames([&](const char* frame, uint32_t bodyLength) { out.emplace_back(frame, 6 + size_t{bodyLength}); });
}

// The frame pointer leads into pending, so it holds only during the callback, and the callback
// must not change pending. Consumed bytes are erased once at the end rather than per frame, which
// avoids moving the rest each time.
bool HubClient::TakeFrames(const std::function<void(const char* frame, uint32_t bodyLength)>& each) {
  size_t at = 0;
  bool usable = true;
  // With 20 bytes pending and a bodyLength of 9, one frame of 15 is handed over and the remaining
  // 5, less than a header, wait for the next read.
  while (pending.size() - at >= 6) {
    uint32_t bodyLength = ReadU32(pending.data() + at);
    // Tested before waiting for the body, so a huge announced length never makes the buffer grow.
    // The header stays at the front of pending, and later calls stop at it again.
    if (bodyLength > MAX_RECEIVED_BODY_LENGTH) {
      usable = false;
      break;
    }
    if (pending.size() - at - 6 < bodyLength) break;
    each(pending.data() + at, bodyLength);
    at += 6 + static_cast<size_t>(bodyLength);
  }
  pending.erase(0, at);
  return usable;
}

// Appends one entry per complete frame, in order of arrival; one that cannot be parsed is appended
// with decoded still false.
bool HubClient::Decode(std::vector<HubMessage>& out) {
  return TakeFrames([&](const char* frame, uint32_t bodyLength) {
    HubMessage m;
    // Guards the subtraction below: with a body under 4 bytes, bodyLength - 4 would wrap to a huge
    // number and let any messageLength through.
    if (bodyLength >= 4) {
      uint32_t messageLength = ReadU32(frame + 6);
      VRIPC::VRIpcCmd msg;
      // Partial parse and the required-field check: the library keeps quiet
      // about a message that is not valid.
      if (messageLength <= bodyLength - 4 && msg.ParsePartialFromArray(frame + 10, static_cast<int>(messageLength)) &&
          msg.IsInitialized()) {
        m.messageLength = messageLength;
        FromWire(msg, m);
      }
    }
    out.push_back(std::move(m));
  });
}

// Each angle comes from matrix entries that isolate it. For w = y = 0.7071, r02 is 1 and r22 is 0,
// so yaw is 90, while pitch and roll are 0.
YawPitchRoll ToYawPitchRoll(double w, double x, double y, double z) {
  // Rotation matrix entries of R = Ry(yaw) Rx(pitch) Rz(roll).
  double r02 = 2 * (x * z + w * y);
  double r22 = 1 - 2 * (x * x + y * y);
  double r12 = 2 * (y * z - w * x);
  double r10 = 2 * (x * y + w * z);
  double r11 = 1 - 2 * (x * x + z * z);
  YawPitchRoll out;
  // Rounding can push the sine slightly past 1, where asin would give NaN. Near 90 degrees of
  // pitch either way, both arguments of each atan2 below approach 0, so yaw and roll can no longer
  // be told apart reliably.
  out.pitch = std::asin(std::clamp(-r12, -1.0, 1.0)) * RADIANS_TO_DEGREES;
  out.yaw = std::atan2(r02, r22) * RADIANS_TO_DEGREES;
  out.roll = std::atan2(r10, r11) * RADIANS_TO_DEGREES;
  return out;
}

}  // namespace vrclient
