// libVRInterProcess.so: a named channel on which any local process can send
// messages to the one process that opened the name. Each channel is a Unix
// datagram socket bound to a file (a machine-wide name in the runtime folder
// that only root may write, so nobody can take the service's name first; a
// file left by a holder that died is replaced by the next opener) and one
// receive thread that delivers every datagram to the callback. The library stops and joins its
// threads in its ELF destructor, so that unloading it, or ending the process,
// never leaves a thread running in unmapped code.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "ChannelDatagram.h"
#include "platform/LibraryFile.h"
#include "platform/LocalChannel.h"
#include "platform/ObjectName.h"
#include "shm/VRInterProcessChannel.h"

namespace {

// How long a sender waits while the listener's queue is full.
constexpr uint32_t SEND_TIMEOUT_MS = 5000;

std::string SocketPath(const std::wstring& name) { return platform::ObjectPath(name, platform::ObjectKind::Channel); }

// Every local process may send to a machine-wide channel; a per-user one
// is its user's alone.
platform::ObjectAccess SendersOf(const std::wstring& name) {
  return platform::IsMachineWideName(name) ? platform::ObjectAccess::Everyone : platform::ObjectAccess::CurrentUser;
}

class Channel final : public VRInterProcessChannel {
 public:
  Channel() = default;
  ~Channel() {
    Close();
    std::thread finished = TakeThread();
    if (finished.joinable()) {
      if (finished.get_id() == std::this_thread::get_id()) {
        finished.detach();  // released from inside its own callback
      } else {
        finished.join();
      }
    }
  }

  bool Open(const std::wstring& name, int flags) override {
    if (flags != CHANNEL_OPEN_RECEIVE) return false;
    Close();
    // A thread left from a Close inside the callback has ended by now or
    // ends soon: wait for it before the receiver is reused.
    std::thread previous = TakeThread();
    if (previous.joinable() && previous.get_id() != std::this_thread::get_id()) previous.join();
    if (previous.joinable()) previous.detach();

    std::lock_guard<std::mutex> guard(lock_);
    name_ = name;
    receiver_.Close();
    if (!receiver_.Bind(SocketPath(name), SendersOf(name)).ok()) return false;
    stopping_ = false;
    closeInside_ = false;
    ready_ = true;
    try {
      thread_ = std::thread(&Channel::Run, this);
    } catch (...) {
      ready_ = false;
      receiver_.Close();
      return false;
    }
    return true;
  }

  bool OpenAs(const std::wstring& name) override { return Open(name, CHANNEL_OPEN_RECEIVE); }

  void Close() override {
    std::unique_lock<std::mutex> guard(lock_);
    ready_ = false;
    if (!thread_.joinable()) {
      receiver_.Close();
      return;
    }
    stopping_ = true;
    receiver_.Interrupt();
    wake_.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
      // Inside the callback: no further callback starts; the thread frees
      // the name itself when the callback returns.
      closeInside_ = true;
      return;
    }
    std::thread running = std::move(thread_);
    guard.unlock();
    running.join();  // a callback that is running returns first
    guard.lock();
    receiver_.Close();
  }

  std::wstring Name() const override {
    std::lock_guard<std::mutex> guard(lock_);
    return name_;
  }

  bool SetCallback(int mode, ChannelCallback callback, void* context) override {
    if (mode != CHANNEL_MODE_LIBRARY_THREAD) return false;
    std::lock_guard<std::mutex> guard(lock_);
    callback_ = callback;
    context_ = context;
    wake_.notify_all();
    return true;
  }

  bool Send(const std::wstring& name, const std::string& message) override {
    if (message.size() > static_cast<size_t>(CHANNEL_MESSAGE_MAX)) return false;
    return platform::LocalChannelSend(SocketPath(name), message.data(), message.size(), SEND_TIMEOUT_MS).ok();
  }

  bool IsListening(const std::wstring& name) override { return platform::LocalChannelBound(SocketPath(name)); }

  bool IsReady() override {
    std::lock_guard<std::mutex> guard(lock_);
    return ready_;
  }

 private:
  std::thread TakeThread() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::move(thread_);
  }

  void Run() {
    // One byte more than the largest message, so that a larger datagram
    // (from a sender that is not this library) is recognised and dropped.
    std::vector<char> buffer(static_cast<size_t>(CHANNEL_MESSAGE_MAX) + 1);
    for (;;) {
      {
        // Messages wait in the socket's queue until there is a callback.
        std::unique_lock<std::mutex> guard(lock_);
        wake_.wait(guard, [this] { return stopping_ || callback_ != nullptr; });
        if (stopping_) break;
      }
      long length = receiver_.Receive(buffer.data(), buffer.size());
      if (length < 0) break;
      ChannelCallback callback = nullptr;
      void* context = nullptr;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_) break;
        callback = callback_;
        context = context_;
      }
      // Outside the lock: the callback may call Close.
      DeliverDatagram(buffer.data(), buffer.size(), length, callback, context);
    }
    std::lock_guard<std::mutex> guard(lock_);
    ready_ = false;
    if (closeInside_) receiver_.Close();
  }

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::wstring name_;
  platform::LocalChannelReceiver receiver_;
  std::thread thread_;
  ChannelCallback callback_ = nullptr;
  void* context_ = nullptr;
  bool ready_ = false;
  bool stopping_ = false;
  bool closeInside_ = false;
};

// The channels handed out and not released. Plain pointer and a mutex with
// no destructor of its own: the ELF destructor below may run after the
// library's C++ static objects are gone.
std::mutex gLiveLock;
std::vector<Channel*>* gLive = nullptr;

void AddLive(Channel* channel) {
  std::lock_guard<std::mutex> guard(gLiveLock);
  if (gLive == nullptr) gLive = new std::vector<Channel*>();
  gLive->push_back(channel);
}

bool RemoveLive(Channel* channel) {
  std::lock_guard<std::mutex> guard(gLiveLock);
  if (gLive == nullptr) return false;
  auto it = std::find(gLive->begin(), gLive->end(), channel);
  if (it == gLive->end()) return false;
  gLive->erase(it);
  return true;
}

__attribute__((destructor)) void StopAllChannels() {
  std::vector<Channel*>* live = nullptr;
  {
    std::lock_guard<std::mutex> guard(gLiveLock);
    live = gLive;
    gLive = nullptr;
  }
  if (live == nullptr) return;
  for (Channel* channel : *live) delete channel;  // closes and joins
  delete live;
}

}  // namespace

VR_LIBRARY_EXPORT bool CreateInstance(int kind, VRInterProcessChannel** channel) {
  if (channel == nullptr) return false;
  *channel = nullptr;
  if (kind != CHANNEL_KIND_DEFAULT) return false;
  Channel* made = new (std::nothrow) Channel();
  if (made == nullptr) return false;
  AddLive(made);
  *channel = made;
  return true;
}

VR_LIBRARY_EXPORT bool ReleaseInstance(VRInterProcessChannel* channel) {
  Channel* known = static_cast<Channel*>(channel);
  if (channel == nullptr || !RemoveLive(known)) return false;
  delete known;
  return true;
}
