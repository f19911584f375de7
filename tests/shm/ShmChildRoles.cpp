#include "ShmChildRoles.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <system_error>

#include "common/TestSupport.h"
#include "config/InstallDirectory.h"
#include "log/LogUtility.h"
#include "platform/DynLib.h"
#include "platform/ObjectName.h"
#include "platform/ProgramArguments.h"
#include "platform/Text.h"
#include "shm/VRFileMapApiDefs.h"
#include "shm/VRSharedMemArray.h"
#include "util/GuidText.h"
#include "util/Paths.h"

namespace shmtest {
namespace {

std::mutex gSayLock;

void Say(const std::string& line) {
  std::lock_guard<std::mutex> guard(gSayLock);
  std::cout << line << '\n' << std::flush;
}

// Blocks until the parent writes a line (or goes away).
std::string Order() {
  std::string line;
  if (!std::getline(std::cin, line)) return "eof";
  return line;
}

std::wstring Wide(const std::string& text) { return platform::Utf8ToWide(text); }

struct ChannelLibrary {
  CreateInstanceFn create = nullptr;
  ReleaseInstanceFn release = nullptr;
  bool Load() {
    void* library = platform::OpenLibrary(VRTEST_CHANNEL_LIBRARY);
    create = reinterpret_cast<CreateInstanceFn>(platform::FindSymbol(library, CHANNEL_EXPORT_CREATE));
    release = reinterpret_cast<ReleaseInstanceFn>(platform::FindSymbol(library, CHANNEL_EXPORT_RELEASE));
    return create != nullptr && release != nullptr;
  }
};

void PrintReceived(void* /*context*/, const void* data, int32_t length) {
  Say("got=" + Hex(std::string(static_cast<const char*>(data), static_cast<size_t>(length))));
}

// Registers as a user, reports the index, leaves on order.
int RegisterRole() {
  VRSharedMemArray store;
  Say("index=" + std::to_string(store.userIndex()));
  Order();
  return 0;
}

// Takes the area or registration lock, optionally damages the area, and
// waits to be killed while holding it.
int HoldLockRole(const std::vector<std::string>& args) {
  VRSharedMemArray::VRImpl impl;
  if (!impl.ready()) return 3;
  const bool area = !args.empty() && args[0] == "area";
  if (area ? !impl.LockArea() : !impl.LockRegistration()) return 4;
  if (args.size() > 1 && args[1] == "damage") {
    platform::SharedMemory raw;
    if (!raw.Open(SMA_BASE_NAME, platform::ObjectKind::SharedMemory, SMA_AREA_SIZE, platform::ObjectAccess::Everyone)) return 5;
    auto* bytes = static_cast<uint8_t*>(raw.data());
    bytes[0] = 7;                      // entryCount far beyond the entries
    bytes[SMA_AREA_SIZE - 1] = 0x5A;  // and garbage in the unused tail
  }
  Say("locked");
  Order();
  return 0;
}

// Uses the store as whatever user this process runs as: registers, writes
// its own key, reads keys on order.
int StoreUserRole() {
  VRSharedMemArray store;
  Say("index=" + std::to_string(store.userIndex()) + " creator=" + (store.impl().creator() ? "1" : "0"));
  const std::string value = "hello from " + std::to_string(platform::CurrentUserId());
  Say(std::string("set=") + (store.SetValue(L"child", value.data(), static_cast<uint32_t>(value.size())) ? "1" : "0"));
  for (;;) {
    std::string order = Order();
    if (order == "truncate") {
      // Cut the store's object short, as any user may do to it.
      const std::string path = platform::ObjectPath(SMA_BASE_NAME, platform::ObjectKind::SharedMemory);
      std::error_code failed;
      std::filesystem::resize_file(path, 16, failed);
      Say(std::string("truncated=") + (failed ? "0" : "1"));
      continue;
    }
    if (order.rfind("read ", 0) != 0) break;
    std::string buffer(256, '\0');
    uint32_t length = static_cast<uint32_t>(buffer.size());
    if (store.GetValue(Wide(order.substr(5)).c_str(), buffer.data(), length)) {
      Say("value=" + Hex(buffer.substr(0, length)));
    } else {
      Say("error=" + std::to_string(store.lastError()));
    }
  }
  return 0;
}

int ChannelSendRole(const std::vector<std::string>& args) {
  ChannelLibrary lib;
  if (args.size() < 2 || !lib.Load()) return 3;
  VRInterProcessChannel* channel = nullptr;
  if (!lib.create(CHANNEL_KIND_DEFAULT, &channel)) return 4;
  const std::string message =
      args[1] == "burst" && args.size() >= 4 ? BurstMessage(std::stoi(args[2]), std::stoi(args[3])) : Unhex(args[1]);
  bool sent = channel->Send(Wide(args[0]), message);
  lib.release(channel);
  Say(std::string("sent=") + (sent ? "1" : "0"));
  return 0;
}

int ChannelListenRole(const std::vector<std::string>& args) {
  ChannelLibrary lib;
  if (args.empty() || !lib.Load()) return 3;
  VRInterProcessChannel* channel = nullptr;
  if (!lib.create(CHANNEL_KIND_DEFAULT, &channel)) return 4;
  channel->SetCallback(CHANNEL_MODE_LIBRARY_THREAD, &PrintReceived, nullptr);
  if (!channel->Open(Wide(args[0]), CHANNEL_OPEN_RECEIVE)) return 5;
  Say("ready");
  Order();
  lib.release(channel);
  return 0;
}

int ChannelBurstRole(const std::vector<std::string>& args) {
  ChannelLibrary lib;
  if (args.size() < 3 || !lib.Load()) return 3;
  VRInterProcessChannel* channel = nullptr;
  if (!lib.create(CHANNEL_KIND_DEFAULT, &channel)) return 4;
  const std::wstring name = Wide(args[0]);
  const int sender = std::stoi(args[1]);
  const int count = std::stoi(args[2]);
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    if (!channel->Send(name, BurstMessage(sender, i))) ++failed;
  }
  lib.release(channel);
  Say("failed=" + std::to_string(failed));
  return 0;
}

// Sends small messages until nobody takes them any more.
int ChannelFloodRole(const std::vector<std::string>& args) {
  ChannelLibrary lib;
  if (args.empty() || !lib.Load()) return 3;
  VRInterProcessChannel* channel = nullptr;
  if (!lib.create(CHANNEL_KIND_DEFAULT, &channel)) return 4;
  const std::wstring name = Wide(args[0]);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  long sent = 0;
  while (std::chrono::steady_clock::now() < end && channel->Send(name, "flood " + std::to_string(sent))) ++sent;
  lib.release(channel);
  Say("sent=" + std::to_string(sent));
  return 0;
}

// The service's wrapper in a process of its own, as the service uses it:
// lookups, Start, Stop; reports what it saw (run from a copy of this binary
// in a folder of the test's making).
int FileMapRole() {
  vrtest::LogCapture log;
  vrtest::DebugCapture debug;
  VRSrcFileMapEx* a = GetFileMapChannel(L"Global\\vrtest-A");
  VRSrcFileMapEx* again = GetFileMapChannel(L"Global\\vrtest-A");
  VRSrcFileMapEx* b = GetFileMapChannel(L"Global\\vrtest-B");
  Say(std::string("same=") + (a == again ? "1" : "0") + " distinct=" + (a != b ? "1" : "0"));
  Say(std::string("channel=") + (a->HasChannel() ? "1" : "0"));
  a->Start(CHANNEL_MODE_LIBRARY_THREAD, &PrintReceived, nullptr);
  a->Stop();
  for (const vrtest::LogLine& line : log.Find(FILEMAP_LOG_SOURCE, FILEMAP_LOG_LOAD_FAILED.line)) {
    Say("log=" + std::to_string(line.level) + "|" + platform::WideToUtf8(line.message));
  }
  for (const std::wstring& report : debug.Reports()) Say("debug=" + platform::WideToUtf8(report.substr(0, report.size() - 2)));
  // The journal of a stand-in library, when one was loaded from here.
  std::string beside = platform::WideToUtf8(JoinPath(GetModuleDirectory(), FILEMAP_LIBRARY_NAME));
  std::string installed = platform::WideToUtf8(GetInstallDirectory() + FILEMAP_LIBRARY_NAME);
  for (const std::string& path : {beside, installed}) {
    void* library = platform::OpenLibrary(path);
    if (auto journal = reinterpret_cast<const char* (*)()>(platform::FindSymbol(library, "FakeChannelJournal"))) {
      Say("journal=" + std::string(journal()));
      break;
    }
  }
  Say("end");
  return 0;
}

// The control channel as the service starts and stops it, with the real
// library beside this binary's copy.
int FileMapListenRole(const std::vector<std::string>& args) {
  if (args.empty()) return 3;
  VRSrcFileMapEx* channel = GetFileMapChannel(Wide(args[0]));
  channel->Start(CHANNEL_MODE_LIBRARY_THREAD, &PrintReceived, nullptr);
  Say(std::string("ready channel=") + (channel->HasChannel() ? "1" : "0"));
  Order();
  GetFileMapChannel(Wide(args[0]))->Stop();
  Say("stopped");
  Order();
  return 0;
}

// What the child process itself got: its arguments after the role (as the
// system hands them over, not as main's narrow argv, which is in the ANSI
// code page on Windows), one environment variable, and the line of its
// order, "exit N", whose N it ends with.
int EchoRole() {
  const std::vector<std::string> all = platform::ProgramArguments();
  const size_t first = 2;  // after "--child echo"
  for (size_t i = first; i < all.size(); ++i) Say("arg=" + Hex(all[i]));
  Say("count=" + std::to_string(all.size() < first ? 0 : all.size() - first));
  const char* value = std::getenv("VRTEST_ECHO");
  Say(std::string("env=") + (value != nullptr ? Hex(value) : "<none>"));
  const std::string order = Order();
  Say("line=" + Hex(order));
  return order.rfind("exit ", 0) == 0 ? std::atoi(order.c_str() + 5) : 0;
}

}  // namespace

std::string Hex(const std::string& bytes) { return vrtest::ToHex(bytes); }
std::string Unhex(const std::string& hex) { return vrtest::FromHex(hex); }

std::wstring UniqueChannelName() { return L"Global\\vrtest-" + NewGuidText(); }

std::string BurstMessage(int sender, int sequence) {
  // Sizes from 16 bytes (room for the head) to the full 64 KiB.
  size_t size = (static_cast<size_t>(sequence) * 7919u + static_cast<size_t>(sender) * 104729u) % (CHANNEL_MESSAGE_MAX - 16) + 16;
  if (sequence % 10 == 9) size = CHANNEL_MESSAGE_MAX;
  std::string message(size, '\0');
  const std::string head = std::to_string(sender) + ":" + std::to_string(sequence) + ":";
  for (size_t i = 0; i < size; ++i) {
    message[i] = i < head.size() ? head[i] : static_cast<char>((i * 31 + static_cast<size_t>(sender) * 7 + static_cast<size_t>(sequence)) & 0xFF);
  }
  return message;
}

int RunChildRole(const std::string& role, const std::vector<std::string>& args) {
  if (role == "register") return RegisterRole();
  if (role == "hold-lock") return HoldLockRole(args);
  if (role == "store-user") return StoreUserRole();
  if (role == "channel-send") return ChannelSendRole(args);
  if (role == "channel-listen") return ChannelListenRole(args);
  if (role == "channel-burst") return ChannelBurstRole(args);
  if (role == "channel-flood") return ChannelFloodRole(args);
  if (role == "filemap") return FileMapRole();
  if (role == "filemap-listen") return FileMapListenRole(args);
  if (role == "echo") return EchoRole();
  std::cerr << "unknown child role " << role << "\n";
  return 99;
}

}  // namespace shmtest
