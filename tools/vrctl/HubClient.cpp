/*
 * Exchanges length-prefixed protobuf records with a loopback TCP service and turns a rotation
 * quaternion into angles. Send frames a serialized command and writes it whole. Receive waits for
 * data, ReadAvailable adds one read to the pending buffer, and Decode cuts the complete frames out
 * of it. An unfinished frame stays in pending until later reads complete it, and Close drops it so
 * that old bytes never run into a new connection. Connect has to succeed first; without an open
 * socket, sending and receiving answer false.
 */
#include "HubClient.h"

#include <algorithm>
#include <cmath>

#include "VRIPC.pb.h"
#include "ipc/IpcCmdConvert.h"

namespace {

// Reads the lowest byte first in the data: 10 01 00 00 in hex gives 0x110, or 272. The caller
// makes sure four bytes are there, and the cast keeps bytes above 127 from turning negative.
uint32_t ReadU32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}

void PutU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

constexpr double RADIANS_TO_DEGREES = 180.0 / 3.14159265358979323846;

}  // namespace

// Puts a body length, two zero bytes and the message length in front of the message. The body
// length counts the second length field too: a 20-byte message gets 24, then 20, and takes 30
// bytes in all.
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

HubClient::~HubClient() { Close(); }

bool HubClient::Connect(int port, std::string* error) {
  Close();
  platform::Error code;
  socket = platform::SocketOpenTcp(&code);
  if (socket == platform::INVALID_SOCKET_HANDLE) {
    if (error) *error = "cannot create a socket (error " + std::to_string(code.code()) + ")";
    return false;
  }
  // The range is tested before the cast to 16 bits, which would turn 65537 into port 1.
  if (port <= 0 || port > 65535 || !platform::SocketConnectLoopback(socket, static_cast<uint16_t>(port), &code)) {
    if (error) {
      *error = "cannot connect to 127.0.0.1:" + std::to_string(port) +
               (port <= 0 || port > 65535 ? " (not a port)" : " (error " + std::to_string(code.code()) + ")");
    }
    Close();
    return false;
  }
  platform::SocketSetNoDelay(socket, true, nullptr);
  return true;
}

// Resets the handle, so a second call, such as the destructor's, closes nothing.
void HubClient::Close() {
  if (socket != platform::INVALID_SOCKET_HANDLE) platform::SocketClose(socket);
  socket = platform::INVALID_SOCKET_HANDLE;
  pending.clear();
}

bool HubClient::Send(const VrIpcCmd& cmd) {
  if (!IsOpen()) return false;
  std::string bytes = HubFrame(SerializeIpcCmd(cmd));
  size_t sent = 0;
  while (sent < bytes.size()) {
    // A send may take only part of the bytes; the loop goes on from where it stopped.
    long n = platform::SocketSend(socket, bytes.data() + sent, bytes.size() - sent, nullptr);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool HubClient::Receive(uint32_t waitMicros, std::vector<HubMessage>& out) {
  if (!IsOpen()) return false;
  platform::SocketPollEntry entry;
  entry.handle = socket;
  entry.wanted = platform::SOCKET_POLL_READ;
  // Nothing to read within the wait is not an error: the answer is true and out stays as it was.
  if (platform::SocketPoll(&entry, 1, waitMicros, nullptr) <= 0 || (entry.ready & platform::SOCKET_POLL_READ) == 0)
    return true;
  return ReadAvailable(out);
}

bool HubClient::ReadAvailable(std::vector<HubMessage>& out) {
  if (!IsOpen()) return false;
  char chunk[65536];
  // Reads once per call; more than 64 KB waits for the next one. A result of 0 means that the
  // other side has closed.
  long n = platform::SocketRecv(socket, chunk, sizeof(chunk), nullptr);
  if (n <= 0) return false;
  pending.append(chunk, static_cast<size_t>(n));
  return Decode(out);
}

bool HubClient::Decode(std::vector<HubMessage>& out) {
  size_t at = 0;
  while (pending.size() - at >= 6) {
    uint32_t bodyLength = ReadU32(pending, at);
    // Checked before waiting for the body, or a senseless length would let pending grow without a
    // frame ever being completed.
    if (bodyLength > MAX_BODY_LENGTH) return false;
    // The loop condition guarantees the six header bytes, so the subtraction cannot wrap. A frame
    // with a body of 24 needs 30 bytes from at.
    if (pending.size() - at - 6 < bodyLength) break;
    HubMessage m;
    if (bodyLength >= 4) {
      uint32_t messageLength = ReadU32(pending, at + 6);
      VRIPC::VRIpcCmd msg;
      // Partial parse and the required-field check: the library keeps quiet
      // about a message that is not valid.
      if (messageLength <= bodyLength - 4 &&
          msg.ParsePartialFromArray(pending.data() + at + 10, static_cast<int>(messageLength)) && msg.IsInitialized()) {
        m.decoded = true;
        m.clientType = msg.clienttype();
        m.cmdType = msg.cmdtype();
        m.playFormat = msg.playformat();
        m.param1 = msg.param1();
        m.param2 = msg.param2();
        m.param3 = msg.param3();
        m.playPath = msg.playpath();
        m.x = msg.rotation().x();
        m.y = msg.rotation().y();
        m.z = msg.rotation().z();
        m.w = msg.rotation().w();
        m.helmetEvent = msg.helmetevent();
      }
    }
    // A frame that does not parse is handed on as well, without decoded set, and is stepped over
    // by its length so that the next one is still found.
    out.push_back(std::move(m));
    at += 6 + static_cast<size_t>(bodyLength);
  }
  pending.erase(0, at);
  return true;
}

// Expects a unit quaternion. With w and y at 0.7071 and the rest 0, r02 is 1 and r22 is 0, which
// gives a yaw of 90 degrees and no pitch or roll.
YawPitchRoll ToYawPitchRoll(double w, double x, double y, double z) {
  // Rotation matrix entries of R = Ry(yaw) Rx(pitch) Rz(roll).
  double r02 = 2 * (x * z + w * y);
  double r22 = 1 - 2 * (x * x + y * y);
  double r12 = 2 * (y * z - w * x);
  double r10 = 2 * (x * y + w * z);
  double r11 = 1 - 2 * (x * x + z * z);
  YawPitchRoll out;
  // Rounding can leave r12 a little beyond 1, where asin would return NaN; the clamp prevents
  // that.
  out.pitch = std::asin(std::clamp(-r12, -1.0, 1.0)) * RADIANS_TO_DEGREES;
  out.yaw = std::atan2(r02, r22) * RADIANS_TO_DEGREES;
  out.roll = std::atan2(r10, r11) * RADIANS_TO_DEGREES;
  return out;
}
