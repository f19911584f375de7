/*
 * Turns the server's byte stream into a list of decoded records, and records into frames to send.
 * A frame is a four-byte body length, two more bytes and the body, which holds a four-byte message
 * length and the message; both lengths are low byte first. Pump moves bytes from the connection to
 * pending and has DecodeFrames cut them into received, and both waiting methods work by pumping in
 * short turns.
 */
#include "common/HubTestClient.h"

#include <algorithm>

#include "VRIPC.pb.h"
#include "ipc/IpcCmdConvert.h"

namespace vrtest {

namespace {

// Needs four bytes from `at` on. Going through uint8_t keeps a byte such as 0x80 from being
// sign-extended over the higher bytes.
uint32_t ReadU32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

void PutU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

void DecodeFrames(std::string& pending, std::vector<Received>& received) {
  while (pending.size() >= 6) {
    uint32_t bodyLength = ReadU32(pending, 0);
    // The size is at least 6 here, so the subtraction cannot wrap, whatever length the frame
    // announces. An incomplete frame stays in pending for a later call.
    if (pending.size() - 6 < bodyLength) break;
    std::string body = pending.substr(6, bodyLength);
    pending.erase(0, 6 + static_cast<size_t>(bodyLength));
    Received r;
    if (body.size() >= 4) {
      uint32_t messageLength = ReadU32(body, 0);
      // A message length beyond the body leaves r.message empty, and the empty string still goes
      // to the parser.
      if (messageLength <= body.size() - 4) r.message = body.substr(4, messageLength);
    }
    VRIPC::VRIpcCmd msg;
    if (msg.ParseFromString(r.message)) {
      r.clientType = msg.clienttype();
      r.cmdType = msg.cmdtype();
      r.playFormat = msg.playformat();
      r.param1 = msg.param1();
      r.playPath = msg.playpath();
      r.rx = msg.rotation().x();
      r.ry = msg.rotation().y();
      r.rz = msg.rotation().z();
      r.rw = msg.rotation().w();
      r.helmetEvent = msg.helmetevent();
    } else {
      r.cmdType = -1;
    }
    received.push_back(std::move(r));
  }
}

HubTestClient::~HubTestClient() { Close(); }

bool HubTestClient::Connect(int port) {
  Close();
  if (!connection.Connect(port)) return false;
  peerClosed = false;
  return true;
}

// Drops a half-received frame, which would otherwise be joined to the next connection's first
// bytes; received keeps its entries.
void HubTestClient::Close() {
  connection.Close();
  pending.clear();
}

bool HubTestClient::SendRaw(const std::string& bytes) { return connection.SendBytes(bytes); }

bool HubTestClient::Send(const VrIpcCmd& cmd) { return SendRaw(Frame(SerializeIpcCmd(cmd))); }

bool HubTestClient::Pump(uint32_t waitMs) {
  if (!connection.Connected() || peerClosed) return false;
  // The first read waits; the rest take what has arrived already.
  for (uint32_t wait = waitMs * 1000;; wait = 0) {
    long n = connection.Receive(pending, wait);
    if (n == 0) break;
    if (n < 0) {
      peerClosed = true;
      break;
    }
  }
  // Decodes after a close too, so frames that came just before the end are still listed.
  DecodeFrames(pending, received);
  return !peerClosed;
}

bool HubTestClient::WaitFor(const std::function<bool(const std::vector<Received>&)>& pred,
                            std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (pred(received)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    // The last pump may have added frames before it saw the close, so pred gets one more look.
    if (!Pump(5) && peerClosed) return pred(received);
  }
}

bool HubTestClient::WaitForClose(std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!peerClosed && std::chrono::steady_clock::now() < end) Pump(5);
  return peerClosed;
}

std::vector<Received> HubTestClient::NonGyro() const {
  std::vector<Received> out;
  std::copy_if(received.begin(), received.end(), std::back_inserter(out),
               [](const Received& r) { return r.cmdType != CMD_GYRO_DATA; });
  return out;
}

std::vector<Received> HubTestClient::OfCmd(int32_t cmdType) const {
  std::vector<Received> out;
  std::copy_if(received.begin(), received.end(), std::back_inserter(out),
               [cmdType](const Received& r) { return r.cmdType == cmdType; });
  return out;
}

VrIpcCmd Cmd(int32_t clientType, int32_t cmdType, int32_t param1) {
  VrIpcCmd c;
  c.clientType = clientType;
  c.cmdType = cmdType;
  c.param1 = param1;
  return c;
}

VrIpcCmd Playback(int32_t clientType, int32_t cmdType, const std::string& path, int32_t format) {
  VrIpcCmd c = Cmd(clientType, cmdType);
  c.playPath = path;
  c.playFormat = format;
  return c;
}

// Writes bodyLength as given, without comparing it to the body, so a caller can announce a length
// that does not match.
std::string RawFrame(uint32_t bodyLength, const std::string& body) {
  std::string out;
  PutU32(out, bodyLength);
  out.push_back(0);
  out.push_back(0);
  out += body;
  return out;
}

// For a 3-byte message the body is 4 + 3 = 7 bytes and the frame 6 + 7 = 13.
std::string Frame(const std::string& message) {
  std::string body;
  PutU32(body, static_cast<uint32_t>(message.size()));
  body += message;
  return RawFrame(static_cast<uint32_t>(body.size()), body);
}

}  // namespace vrtest
