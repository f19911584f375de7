// libVRInterProcess.so as another process of the machine uses it: messages
// from other processes, many senders at once, size limits, Close, and a
// listener killed with SIGKILL. (posix/ChannelTest.cpp: unloading the
// library.)
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "common/ChildProcess.h"
#include "common/TestSupport.h"
#include "platform/DynLib.h"
#include "platform/LocalChannel.h"
#include "platform/ObjectName.h"
#include "platform/Text.h"
#include "shm/ChannelInbox.h"
#include "shm/ShmChildRoles.h"
#include "shm/VRInterProcessChannel.h"

namespace {

using shmtest::ChildOptions;
using shmtest::ChildProcess;
using shmtest::Inbox;

// Runs each test against the channel library loaded at run time and reached only through its
// create and release exports. SetUp loads the library anew for each test and looks up both
// exports; Listen builds on NewChannel, and Drain turns asynchronous delivery into a fixed list to
// compare. Channels stay raw pointers that the tests never release themselves: NewChannel records
// each one and TearDown gives them back. A test that needs another process starts it through
// StartRole.
class ChannelLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = platform::OpenLibrary(VRTEST_CHANNEL_LIBRARY);
    ASSERT_NE(library_, nullptr);
    create_ = reinterpret_cast<CreateInstanceFn>(platform::FindSymbol(library_, CHANNEL_EXPORT_CREATE));
    release_ = reinterpret_cast<ReleaseInstanceFn>(platform::FindSymbol(library_, CHANNEL_EXPORT_RELEASE));
    ASSERT_NE(create_, nullptr);
    ASSERT_NE(release_, nullptr);
  }
  void TearDown() override {
    // Channels go back before the library is unloaded, because their code and the release function
    // itself live in it.
    for (VRInterProcessChannel* c : channels_) release_(c);
    platform::CloseLibrary(library_);
  }

  VRInterProcessChannel* NewChannel() {
    // Starts as null so that a failed create is not recorded for release; the caller then gets
    // null back.
    VRInterProcessChannel* channel = nullptr;
    EXPECT_TRUE(create_(CHANNEL_KIND_DEFAULT, &channel));
    if (channel != nullptr) channels_.push_back(channel);
    return channel;
  }
  VRInterProcessChannel* Listen(const std::wstring& name, Inbox& inbox) {
    VRInterProcessChannel* channel = NewChannel();
    // The callback is set before Open, so a receiver is in place for the very first message. The
    // inbox has to outlive the deliveries, since the library only holds its address.
    EXPECT_TRUE(channel->SetCallback(CHANNEL_MODE_LIBRARY_THREAD, &Inbox::Receive, &inbox));
    EXPECT_TRUE(channel->Open(name, CHANNEL_OPEN_RECEIVE));
    EXPECT_TRUE(channel->IsReady());
    return channel;
  }
  // Sends a last message of our own and waits for it: the queue of a name
  // is in order, so everything sent before has been delivered by then.
  std::vector<std::string> Drain(VRInterProcessChannel* sender, const std::wstring& name, Inbox& inbox) {
    // The counter makes each marker unique within a test: a second Drain waits for "end-of-test-2"
    // and cannot be satisfied by "end-of-test-1" still lying in the inbox.
    const std::string marker = "end-of-test-" + std::to_string(++markers_);
    EXPECT_TRUE(sender->Send(name, marker));
    EXPECT_TRUE(vrtest::WaitFor([&] {
      auto m = inbox.Messages();
      // The marker has to be the last message, so other senders must have finished before Drain is
      // called; anything arriving behind it would let the wait run out.
      return !m.empty() && m.back() == marker;
    }, std::chrono::seconds(20)));
    auto messages = inbox.Messages();
    // Only the copy loses the marker; the inbox keeps it. After a timeout there is no marker to
    // remove and the caller sees whatever did arrive.
    if (!messages.empty() && messages.back() == marker) messages.pop_back();
    return messages;
  }
  bool StartRole(ChildProcess& child, const std::vector<std::string>& args) {
    ChildOptions options;
    // "--child" comes first, then the role's name and its own arguments.
    options.arguments = {"--child"};
    options.arguments.insert(options.arguments.end(), args.begin(), args.end());
    return child.Start(options);
  }

  void* library_ = nullptr;
  CreateInstanceFn create_ = nullptr;
  ReleaseInstanceFn release_ = nullptr;
  std::vector<VRInterProcessChannel*> channels_;
  int markers_ = 0;
};

std::string Utf8(const std::wstring& text) { return platform::WideToUtf8(text); }

TEST_F(ChannelLibrary, AMessageFromAnotherProcessArrivesOnceWithItsExactBytes) {
  const std::wstring name = shmtest::UniqueChannelName();
  Inbox inbox;
  VRInterProcessChannel* channel = Listen(name, inbox);
  // Zeros, high bytes, and the largest size.
  struct Case {
    std::string message;
    std::vector<std::string> args;  // how the child makes it
  };
  // The lengths are given explicitly because a plain literal would end at the first zero:
  // "a\0b\xff\x80" is five bytes, but would be read as just "a".
  const std::string control("\x08\x01\x10\x01", 4), odd("a\0b\xff\x80", 5);
  // The largest message is made by the child itself: its hex text would not
  // fit one command-line argument.
  for (const Case& c : {Case{control, {shmtest::Hex(control)}}, Case{odd, {shmtest::Hex(odd)}},
                        Case{shmtest::BurstMessage(1, 9), {"burst", "1", "9"}}}) {
    const std::string& message = c.message;
    SCOPED_TRACE(message.size());
    ChildProcess sender;
    std::vector<std::string> args{"channel-send", Utf8(name)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(StartRole(sender, args));
    ASSERT_TRUE(sender.ExpectLine("sent=1"));
    // The child has exited before Drain sends its marker, so its message is already queued ahead
    // of it. One received message then proves it was neither lost nor doubled.
    EXPECT_EQ(sender.Wait(), 0);
    std::vector<std::string> received = Drain(channel, name, inbox);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], message);
    // Removes this round's message and marker, which the next round's size check would otherwise
    // count.
    inbox.Clear();
  }
}

TEST_F(ChannelLibrary, ManyMessagesFromSeveralSendersArriveComplete) {
  const std::wstring name = shmtest::UniqueChannelName();
  Inbox inbox;
  VRInterProcessChannel* channel = Listen(name, inbox);
  const int senders = 4, each = 150;
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int s = 0; s < senders; ++s) {
    children.push_back(std::make_unique<ChildProcess>());
    ASSERT_TRUE(StartRole(*children.back(), {"channel-burst", Utf8(name), std::to_string(s), std::to_string(each)}));
  }
  for (auto& child : children) {
    ASSERT_TRUE(child->ExpectLine("failed=0", nullptr, std::chrono::seconds(60)));
    EXPECT_EQ(child->Wait(), 0);
  }
  std::vector<std::string> received = Drain(channel, name, inbox);
  // 4 senders with 150 messages each make 600. Together with the duplicate check below, a lost
  // message cannot be hidden by another delivered twice.
  ASSERT_EQ(received.size(), static_cast<size_t>(senders * each));
  std::set<std::pair<int, int>> seen;
  std::map<int, int> lastSequence;
  for (const std::string& message : received) {
    int sender = -1, sequence = -1;
    ASSERT_EQ(std::sscanf(message.c_str(), "%d:%d:", &sender, &sequence), 2);
    // The message is rebuilt from the two numbers at its head, so a changed or missing byte
    // further back shows as well.
    EXPECT_EQ(message, shmtest::BurstMessage(sender, sequence)) << sender << ":" << sequence;
    EXPECT_TRUE(seen.insert({sender, sequence}).second) << "delivered twice";
    // One sender's messages keep their order.
    auto last = lastSequence.find(sender);
    if (last != lastSequence.end()) {
      // Messages of different senders may interleave freely, so the order is compared per sender
      // only.
      EXPECT_GT(sequence, last->second);
    }
    lastSequence[sender] = sequence;
  }
}

TEST_F(ChannelLibrary, SendingLimitsAndMisuse) {
  const std::wstring name = shmtest::UniqueChannelName();
  VRInterProcessChannel* sender = NewChannel();
  EXPECT_FALSE(sender->IsReady());
  // Sending needs no Open on the sender's side, only a listener on the name.
  EXPECT_FALSE(sender->Send(name, "nobody listens"));
  EXPECT_FALSE(sender->IsListening(name));

  Inbox inbox;
  VRInterProcessChannel* channel = Listen(name, inbox);
  EXPECT_EQ(channel->Name(), name);
  EXPECT_TRUE(sender->IsListening(name));
  EXPECT_TRUE(sender->Send(name, std::string(CHANNEL_MESSAGE_MAX, 'x')));
  EXPECT_FALSE(sender->Send(name, std::string(CHANNEL_MESSAGE_MAX + 1, 'x')));
  EXPECT_TRUE(sender->Send(name, ""));
  std::vector<std::string> received = Drain(sender, name, inbox);
  // The oversized message was refused by Send and leaves no trace, while the empty one counts as a
  // real message: two arrive, not three.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].size(), static_cast<size_t>(CHANNEL_MESSAGE_MAX));
  EXPECT_EQ(received[1], "");

  // A second listener on a taken name is refused and not ready.
  VRInterProcessChannel* second = NewChannel();
  EXPECT_FALSE(second->Open(name, CHANNEL_OPEN_RECEIVE));
  EXPECT_FALSE(second->IsReady());
  EXPECT_FALSE(second->Open(shmtest::UniqueChannelName(), 7)) << "unknown flags";
  EXPECT_FALSE(second->SetCallback(1, &Inbox::Receive, &inbox)) << "unknown mode";

  // A non-null start value, never dereferenced, shows that a refused create writes null itself.
  VRInterProcessChannel* none = reinterpret_cast<VRInterProcessChannel*>(1);
  EXPECT_FALSE(create_(2, &none));
  EXPECT_EQ(none, nullptr);
  EXPECT_FALSE(release_(nullptr));
}

TEST_F(ChannelLibrary, MessagesWaitUntilThereIsACallback) {
  const std::wstring name = shmtest::UniqueChannelName();
  VRInterProcessChannel* channel = NewChannel();
  ASSERT_TRUE(channel->Open(name, CHANNEL_OPEN_RECEIVE));
  VRInterProcessChannel* sender = NewChannel();
  ASSERT_TRUE(sender->Send(name, "early"));
  Inbox inbox;
  ASSERT_TRUE(channel->SetCallback(CHANNEL_MODE_LIBRARY_THREAD, &Inbox::Receive, &inbox));
  EXPECT_EQ(Drain(sender, name, inbox), std::vector<std::string>{"early"});
}

TEST_F(ChannelLibrary, NoCallbackAfterClose) {
  const std::wstring name = shmtest::UniqueChannelName();
  Inbox inbox;
  VRInterProcessChannel* channel = Listen(name, inbox);
  ChildProcess flood;
  ASSERT_TRUE(StartRole(flood, {"channel-flood", Utf8(name)}));
  // Waits for 50 messages so that Close falls into a running stream, not before it.
  ASSERT_TRUE(vrtest::WaitFor([&] { return inbox.Count() >= 50; }, std::chrono::seconds(20)));
  channel->Close();
  // Set only after Close has returned: a callback still finishing during Close is allowed, one
  // starting later is counted in afterClose.
  inbox.closed = true;
  const size_t atClose = inbox.Count();
  EXPECT_FALSE(channel->IsReady());
  // The sender notices that nobody listens any more and stops.
  std::string line;
  ASSERT_TRUE(flood.ExpectLine("sent=", &line, std::chrono::seconds(60)));
  EXPECT_EQ(flood.Wait(), 0);
  EXPECT_EQ(inbox.afterClose.load(), 0);
  EXPECT_EQ(inbox.Count(), atClose);
  // The name is free again at once, and the same object opens it anew.
  EXPECT_FALSE(channel->IsListening(name));
  inbox.closed = false;
  ASSERT_TRUE(channel->Open(name, CHANNEL_OPEN_RECEIVE));
  // The inbox still holds the messages from before Close, and Drain removes its marker. An equal
  // count means nothing of the flood reached the reopened channel.
  EXPECT_EQ(Drain(channel, name, inbox).size(), atClose);
}

// Closes the channel from its own callback, where a Close that waited for the running callback to
// end would never return. The channel must be set before the callback is registered.
struct CloseInside {
  VRInterProcessChannel* channel = nullptr;
  std::atomic<int> calls{0};
  static void Receive(void* context, const void*, int32_t) {
    auto* self = static_cast<CloseInside*>(context);
    ++self->calls;
    self->channel->Close();
  }
};

TEST_F(ChannelLibrary, CloseFromInsideTheCallbackEndsDelivery) {
  const std::wstring name = shmtest::UniqueChannelName();
  CloseInside state;
  state.channel = NewChannel();
  ASSERT_TRUE(state.channel->Open(name, CHANNEL_OPEN_RECEIVE));
  VRInterProcessChannel* sender = NewChannel();
  // All three messages are queued before there is a callback, so two are still waiting when the
  // first one closes the channel; a single call shows they are not delivered.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender->Send(name, "m"));
  ASSERT_TRUE(state.channel->SetCallback(CHANNEL_MODE_LIBRARY_THREAD, &CloseInside::Receive, &state));
  // The callback runs on the library's thread, so the test waits until the name is gone. The call
  // is counted before Close, so the count is in place by then.
  EXPECT_TRUE(vrtest::WaitFor([&] { return !sender->IsListening(name); }));
  EXPECT_EQ(state.calls.load(), 1);
  EXPECT_FALSE(state.channel->IsReady());
}

TEST_F(ChannelLibrary, AListenerKilledWithSigkillFreesTheNameAtOnce) {
  const std::wstring name = shmtest::UniqueChannelName();
  ChildProcess listener;
  ASSERT_TRUE(StartRole(listener, {"channel-listen", Utf8(name)}));
  ASSERT_TRUE(listener.ExpectLine("ready"));
  VRInterProcessChannel* channel = NewChannel();
  EXPECT_FALSE(channel->Open(name, CHANNEL_OPEN_RECEIVE)) << "the child holds the name";
  ASSERT_TRUE(channel->Send(name, "to the child"));
  ASSERT_TRUE(listener.ExpectLine("got=" + shmtest::Hex("to the child")));
  listener.Kill();
  // 128 plus signal number 9, that is 137, stands for an end by SIGKILL.
  ASSERT_EQ(listener.Wait(), 128 + 9);

  Inbox inbox;
  ASSERT_TRUE(channel->SetCallback(CHANNEL_MODE_LIBRARY_THREAD, &Inbox::Receive, &inbox));
  // Opened without a retry, by the same object that was refused above: the name must be free as
  // soon as the dead child has been waited for.
  ASSERT_TRUE(channel->Open(name, CHANNEL_OPEN_RECEIVE));
  ChildProcess sender;
  ASSERT_TRUE(StartRole(sender, {"channel-send", Utf8(name), shmtest::Hex("after the crash")}));
  ASSERT_TRUE(sender.ExpectLine("sent=1"));
  EXPECT_EQ(Drain(channel, name, inbox), std::vector<std::string>{"after the crash"});
}

}  // namespace
