// A stand-in for libVRInterProcess.so that records every call the service's
// wrapper makes, for the tests of the library binding. Variants are built
// from this one file: FAKE_NO_CREATE (no CreateInstance export),
// FAKE_NO_RELEASE (no ReleaseInstance export), FAKE_CREATE_FAILS
// (CreateInstance answers false). IsReady answers what the environment
// variable FAKE_CHANNEL_READY says ("1" true, anything else false).
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/LibraryFile.h"
#include "platform/Text.h"
#include "shm/VRInterProcessChannel.h"

namespace {

std::mutex gLock;
std::string gJournal;

void Note(const std::string& text) {
  std::lock_guard<std::mutex> guard(gLock);
  gJournal += text + ";";
}

std::string Narrow(const std::wstring& text) { return platform::WideToUtf8(text); }

class FakeChannel final : public VRInterProcessChannel {
 public:
  bool Open(const std::wstring& name, int flags) override {
    Note("Open(" + Narrow(name) + "," + std::to_string(flags) + ")");
    name_ = name;
    return true;
  }
  bool OpenAs(const std::wstring& name) override {
    Note("OpenAs(" + Narrow(name) + ")");
    name_ = name;
    return true;
  }
  void Close() override { Note("Close"); }
  std::wstring Name() const override { return name_; }
  bool SetCallback(int mode, ChannelCallback, void*) override {
    Note("SetCallback(" + std::to_string(mode) + ")");
    return true;
  }
  bool Send(const std::wstring& name, const std::string& message) override {
    Note("Send(" + Narrow(name) + "," + std::to_string(message.size()) + ")");
    return true;
  }
  bool IsListening(const std::wstring& name) override {
    Note("IsListening(" + Narrow(name) + ")");
    return true;
  }
  bool IsReady() override {
    Note("IsReady");
    const char* ready = std::getenv("FAKE_CHANNEL_READY");
    return ready != nullptr && std::string(ready) == "1";
  }

 private:
  std::wstring name_;
};

}  // namespace

#ifndef FAKE_NO_CREATE
VR_LIBRARY_EXPORT bool CreateInstance(int kind, VRInterProcessChannel** channel) {
  Note("Create(" + std::to_string(kind) + ")");
#ifdef FAKE_CREATE_FAILS
  *channel = nullptr;
  return false;
#else
  static FakeChannel channels[8];
  static int used = 0;
  *channel = used < 8 ? &channels[used++] : nullptr;
  return *channel != nullptr;
#endif
}
#endif

#ifndef FAKE_NO_RELEASE
VR_LIBRARY_EXPORT bool ReleaseInstance(VRInterProcessChannel*) {
  Note("Release");
  return true;
}
#endif

VR_LIBRARY_EXPORT const char* FakeChannelJournal() {
  std::lock_guard<std::mutex> guard(gLock);
  static std::string copy;
  copy = gJournal;
  return copy.c_str();
}
