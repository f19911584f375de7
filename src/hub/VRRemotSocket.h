// VRRemotSocket: the remote client of one accepted connection of the data
// server. It learns the client's type from the records the client sends,
// echoes each decoded record, forwards playback requests to the playback
// client through the message center, passes gyro resets to the sensor
// library, delivers the records queued for its client's type, and closes a
// client that has been silent (no keep-alive) for more than 30 seconds.
//
// Threads: every operation runs on the server loop's thread; no lock of its
// own (the message center locks its queues).
#pragma once
#include <cstdint>
#include <deque>
#include <string>

#include "hubrecord/VrIpcCmd.h"
#include "socket/VRServerSock.h"

class VRRemotSocket : public VRServerClient {
 public:
  // clientType CLIENT_NONE, lastActiveTick now, no echoes.
  VRRemotSocket();
  ~VRRemotSocket() override;

  // Cuts every complete frame off in and dispatches its record; a malformed
  // frame is dropped and the frames behind it are still read. A frame
  // announced beyond the framing limit sets the connection CONN_CLOSING.
  // Answers 0.
  void OnReceive(VRStreamBuffer& in) override;
  // Appends at most one echo, one backup record and one pending record
  // addressed to this client's type; sets CONN_CLOSING after 30 s without a
  // keep-alive. Nothing for a client that has never spoken. Answers 0.
  void OnSend(VRStreamBuffer& out) override;
  void OnConnect() override;
  void OnClose() override;

  // Client type adopted from the last decoded record (CLIENT_NONE before).
  int32_t ClientType() const { return clientType; }
  uint32_t LastActiveTick() const { return lastActiveTick; }
  size_t EchoCount() const { return echoQueue.size(); }

  // Silence after which a client that has spoken is closed.
  static constexpr uint32_t KEEPALIVE_TIMEOUT_MS = 30000;
  // Echoes waiting beyond this many are dropped rather than letting a
  // client that floods the connection grow the service's memory.
  static constexpr size_t ECHO_QUEUE_LIMIT = 1024;

 private:
  void Dispatch(const std::string& message);

  int32_t clientType = CLIENT_NONE;
  uint32_t lastActiveTick = 0;
  std::deque<VrIpcCmd> echoQueue;
  bool echoDropReported = false;
};
