// The socket layer and the local channel on Windows: WinSock's loopback
// connections with its own error codes, select over more sockets than one
// fd_set declares, handles no child inherits, and the named-pipe channel's
// delivery, limits, names and owner.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/Error.h"
#include "platform/LocalChannel.h"
#include "platform/LoopWait.h"
#include "platform/OsTypes.h"
#include "platform/Socket.h"
#include "platform/SocketBatch.h"

#include <aclapi.h>
#include <sddl.h>

namespace {

using platform::Error;
using platform::ErrorKind;
using platform::INVALID_SOCKET_HANDLE;
using platform::SocketHandle;

// A listener on a free loopback port.
SocketHandle Listen() {
  SocketHandle s = platform::SocketOpenTcp(nullptr);
  EXPECT_NE(s, INVALID_SOCKET_HANDLE);
  EXPECT_TRUE(platform::SocketBindLoopback(s, 0, nullptr));
  EXPECT_TRUE(platform::SocketListen(s, 5, nullptr));
  return s;
}

SocketHandle Connect(SocketHandle listener) {
  SocketHandle s = platform::SocketOpenTcp(nullptr);
  EXPECT_TRUE(
      platform::SocketConnectLoopback(s, static_cast<uint16_t>(platform::SocketLocalPort(listener)), nullptr));
  return s;
}

// Waits for readability the way the loop does, in rounds, never by the
// clock: the bytes sent over loopback are there after a round or two.
bool Readable(SocketHandle s) {
  for (int round = 0; round < 50; ++round) {
    platform::SocketPollEntry e{s, platform::SOCKET_POLL_READ, 0};
    if (platform::SocketPoll(&e, 1, 100000, nullptr) == 1) return true;
  }
  return false;
}

bool Inherited(SocketHandle s) {
  DWORD flags = 0;
  EXPECT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags));
  return (flags & HANDLE_FLAG_INHERIT) != 0;
}

TEST(WindowsSocket, LoopbackConnectionWithWinSockCodes) {
  ASSERT_TRUE(platform::SocketStartup().ok());
  SocketHandle listener = Listen();
  SocketHandle client = Connect(listener);
  Error error;
  SocketHandle server = platform::SocketAccept(listener, true, &error);
  ASSERT_NE(server, INVALID_SOCKET_HANDLE) << error.code();
  EXPECT_TRUE(platform::SocketIsNonBlocking(server));
  EXPECT_FALSE(platform::SocketIsNonBlocking(client));
  for (SocketHandle s : {listener, client, server}) EXPECT_FALSE(Inherited(s)) << "a child must not hold it";

  EXPECT_TRUE(platform::SocketSetNoDelay(server, true, nullptr));
  EXPECT_TRUE(platform::SocketGetNoDelay(server));
  EXPECT_TRUE(platform::SocketSetNoDelay(server, false, nullptr));
  EXPECT_FALSE(platform::SocketGetNoDelay(server));

  // Nothing to read on a non-blocking socket: WSAEWOULDBLOCK.
  char buffer[64];
  EXPECT_EQ(platform::SocketRecv(server, buffer, sizeof(buffer), &error), -1);
  EXPECT_EQ(error.code(), WSAEWOULDBLOCK);
  EXPECT_EQ(error.kind(), ErrorKind::WouldBlock);

  const std::string hello("he\0llo", 6);
  EXPECT_EQ(platform::SocketSend(client, hello.data(), hello.size(), nullptr), 6);
  ASSERT_TRUE(Readable(server));
  EXPECT_EQ(platform::SocketRecv(server, buffer, sizeof(buffer), nullptr), 6);
  EXPECT_EQ(std::string(buffer, 6), hello);

  // The peer resets (unread bytes and a linger time of zero): readable.
  // Windows' receive says WSAECONNRESET; Wine's says end of stream (0)
  // there. A send after it says WSAECONNRESET on both.
  ASSERT_TRUE(platform::SocketSetResetOnClose(client, nullptr));
  ASSERT_EQ(platform::SocketSend(server, "unread", 6, nullptr), 6);
  ASSERT_TRUE(Readable(client));
  EXPECT_TRUE(platform::SocketClose(client));
  ASSERT_TRUE(Readable(server));
  error = Error();
  const long got = platform::SocketRecv(server, buffer, sizeof(buffer), &error);
  EXPECT_LE(got, 0);
  if (got < 0) {
    EXPECT_EQ(error.code(), WSAECONNRESET);
  }
  error = Error();
  EXPECT_EQ(platform::SocketSend(server, "x", 1, &error), -1);
  EXPECT_EQ(error.code(), WSAECONNRESET);
  platform::SocketClose(server);

  // An orderly end instead: readable, and the receive answers 0.
  client = Connect(listener);
  server = platform::SocketAccept(listener, false, nullptr);
  ASSERT_NE(server, INVALID_SOCKET_HANDLE);
  EXPECT_FALSE(platform::SocketIsNonBlocking(server));
  platform::SocketClose(client);
  ASSERT_TRUE(Readable(server));
  EXPECT_EQ(platform::SocketRecv(server, buffer, sizeof(buffer), nullptr), 0);
  platform::SocketClose(server);
  platform::SocketClose(listener);
}

TEST(WindowsSocket, FullSendBufferWouldBlock) {
  SocketHandle listener = Listen();
  SocketHandle client = Connect(listener);
  SocketHandle server = platform::SocketAccept(listener, true, nullptr);
  ASSERT_NE(server, INVALID_SOCKET_HANDLE);
  ASSERT_TRUE(platform::SocketSetSendBufferSize(server, 4096, nullptr));
  ASSERT_TRUE(platform::SocketSetReceiveBufferSize(client, 4096, nullptr));
  // Nobody reads: the sends fill both sides' buffers and then block.
  const std::vector<char> chunk(64 * 1024, 'x');
  Error error;
  long sent = 0;
  for (int i = 0; i < 10000 && sent >= 0; ++i) sent = platform::SocketSend(server, chunk.data(), chunk.size(), &error);
  EXPECT_EQ(sent, -1);
  EXPECT_EQ(error.code(), WSAEWOULDBLOCK);
  // Not writable while full.
  platform::SocketPollEntry e{server, platform::SOCKET_POLL_WRITE, 0};
  EXPECT_EQ(platform::SocketPoll(&e, 1, 0, nullptr), 0);
  platform::SocketClose(client);
  platform::SocketClose(server);
  platform::SocketClose(listener);
}

TEST(WindowsSocket, PortInUseAndRestartedListener) {
  SocketHandle first = Listen();
  const int port = platform::SocketLocalPort(first);
  SocketHandle second = platform::SocketOpenTcp(nullptr);
  ASSERT_TRUE(platform::SocketSetReuseAddress(second, nullptr));
  Error error;
  EXPECT_FALSE(platform::SocketBindLoopback(second, static_cast<uint16_t>(port), &error))
      << "a second live listener is refused";
  EXPECT_EQ(error.code(), platform::SocketErrorAddressInUse());
  EXPECT_EQ(error.code(), WSAEADDRINUSE);
  EXPECT_EQ(error.kind(), ErrorKind::InUse);
  platform::SocketClose(second);

  // The listener's side ends a connection first, which leaves it in
  // TIME_WAIT: a restarted listener still binds the port at once.
  SocketHandle client = Connect(first);
  SocketHandle server = platform::SocketAccept(first, false, nullptr);
  ASSERT_NE(server, INVALID_SOCKET_HANDLE);
  platform::SocketClose(server);
  ASSERT_TRUE(Readable(client));
  char byte;
  EXPECT_EQ(platform::SocketRecv(client, &byte, 1, nullptr), 0);
  platform::SocketClose(client);
  platform::SocketClose(first);
  SocketHandle restarted = platform::SocketOpenTcp(nullptr);
  ASSERT_TRUE(platform::SocketSetReuseAddress(restarted, nullptr));
  EXPECT_TRUE(platform::SocketBindLoopback(restarted, static_cast<uint16_t>(port), &error)) << error.code();
  platform::SocketClose(restarted);
}

// select takes any number of sockets: more than the 64 an fd_set declares,
// each reported in its own entry.
TEST(WindowsSocket, PollOverMoreSocketsThanOneSetDeclares) {
  constexpr size_t N = 70;
  SocketHandle listener = Listen();
  std::vector<SocketHandle> clients, servers;
  for (size_t i = 0; i < N; ++i) {
    clients.push_back(Connect(listener));
    servers.push_back(platform::SocketAccept(listener, true, nullptr));
    ASSERT_NE(servers.back(), INVALID_SOCKET_HANDLE);
  }
  // Bytes for every third connection, the last one (past the 64th) among
  // them.
  std::vector<bool> sent(N, false);
  for (size_t i = N - 1; i < N; i -= 3) {
    ASSERT_EQ(platform::SocketSend(clients[i], "b", 1, nullptr), 1);
    sent[i] = true;
  }
  const size_t expected = static_cast<size_t>(std::count(sent.begin(), sent.end(), true));
  std::vector<platform::SocketPollEntry> entries(N + 1);
  int ready = 0;
  for (int round = 0; round < 50 && static_cast<size_t>(ready) != expected; ++round) {
    for (size_t i = 0; i < N; ++i) entries[i] = {servers[i], platform::SOCKET_POLL_READ, 0};
    // Left out, as a negative descriptor is by poll.
    entries[N] = {INVALID_SOCKET_HANDLE, platform::SOCKET_POLL_READ, 0xFF};
    ready = platform::SocketPoll(entries.data(), entries.size(), 100000, nullptr);
  }
  ASSERT_EQ(static_cast<size_t>(ready), expected);
  for (size_t i = 0; i < N; ++i) {
    EXPECT_EQ(entries[i].ready, sent[i] ? platform::SOCKET_POLL_READ : 0) << "socket " << i;
  }
  EXPECT_EQ(entries[N].ready, 0);

  // Write and read asked of all: every one writable, the same ones readable.
  for (size_t i = 0; i < N; ++i) {
    entries[i] = {servers[i], platform::SOCKET_POLL_READ | platform::SOCKET_POLL_WRITE, 0};
  }
  EXPECT_EQ(platform::SocketPoll(entries.data(), N, 100000, nullptr), static_cast<int>(N));
  for (size_t i = 0; i < N; ++i) {
    const uint8_t want = platform::SOCKET_POLL_WRITE | (sent[i] ? platform::SOCKET_POLL_READ : 0);
    EXPECT_EQ(entries[i].ready, want) << "socket " << i;
  }
  for (size_t i = 0; i < N; ++i) {
    platform::SocketClose(clients[i]);
    platform::SocketClose(servers[i]);
  }
  platform::SocketClose(listener);
}

TEST(WindowsSocket, EmptyPollIsATimeOutNotAnError) {
  platform::SocketPollEntry none{INVALID_SOCKET_HANDLE, platform::SOCKET_POLL_READ, 0};
  Error error;
  EXPECT_EQ(platform::SocketPoll(&none, 1, 100, &error), 0);
  EXPECT_TRUE(error.ok());
  EXPECT_EQ(platform::SocketPoll(nullptr, 0, 100, &error), 0);
  EXPECT_TRUE(error.ok());
}

// A listener that the loop's wait watches is selected for events, and an
// accepted socket takes that over: asked for blocking, it must be a plain
// blocking socket, which WinSock only lets one switch to without a
// selection.
TEST(WindowsSocket, AcceptFromAWatchedListenerGivesWhatIsAsked) {
  SocketHandle listener = Listen();
  platform::LoopWait wait;
  ASSERT_TRUE(wait.WatchListener(listener));
  EXPECT_TRUE(platform::SocketIsNonBlocking(listener)) << "WSAEventSelect made it non-blocking";
  SocketHandle client = Connect(listener);
  SocketHandle blocking = platform::SocketAccept(listener, false, nullptr);
  ASSERT_NE(blocking, INVALID_SOCKET_HANDLE);
  EXPECT_FALSE(platform::SocketIsNonBlocking(blocking));
  u_long off = 0;
  EXPECT_EQ(ioctlsocket(blocking, FIONBIO, &off), 0) << "no selection left: " << WSAGetLastError();
  platform::SocketClose(blocking);
  platform::SocketClose(client);
  platform::SocketClose(listener);
}

TEST(WindowsSocketBatch, OneSendPerSocketWithSendsResults) {
  const platform::SocketBatchChoice choice = platform::ChooseSocketBatch();
  EXPECT_EQ(choice.kind, platform::SOCKET_BATCH_SINGLE);
  platform::SocketBatch batch;
  EXPECT_FALSE(batch.Batched());
  SocketHandle listener = Listen();
  SocketHandle client = Connect(listener);
  SocketHandle server = platform::SocketAccept(listener, true, nullptr);
  SocketHandle closed = platform::SocketOpenTcp(nullptr);
  platform::SocketClose(closed);
  const struct {
    SocketHandle handle;
    const char* data;
  } sends[] = {{server, "abc"}, {closed, "x"}, {server, "de"}};
  platform::SocketSendOp ops[3];
  for (size_t i = 0; i < 3; ++i) {
    ops[i].handle = sends[i].handle;
    ops[i].data = sends[i].data;
    ops[i].n = std::strlen(sends[i].data);
  }
  const uint64_t before = platform::SocketSystemCallsOfThisThread();
  batch.Send(ops, 3);
  EXPECT_EQ(platform::SocketSystemCallsOfThisThread() - before, 3u);
  EXPECT_EQ(ops[0].result, 3);
  EXPECT_EQ(ops[1].result, -1);
  EXPECT_EQ(ops[1].error.kind(), ErrorKind::NotOpen);
  EXPECT_EQ(ops[2].result, 2);
  char buffer[8];
  long got = 0;
  while (got < 5 && Readable(client)) {
    const long n = platform::SocketRecv(client, buffer + got, sizeof(buffer) - got, nullptr);
    if (n <= 0) break;
    got += n;
  }
  EXPECT_EQ(std::string(buffer, got), "abcde") << "in order";
  platform::SocketClose(client);
  platform::SocketClose(server);
  platform::SocketClose(listener);
}

// The control channel: a message-mode pipe per name, one message per
// connection, a few messages held for a receiver that has not read yet.

const std::string CHANNEL = "\\\\.\\pipe\\vrtest\\net-channel";

TEST(WindowsLocalChannel, MessagesArriveWholeAndInOrder) {
  EXPECT_FALSE(platform::LocalChannelBound(CHANNEL));
  Error error = platform::LocalChannelSend(CHANNEL, "x", 1, 100);
  EXPECT_EQ(error.code(), ERROR_FILE_NOT_FOUND) << "nobody bound";
  EXPECT_EQ(error.kind(), ErrorKind::NotFound);

  platform::LocalChannelReceiver receiver, second;
  ASSERT_TRUE(receiver.Bind(CHANNEL, platform::ObjectAccess::Everyone).ok());
  EXPECT_TRUE(receiver.IsBound());
  EXPECT_TRUE(platform::LocalChannelBound(CHANNEL));
  EXPECT_EQ(second.Bind(CHANNEL, platform::ObjectAccess::Everyone).kind(), ErrorKind::InUse);
  EXPECT_FALSE(second.IsBound());

  const std::vector<std::string> messages = {
      std::string("a\0b\xff", 4),
      std::string(100, 'z'),         // longer than the receive's buffer below
      std::string(64 * 1024, 'm'),   // the largest there is
      "last",
  };
  for (const std::string& m : messages) {
    ASSERT_TRUE(platform::LocalChannelSend(CHANNEL, m.data(), m.size(), 100).ok()) << m.size();
  }
  // Over the largest: refused whole, nothing of it sent.
  const std::string tooLong(64 * 1024 + 1, 'o');
  EXPECT_EQ(platform::LocalChannelSend(CHANNEL, tooLong.data(), tooLong.size(), 100).kind(), ErrorKind::TooLarge);

  std::vector<char> buffer(64 * 1024 + 1);
  ASSERT_EQ(receiver.Receive(buffer.data(), buffer.size()), 4);
  EXPECT_EQ(std::string(buffer.data(), 4), messages[0]);
  // Cut to the buffer, its whole length told; the next message is intact.
  char small[16];
  ASSERT_EQ(receiver.Receive(small, sizeof(small)), 100);
  EXPECT_EQ(std::string(small, sizeof(small)), std::string(16, 'z'));
  ASSERT_EQ(receiver.Receive(buffer.data(), buffer.size()), 64 * 1024);
  EXPECT_EQ(std::string(buffer.data(), 64 * 1024), messages[2]);
  ASSERT_EQ(receiver.Receive(buffer.data(), buffer.size()), 4);
  EXPECT_EQ(std::string(buffer.data(), 4), "last");

  // Interrupt ends the receive that waits, and every later one.
  std::thread interrupter([&] { receiver.Interrupt(); });
  EXPECT_EQ(receiver.Receive(buffer.data(), buffer.size()), -1);
  interrupter.join();
  ASSERT_TRUE(platform::LocalChannelSend(CHANNEL, "y", 1, 100).ok());
  EXPECT_EQ(receiver.Receive(buffer.data(), buffer.size()), -1);

  receiver.Close();
  EXPECT_FALSE(platform::LocalChannelBound(CHANNEL));
  EXPECT_TRUE(second.Bind(CHANNEL, platform::ObjectAccess::Everyone).ok()) << "the name is free once closed";
  ASSERT_TRUE(platform::LocalChannelSend(CHANNEL, "z", 1, 100).ok());
  EXPECT_EQ(second.Receive(buffer.data(), buffer.size()), 1) << "a new receiver is not interrupted";
  EXPECT_EQ(buffer[0], 'z');
}

TEST(WindowsLocalChannel, ANameIsAPipeAndStaysOne) {
  // A bare name is a pipe of that name; the pipe's own path names the same
  // one.
  platform::LocalChannelReceiver receiver;
  ASSERT_TRUE(receiver.Bind("vrtest\\bare", platform::ObjectAccess::CurrentUser).ok());
  EXPECT_TRUE(platform::LocalChannelBound("\\\\.\\pipe\\vrtest\\bare"));
  ASSERT_TRUE(platform::LocalChannelSend("\\\\.\\PIPE\\vrtest\\bare", "q", 1, 100).ok());
  char c = 0;
  EXPECT_EQ(receiver.Receive(&c, 1), 1);
  EXPECT_EQ(c, 'q');

  const struct {
    std::string path;
    ErrorKind kind;
  } refused[] = {
      {"", ErrorKind::NotFound},
      {std::string(108, 'n'), ErrorKind::TooLarge},  // the header's 107 bytes
      {"\\\\.\\pipe\\..\\mailslot\\x", ErrorKind::Invalid},  // out of the pipes
      {"vrtest\\.\\x", ErrorKind::Invalid},
      {"vrtest/x", ErrorKind::Invalid},  // the system reads '/' as '\\'
      {"vrtest\\\\x", ErrorKind::Invalid},
      {"vrtest\\x\\", ErrorKind::Invalid},
      {std::string("vrtest\x01x"), ErrorKind::Invalid},
  };
  for (const auto& r : refused) {
    platform::LocalChannelReceiver other;
    EXPECT_EQ(other.Bind(r.path, platform::ObjectAccess::Everyone).kind(), r.kind) << r.path;
    EXPECT_FALSE(other.IsBound()) << r.path;
    EXPECT_EQ(platform::LocalChannelSend(r.path, "x", 1, 100).kind(), r.kind) << r.path;
    EXPECT_FALSE(platform::LocalChannelBound(r.path)) << r.path;
  }
}

// A process that made the name first, as another user would (its owner is
// another SID, set through the security API): the rightful receiver's Bind
// fails, and a sender neither sends to it nor takes it for the service.
TEST(WindowsLocalChannel, ANameMadeFirstByAnotherUserIsRefusedByReceiverAndSenders) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  HANDLE squatter = CreateNamedPipeW(L"\\\\.\\pipe\\vrtest\\net-channel",
                                     PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, PIPE_UNLIMITED_INSTANCES, 0, 4096, 0,
                                     &attributes);
  LocalFree(descriptor);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE) << GetLastError();
  // Listening, as a squatter that wants the service's messages would.
  OVERLAPPED listening{};
  listening.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ConnectNamedPipe(squatter, &listening);
  platform::LocalChannelReceiver receiver;
  EXPECT_EQ(receiver.Bind(CHANNEL, platform::ObjectAccess::Everyone).kind(), ErrorKind::InUse);
  EXPECT_TRUE(platform::LocalChannelBound(CHANNEL));
  // (Each takes the squatter's one connection, which it never ends.)
  EXPECT_EQ(platform::LocalChannelCheckReceiver(CHANNEL, L"VRNoSuchService", 100).kind(), ErrorKind::Unsafe);
  EXPECT_EQ(platform::LocalChannelSend(CHANNEL, "x", 1, 100).kind(), ErrorKind::WouldBlock);
  CancelIoEx(squatter, &listening);
  CloseHandle(squatter);
  CloseHandle(listening.hEvent);

  // Our own receiver, and no such service: its owner is enough.
  ASSERT_TRUE(receiver.Bind(CHANNEL, platform::ObjectAccess::Everyone).ok());
  EXPECT_TRUE(platform::LocalChannelCheckReceiver(CHANNEL, L"VRNoSuchService", 100).ok());
  receiver.Close();
  EXPECT_EQ(platform::LocalChannelCheckReceiver(CHANNEL, L"VRNoSuchService", 100).kind(), ErrorKind::NotFound);
}

// Three ways a sender can misbehave, none of which may stop the receiver
// or other senders: an empty message (a pipe cannot carry one: it travels
// in a frame), a connection that never writes (dropped after its time),
// and a queue that is full (a send answers WouldBlock after its time-out,
// it does not wait for good).
TEST(WindowsLocalChannel, EmptyMessagesSilentSendersAndAFullQueueLeaveTheChannelWorking) {
  platform::LocalChannelReceiver receiver;
  ASSERT_TRUE(receiver.Bind(CHANNEL, platform::ObjectAccess::Everyone).ok());
  std::vector<char> buffer(64 * 1024);
  ASSERT_TRUE(platform::LocalChannelSend(CHANNEL, "", 0, 100).ok());
  // Connected first and silent: the message after it waits for its time.
  HANDLE silent = CreateFileW(L"\\\\.\\pipe\\vrtest\\net-channel", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(silent, INVALID_HANDLE_VALUE) << GetLastError();
  // Written raw, without the frame's mark: not a message of ours.
  HANDLE foreign = CreateFileW(L"\\\\.\\pipe\\vrtest\\net-channel", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(foreign, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(foreign, "raw", 3, &written, nullptr));
  CloseHandle(foreign);
  ASSERT_TRUE(platform::LocalChannelSend(CHANNEL, "after", 5, 100).ok());
  EXPECT_EQ(receiver.Receive(buffer.data(), buffer.size()), 0) << "the empty message";
  ASSERT_EQ(receiver.Receive(buffer.data(), buffer.size()), 5) << "and the receiver goes on";
  EXPECT_EQ(std::string(buffer.data(), 5), "after");
  CloseHandle(silent);

  // Nobody reads: a handful of messages wait, then a sender gives up after
  // its time.
  const std::string big(64 * 1024, 'f');
  int queued = 0;
  Error last;
  for (; queued < 256; ++queued) {
    last = platform::LocalChannelSend(CHANNEL, big.data(), big.size(), 50);
    if (!last.ok()) break;
  }
  EXPECT_EQ(last.kind(), ErrorKind::WouldBlock) << "after " << queued << " messages";
  EXPECT_GE(queued, 8);
  // Whatever was taken arrives whole, and the queue takes messages again.
  for (int i = 0; i < queued; ++i) {
    ASSERT_EQ(receiver.Receive(buffer.data(), buffer.size()), static_cast<long>(big.size())) << i;
  }
  ASSERT_TRUE(platform::LocalChannelSend(CHANNEL, "x", 1, 100).ok());
  EXPECT_EQ(receiver.Receive(buffer.data(), buffer.size()), 1);
}

// The order is the senders' start times, not the order the system
// completed their connects in (Wine does not keep that under load): a
// sender that connected second but started first is handed out first.
TEST(WindowsLocalChannel, TheEarliestStartedOfTheWaitingMessagesComesFirst) {
  platform::LocalChannelReceiver receiver;
  ASSERT_TRUE(receiver.Bind(CHANNEL, platform::ObjectAccess::Everyone).ok());
  auto frame = [](uint64_t started, const std::string& text) {
    std::string bytes(1, '\x01');
    bytes.append(reinterpret_cast<const char*>(&started), sizeof(started));
    return bytes + text;
  };
  HANDLE connectedFirst = CreateFileW(L"\\\\.\\pipe\\vrtest\\net-channel", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(connectedFirst, INVALID_HANDLE_VALUE) << GetLastError();
  HANDLE connectedSecond = CreateFileW(L"\\\\.\\pipe\\vrtest\\net-channel", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(connectedSecond, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  const std::string later = frame(2000, "started later"), earlier = frame(1000, "started earlier");
  ASSERT_TRUE(WriteFile(connectedFirst, later.data(), static_cast<DWORD>(later.size()), &written, nullptr));
  ASSERT_TRUE(WriteFile(connectedSecond, earlier.data(), static_cast<DWORD>(earlier.size()), &written, nullptr));
  CloseHandle(connectedFirst);
  CloseHandle(connectedSecond);
  std::vector<char> buffer(64);
  ASSERT_EQ(receiver.Receive(buffer.data(), buffer.size()), 15);
  EXPECT_EQ(std::string(buffer.data(), 15), "started earlier");
  ASSERT_EQ(receiver.Receive(buffer.data(), buffer.size()), 13);
  EXPECT_EQ(std::string(buffer.data(), 13), "started later");
}

// Who may send is the pipe's access list: interactive users may write
// (send) for Everyone, and nobody but this user, the system and the
// administrators may add an instance (FILE_CREATE_PIPE_INSTANCE is
// FILE_APPEND_DATA on a pipe) or change the list.
TEST(WindowsLocalChannel, AccessListOfTheSenders) {
  const struct {
    platform::ObjectAccess access;
    bool everyoneWrites;
  } cases[] = {
      {platform::ObjectAccess::Everyone, true},
      {platform::ObjectAccess::EveryoneReads, false},
      {platform::ObjectAccess::CurrentUser, false},
  };
  for (const auto& c : cases) {
    platform::LocalChannelReceiver receiver;
    ASSERT_TRUE(receiver.Bind(CHANNEL, c.access).ok());
    HANDLE h = CreateFileW(L"\\\\.\\pipe\\vrtest\\net-channel", READ_CONTROL | FILE_READ_ATTRIBUTES, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetSecurityInfo(h, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
              ERROR_SUCCESS);
    ASSERT_NE(dacl, nullptr) << "a null list would let everyone do everything";
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID everyone = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 1, SECURITY_INTERACTIVE_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    bool everyoneWrites = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      ACCESS_ALLOWED_ACE* ace = nullptr;
      ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
      if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
      if (EqualSid(reinterpret_cast<PSID>(&ace->SidStart), everyone)) {
        everyoneWrites = (ace->Mask & FILE_WRITE_DATA) != 0;
        EXPECT_EQ(ace->Mask & (FILE_READ_DATA | FILE_CREATE_PIPE_INSTANCE | WRITE_DAC | WRITE_OWNER | DELETE), 0u)
            << "sending only";
      }
    }
    EXPECT_EQ(everyoneWrites, c.everyoneWrites) << static_cast<int>(c.access);
    FreeSid(everyone);
    LocalFree(sd);
    CloseHandle(h);
  }
}

}  // namespace
