// A named local message channel: one receiver takes a name, and any process
// of the machine that the name's access lets in sends whole messages to it,
// each received whole (or told cut, with its full length). The name's place
// decides who may take it (see ObjectPath of a Channel name). A name left
// by a receiver that ended without closing is recognised (nobody answers on
// it) and taken over by the next Bind, so a restart after a kill binds at
// once.
//
// Threads: a receiver is bound, received on and closed by one thread at a
// time; Interrupt, LocalChannelSend and LocalChannelBound from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Error.h"
#include "platform/ObjectName.h"

namespace platform {

class LocalChannelReceiver {
 public:
  LocalChannelReceiver();
  ~LocalChannelReceiver();
  LocalChannelReceiver(const LocalChannelReceiver&) = delete;
  LocalChannelReceiver& operator=(const LocalChannelReceiver&) = delete;

  // Takes the channel at `path` (ObjectPath of its name; at most 107
  // bytes) and lets the senders of `access` in, whatever defaults the
  // process has for new objects (Everyone: every local process may send).
  // A name nobody receives on is taken over; anything else at the path is
  // left alone. The reason on failure (InUse: another receiver has it;
  // NotFound: no path; TooLarge: a path too long). Close gives the name up.
  Error Bind(const std::string& path, ObjectAccess access);
  // Gives the name up. Not while another thread is inside Receive:
  // Interrupt it and wait for it first.
  void Close();
  bool IsBound() const;

  // Waits for one message and copies up to `capacity` bytes of it. Answers
  // its full length (more than `capacity` when it was cut), or -1 after
  // Interrupt() or on a failure of the channel.
  long Receive(void* buffer, size_t capacity);
  // Makes the current and every later Receive answer -1.
  void Interrupt();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Sends one message to the channel at `path`. ok() when the receiver's
// queue took it; else the reason: Refused or NotFound when nobody has the
// name, TooLarge when it is too large, WouldBlock when the receiver's queue
// stayed full for timeoutMs; Invalid for an empty message on Windows (its
// pipes cannot carry one reliably under Wine), Unsafe on Windows when
// the receiver's name was made by someone else than the system, the
// administrators or this user.
Error LocalChannelSend(const std::string& path, const void* data, size_t length, uint32_t timeoutMs);

// True when a receiver has the channel at `path` now. Sends nothing.
bool LocalChannelBound(const std::string& path);

// Whether the receiver that has the channel at `path` now may be sent the
// messages meant for the system service `service`: ok() when it is that
// service's running process (or, while the service is not running, when
// nobody but the system, the administrators or this user could have made
// the channel); Unsafe when another process has the name; otherwise the
// reasons of LocalChannelSend (NotFound, WouldBlock after timeoutMs).
// Where only the service can take the name (the runtime folder on Linux),
// that it is bound is enough. Sends nothing.
Error LocalChannelCheckReceiver(const std::string& path, const std::wstring& service, uint32_t timeoutMs);

}  // namespace platform
