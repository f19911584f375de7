// What a channel of the channel library received, for the channel tests.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace shmtest {

// What a listening channel received.
struct Inbox {
  std::mutex lock;
  std::vector<std::string> messages;
  std::atomic<bool> closed{false};
  std::atomic<int> afterClose{0};

  static void Receive(void* context, const void* data, int32_t length) {
    auto* inbox = static_cast<Inbox*>(context);
    if (inbox->closed) ++inbox->afterClose;
    std::lock_guard<std::mutex> guard(inbox->lock);
    inbox->messages.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return messages.size();
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> guard(lock);
    return messages;
  }
  // Under the lock too: the channel's thread may be delivering meanwhile.
  void Clear() {
    std::lock_guard<std::mutex> guard(lock);
    messages.clear();
  }
};

}  // namespace shmtest
