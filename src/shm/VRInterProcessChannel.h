// The object interface of libVRInterProcess.so, the named control channel
// between processes, and its two exports. The service and the library are
// built together, so the interface is a C++ object whose operations the
// service calls by slot; keep the slot order.
//
// A channel object is opened on a name and then receives every message that
// any process of the machine sends to that name, one callback per message
// with exactly its bytes, on a thread of the library, until Close. Sending
// needs no open channel.
#pragma once
#include <cstdint>
#include <string>

// Called once per received message with the context given to SetCallback.
// `data` is valid only during the call.
using ChannelCallback = void (*)(void* context, const void* data, int32_t length);

// CreateInstance kind of a channel object.
inline constexpr int CHANNEL_KIND_DEFAULT = 1;
// Open flags: 0 binds the name and receives on it.
inline constexpr int CHANNEL_OPEN_RECEIVE = 0;
// SetCallback mode: 0 calls back on the library's receive thread.
inline constexpr int CHANNEL_MODE_LIBRARY_THREAD = 0;
// The largest message, in bytes.
inline constexpr int32_t CHANNEL_MESSAGE_MAX = 64 * 1024;

class VRInterProcessChannel {
 public:
  // Slot 0. Binds `name` and starts receiving on it (after closing what was
  // open). False when another process has the name bound, or on an unknown
  // flag; IsReady() then answers false.
  virtual bool Open(const std::wstring& name, int flags) = 0;
  // Slot 1. Open(name, CHANNEL_OPEN_RECEIVE) under another name.
  virtual bool OpenAs(const std::wstring& name) = 0;
  // Slot 2. Stops receiving and frees the name. When it returns, no callback
  // runs any more (one running on another thread has returned); called from
  // inside the callback, no further callback starts.
  virtual void Close() = 0;
  // Slot 3. The name last opened (empty before Open).
  virtual std::wstring Name() const = 0;
  // Slot 4. Sets the callback and its context; messages wait in the queue
  // of the name until a callback is set. Mode: CHANNEL_MODE_LIBRARY_THREAD
  // (the only mode; others are refused with false).
  virtual bool SetCallback(int mode, ChannelCallback callback, void* context) = 0;
  // Slot 5. Sends one message of at most CHANNEL_MESSAGE_MAX bytes to the
  // channel `name`. True when the listening process's queue took it; false
  // when nobody listens, the message is too large, or the listener's queue
  // stayed full for a few seconds. Any thread; needs no Open.
  virtual bool Send(const std::wstring& name, const std::string& message) = 0;
  // Slot 6. True when some process listens on the channel `name` now.
  virtual bool IsListening(const std::wstring& name) = 0;
  // Slot 7. True while the channel is open and receiving.
  virtual bool IsReady() = 0;

 protected:
  // Objects go back through ReleaseInstance, never through delete.
  ~VRInterProcessChannel() = default;
};

// Exports of the library (C names). CreateInstance: kind
// CHANNEL_KIND_DEFAULT gives a new, unopened channel in *channel and true;
// any other kind gives false and null. ReleaseInstance closes and frees a
// channel; false for null or an object the library did not make.
using CreateInstanceFn = bool (*)(int kind, VRInterProcessChannel** channel);
using ReleaseInstanceFn = bool (*)(VRInterProcessChannel* channel);
inline constexpr const char* CHANNEL_EXPORT_CREATE = "CreateInstance";
inline constexpr const char* CHANNEL_EXPORT_RELEASE = "ReleaseInstance";
