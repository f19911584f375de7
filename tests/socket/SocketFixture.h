// What the socket tests share: the expected log lines of a failed call, a
// wait for readable bytes, a listener on a free loopback port, and the two
// fixtures (one accepted connection; three side by side for the batch).
//
// Threads: the test's own thread.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "common/LoopbackClient.h"
#include "common/TestSupport.h"
#include "platform/Socket.h"
#include "platform/SocketBatch.h"
#include "socket/SocketLog.h"
#include "socket/VRSocket.h"

namespace sockettest {

// The text and the whole log line of `line` for the system's code `error`.
std::wstring Text(const FixedLogLine& line, int error);
vrtest::LogLine Expected(const FixedLogLine& line, int error);

// Waits (a few seconds at most) until the socket has something to read.
bool WaitReadable(platform::SocketHandle h);

// Makes `listener` a non-blocking listening socket on a free loopback port
// and answers the port.
void ListenOnFreePort(VRSocket& listener, int& port);

// A listening VRSocket on a free port, and helpers to get both ends of one
// accepted connection.
class SocketPair : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Connects peer and accepts its connection into server.
  void Connect(int receiveBuffer = 0);

  VRSocket listener;
  VRSocket server;
  vrtest::LoopbackClient peer;
  int port = 0;
};

// Three accepted connections side by side: the loop's batch sends to all of
// them in one go, one of them full, one reset by its peer.
class SendBatch : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  static constexpr int OK = 0, FULL = 1, RESET = 2;
  VRSocket listener;
  VRSocket servers[3];
  vrtest::LoopbackClient peers[3];
  platform::SocketBatch batch;
};

}  // namespace sockettest
