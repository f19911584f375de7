// The channel library's handling of one received datagram, driven without a
// socket: which datagrams reach the callback, and with which bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChannelDatagram.h"

namespace {

struct Inbox {
  std::vector<std::string> messages;
  static void Receive(void* context, const void* data, int32_t length) {
    static_cast<Inbox*>(context)->messages.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
  }
};

TEST(ChannelDatagram, OnlyWholeDatagramsUpToTheLargestMessageReachTheCallback) {
  // The receive thread's buffer: one byte more than the largest message.
  std::vector<char> buffer(static_cast<size_t>(CHANNEL_MESSAGE_MAX) + 1, 'm');
  buffer[0] = 'a';
  buffer[1] = 'b';
  struct Case {
    const char* name;
    long received;
    bool callback;
    bool delivered;
  } cases[] = {
      {"two bytes", 2, true, true},
      {"empty", 0, true, true},
      {"the largest message", CHANNEL_MESSAGE_MAX, true, true},
      {"one byte too long, yet whole in the buffer", CHANNEL_MESSAGE_MAX + 1, true, false},
      {"cut by the buffer", CHANNEL_MESSAGE_MAX + 100, true, false},
      {"failed receive", -1, true, false},
      {"no callback", 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inbox inbox;
    EXPECT_EQ(DeliverDatagram(buffer.data(), buffer.size(), c.received, c.callback ? &Inbox::Receive : nullptr, &inbox),
              c.delivered);
    ASSERT_EQ(inbox.messages.size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
      EXPECT_EQ(inbox.messages[0], std::string(buffer.data(), static_cast<size_t>(c.received)));
    }
  }
  // A buffer smaller than the largest message cuts what does not fit.
  Inbox inbox;
  EXPECT_FALSE(DeliverDatagram(buffer.data(), 4, 5, &Inbox::Receive, &inbox));
  EXPECT_TRUE(DeliverDatagram(buffer.data(), 4, 4, &Inbox::Receive, &inbox));
  EXPECT_EQ(inbox.messages, std::vector<std::string>{"abmm"});
}

}  // namespace
