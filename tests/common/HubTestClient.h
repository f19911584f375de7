// A client of the data server for the hub tests: the tests' loopback client
// (common/LoopbackClient.h) writing frames and reading back every frame the
// server sends, decoded with the generated message class (so that
// helmetEvent, which the service's own conversion never reads, is seen too).
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/LoopbackClient.h"
#include "hubrecord/VrIpcCmd.h"

namespace vrtest {

struct Received {
  int32_t clientType = 0;
  int32_t cmdType = 0;
  int32_t playFormat = 0;
  int32_t param1 = 0;
  std::string playPath;
  float rx = 0, ry = 0, rz = 0, rw = 0;  // rotation
  int32_t helmetEvent = 0;
  std::string message;  // the bytes as received
};

// Cuts the complete frames off the front of bytes and decodes them; a
// message that does not decode is listed with cmdType -1.
void DecodeFrames(std::string& bytes, std::vector<Received>& out);

class HubTestClient {
 public:
  HubTestClient() = default;
  ~HubTestClient();
  HubTestClient(const HubTestClient&) = delete;
  HubTestClient& operator=(const HubTestClient&) = delete;

  bool Connect(int port);
  void Close();
  bool Connected() const { return connection.Connected(); }

  // One frame holding the serialised record.
  bool Send(const VrIpcCmd& cmd);
  // Raw bytes, as they are.
  bool SendRaw(const std::string& bytes);

  // Reads what has arrived (waiting at most waitMs for the first bytes) and
  // decodes complete frames into the received list. False once the server
  // has closed the connection.
  bool Pump(uint32_t waitMs);
  // Pumps until pred holds for the received list, or the deadline passes.
  bool WaitFor(const std::function<bool(const std::vector<Received>&)>& pred,
               std::chrono::milliseconds deadline = std::chrono::seconds(5));
  // Pumps until the server closes the connection or the deadline passes.
  bool WaitForClose(std::chrono::milliseconds deadline = std::chrono::seconds(5));
  bool PeerClosed() const { return peerClosed; }

  const std::vector<Received>& All() const { return received; }
  // Received frames other than gyro samples.
  std::vector<Received> NonGyro() const;
  std::vector<Received> OfCmd(int32_t cmdType) const;
  void Clear() { received.clear(); }

 private:
  LoopbackClient connection;
  std::string pending;
  std::vector<Received> received;
  bool peerClosed = false;
};

// Record helpers.
VrIpcCmd Cmd(int32_t clientType, int32_t cmdType, int32_t param1 = 0);
VrIpcCmd Playback(int32_t clientType, int32_t cmdType, const std::string& path, int32_t format);
// A frame around arbitrary message bytes, with an explicit body length.
std::string Frame(const std::string& message);
std::string RawFrame(uint32_t bodyLength, const std::string& body);

}  // namespace vrtest
