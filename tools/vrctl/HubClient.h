// HubClient: a client of the data server's loopback port for vrctl and the
// load benchmark. It writes records as frames and reads back every frame the
// server sends, decoded with the wire message class itself (so that a
// helmet event's code, which the service never reads from clients, is seen).
// One thread at a time.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "hub/VrIpcCmd.h"
#include "platform/Socket.h"

struct HubMessage {
  bool decoded = false;  // false: the message bytes were not a VRIPC.VRIpcCmd
  int32_t clientType = 0;
  int32_t cmdType = 0;
  int32_t playFormat = 0;
  int32_t param1 = 0;
  int32_t param2 = 0;
  int32_t param3 = 0;
  std::string playPath;
  float x = 0, y = 0, z = 0, w = 0;  // rotation, scalar last as on the wire
  int32_t helmetEvent = 0;
};

class HubClient {
 public:
  HubClient() = default;
  ~HubClient();
  HubClient(const HubClient&) = delete;
  HubClient& operator=(const HubClient&) = delete;

  // Connects to 127.0.0.1:port. False with a reason in *error.
  bool Connect(int port, std::string* error);
  void Close();
  bool IsOpen() const { return socket != platform::INVALID_SOCKET_HANDLE; }
  platform::SocketHandle Handle() const { return socket; }

  // Sends one record as a frame (blocking until written). False when the
  // connection failed.
  bool Send(const VrIpcCmd& cmd);

  // Waits up to waitMicros for bytes, reads what has arrived and appends
  // the complete frames' messages to out. False when the server closed the
  // connection or it failed (out still gets what came before).
  bool Receive(uint32_t waitMicros, std::vector<HubMessage>& out);
  // Reads what is waiting without blocking, for a caller that polls the
  // socket itself.
  bool ReadAvailable(std::vector<HubMessage>& out);

  // Refuses to buffer a frame announced larger than this.
  static constexpr uint32_t MAX_BODY_LENGTH = 1u << 20;

 private:
  bool Decode(std::vector<HubMessage>& out);

  platform::SocketHandle socket = platform::INVALID_SOCKET_HANDLE;
  std::string pending;
};

// The frame around a message, as the service writes it.
std::string HubFrame(const std::string& message);

// Orientation in degrees from a unit quaternion (scalar w) with the
// simulated headset's axes: yaw about Y (up), pitch about X (right), roll
// about Z, applied as yaw * pitch * roll.
struct YawPitchRoll {
  double yaw = 0, pitch = 0, roll = 0;
};
YawPitchRoll ToYawPitchRoll(double w, double x, double y, double z);
