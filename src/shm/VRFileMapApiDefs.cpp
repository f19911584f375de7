#include "shm/VRFileMapApiDefs.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "config/InstallDirectory.h"
#include "log/LogUtility.h"
#include "logfacade/LogLevels.h"
#include "platform/DynLib.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "util/DebugOutput.h"
#include "util/FormatText.h"
#include "util/GuidText.h"
#include "util/Paths.h"

namespace {

struct ChannelRegistry {
  // Guards the map and the library binding; wrapper creation loads the
  // library while holding it.
  std::recursive_mutex lock;
  std::map<std::wstring, std::unique_ptr<VRSrcFileMapEx>> wrappers;
  // The loaded library is never unloaded: its threads may still deliver.
  void* library = nullptr;
  CreateInstanceFn createInstance = nullptr;
  ReleaseInstanceFn releaseInstance = nullptr;
};

ChannelRegistry& Registry() {
  static ChannelRegistry registry;
  return registry;
}

// A full path by the OS's own rules ("/..." on Linux, "C:\\..." on Windows).
bool IsAbsolute(const std::wstring& path) { return !path.empty() && std::filesystem::path(path).is_absolute(); }

std::wstring LibraryPath() {
  std::wstring moduleDirectory = GetModuleDirectory();
  if (!moduleDirectory.empty()) {
    std::wstring beside = JoinPath(moduleDirectory, FILEMAP_LIBRARY_NAME);
    std::string narrow = platform::WideToUtf8(beside);
    if (platform::Exists(narrow) && !platform::IsDirectory(narrow)) return beside;
  }
  return GetInstallDirectory() + FILEMAP_LIBRARY_NAME;
}

void ReportLoadFailure(const std::wstring& path, const std::wstring& why) {
  const FixedLogLine& line = FILEMAP_LOG_LOAD_FAILED;
  VRLog(line, FormatText(line.format, FILEMAP_LOAD_ERROR_CODE, path.c_str()));
  OutputDebugFormat(FILEMAP_DEBUG_FORMAT, line.source, line.line, why.c_str());
}

// With the registry lock held.
void LoadLibraryLocked(ChannelRegistry& registry) {
  const std::wstring path = LibraryPath();
  // A bare name would be looked up on the system's library path, which is
  // not where the product installs it.
  if (!IsAbsolute(path)) {
    ReportLoadFailure(path, FILEMAP_TEXT_NOT_ABSOLUTE);
    return;
  }
  // Not through CDLLLoader, which frees its library: this one stays loaded
  // for the process's life. A second load of the same file only takes
  // another reference.
  std::string error;
  void* library = platform::OpenLibrary(platform::WideToUtf8(path), &error);
  if (library == nullptr) {
    ReportLoadFailure(path, platform::Utf8ToWide(error));
    return;
  }
  registry.library = library;
  registry.createInstance = reinterpret_cast<CreateInstanceFn>(platform::FindSymbol(library, CHANNEL_EXPORT_CREATE));
  registry.releaseInstance = reinterpret_cast<ReleaseInstanceFn>(platform::FindSymbol(library, CHANNEL_EXPORT_RELEASE));
}

void EnsureLibraryLocked(ChannelRegistry& registry) {
  if (registry.createInstance == nullptr || registry.releaseInstance == nullptr) LoadLibraryLocked(registry);
}

}  // namespace

VRSrcFileMapEx::VRSrcFileMapEx(const std::wstring& name) : name_(name) {
  ChannelRegistry& registry = Registry();
  std::lock_guard<std::recursive_mutex> guard(registry.lock);
  EnsureLibraryLocked(registry);
  if (registry.createInstance == nullptr) return;
  VRInterProcessChannel* channel = nullptr;
  if (!registry.createInstance(CHANNEL_KIND_DEFAULT, &channel) || channel == nullptr) return;
  channel_ = channel;
  channel_->Open(name_, CHANNEL_OPEN_RECEIVE);
}

void VRSrcFileMapEx::Start(int mode, ChannelCallback callback, void* context) {
  if (channel_ == nullptr) return;
  channel_->SetCallback(mode, callback, context);
  if (!channel_->IsReady()) {
    // The name is taken (another instance still listens, or a process that
    // made it first): receive under a name of our own rather than not at
    // all, and say so loudly, since senders of the real name now refuse
    // to deliver (or reach the other process).
    const std::wstring own = FormatText(L"Global\\%s", NewGuidText().c_str());
    VRLog(FILEMAP_LOG_NAME_TAKEN, FormatText(FILEMAP_LOG_NAME_TAKEN.format, name_.c_str(), own.c_str()));
    channel_->OpenAs(own);
  }
}

bool VRSrcFileMapEx::Send(const std::wstring& name, const std::string& message) {
  return channel_ != nullptr && channel_->Send(name, message);
}

bool VRSrcFileMapEx::IsListening(const std::wstring& name) {
  return channel_ != nullptr && channel_->IsListening(name);
}

void VRSrcFileMapEx::Stop() {
  if (channel_ != nullptr) channel_->Close();
}

VRSrcFileMapEx* GetFileMapChannel(const std::wstring& name) {
  ChannelRegistry& registry = Registry();
  std::lock_guard<std::recursive_mutex> guard(registry.lock);
  auto it = registry.wrappers.find(name);
  if (it != registry.wrappers.end()) return it->second.get();
  std::unique_ptr<VRSrcFileMapEx> wrapper(new (std::nothrow) VRSrcFileMapEx(name));
  if (!wrapper) return nullptr;
  VRSrcFileMapEx* raw = wrapper.get();
  registry.wrappers.emplace(name, std::move(wrapper));
  return raw;
}

bool GetInterProcessExports(CreateInstanceFn& create, ReleaseInstanceFn& release) {
  ChannelRegistry& registry = Registry();
  std::lock_guard<std::recursive_mutex> guard(registry.lock);
  EnsureLibraryLocked(registry);
  create = registry.createInstance;
  release = registry.releaseInstance;
  return create != nullptr;
}
