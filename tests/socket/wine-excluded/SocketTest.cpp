// A receive that meets the peer's reset is logged with the system's code.
// Left out under Wine: Wine 8 watches every socket and collects a reset's
// pending error itself (SO_ERROR), so the receive that follows answers an
// orderly end (0) instead of WSAECONNRESET. A real Windows must still run
// it.
#include <gtest/gtest.h>

#include "PeerReset.h"
#include "SocketFixture.h"
#include "socket/VRServerSock.h"

namespace sockettest {
namespace {

TEST_F(SocketPair, RecvErrorIsLogged) {
  Connect();
  // Bytes in flight when the peer resets make the receive report the reset.
  peer.Reset();
  vrtest::LogCapture log;
  VRStreamBuffer in;
  in.Prepare();
  ASSERT_TRUE(WaitReadable(server.handle));
  EXPECT_FALSE(server.Recv(in));
  EXPECT_EQ(in.Size(), 0u);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0], Expected(SOCKET_LOG_RECV, ResetRecvCode()));
}

}  // namespace
}  // namespace sockettest
