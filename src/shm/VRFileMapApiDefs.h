// The service's side of the control channel: VRSrcFileMapEx wraps one
// channel object of libVRInterProcess.so, and GetFileMapChannel hands out one
// wrapper per channel name for the life of the process. The library is
// looked for beside the executable, then in the installation directory, and
// loaded once; without it every wrapper is inert.
#pragma once
#include <string>

#include "logfacade/FixedLogLine.h"
#include "platform/LibraryFile.h"
#include "shm/VRInterProcessChannel.h"

inline constexpr const wchar_t* FILEMAP_LIBRARY_NAME = platform::CHANNEL_LIBRARY_FILE;
// The service's control channel.
inline constexpr const wchar_t* FILEMAP_CONTROL_CHANNEL = L"Global\\{74B0DDC5-7108-4B51-BD79-24992E6E2EAE}";

// Log line when the library cannot be loaded.
inline constexpr const wchar_t* FILEMAP_LOG_SOURCE = L"Src\\Resource\\VRFileMapApiDefs";
inline constexpr FixedLogLine FILEMAP_LOG_LOAD_FAILED{FILEMAP_LOG_SOURCE, 62, LOG_ERROR,
                                                      L"load dll fail: error code(%d): %s"};
// Log line when the channel's name is taken by another process at start:
// the name, and the unique name received on instead.
inline constexpr FixedLogLine FILEMAP_LOG_NAME_TAKEN{
    FILEMAP_LOG_SOURCE, 97, LOG_ERROR,
    L"control channel %s is taken by another process; control commands cannot reach the service (receiving on %s)"};
// The loader's own words go to the debug channel beside it, as
// "File:%s,Line:%u,Error:%s" with the log source and line.
inline constexpr const wchar_t* FILEMAP_DEBUG_FORMAT = L"File:%s,Line:%u,Error:%s";
// The code logged for a failed load: the loader sets no errno.
inline constexpr int FILEMAP_LOAD_ERROR_CODE = -1;
// Debug text when the only candidate path is not absolute: such a name would
// be searched for on the system's library path, so it is not loaded.
inline constexpr const wchar_t* FILEMAP_TEXT_NOT_ABSOLUTE = L"no installation directory; library not searched";

class VRSrcFileMapEx {
 public:
  // Creates the channel object through the library and opens `name` on it;
  // the wrapper stays inert when that fails. Called by GetFileMapChannel.
  explicit VRSrcFileMapEx(const std::wstring& name);
  VRSrcFileMapEx(const VRSrcFileMapEx&) = delete;
  VRSrcFileMapEx& operator=(const VRSrcFileMapEx&) = delete;

  // Slot 0: sets the callback and, when the name could not be opened, opens
  // a new unique "Global\<GUID>" name instead. Nothing without a channel.
  // The service's start sequence only.
  virtual void Start(int mode, ChannelCallback callback, void* context);
  // Slot 1: the channel's Send; false without a channel.
  virtual bool Send(const std::wstring& name, const std::string& message);
  // Slot 2: the channel's IsListening; false without a channel.
  virtual bool IsListening(const std::wstring& name);
  // Slot 3: the channel's Close; nothing without a channel. When it
  // returns no callback runs any more. The service's stop sequence only.
  virtual void Stop();
  // Only the static clean-up at process exit destroys wrappers; the channel
  // object is never released.
  virtual ~VRSrcFileMapEx() = default;

  bool HasChannel() const { return channel_ != nullptr; }
  const std::wstring& name() const { return name_; }

 private:
  VRInterProcessChannel* channel_ = nullptr;
  std::wstring name_;
};

// The wrapper for `name`, created and registered on first use (which loads
// the library if it is not loaded yet). Null only when memory runs out. Any
// thread.
VRSrcFileMapEx* GetFileMapChannel(const std::wstring& name);

// The library's exports, loading it under the same lock if needed. False
// when it cannot be loaded or has no CreateInstance (the load failure is
// logged as for a wrapper); `release` may be null. For tools that only send.
bool GetInterProcessExports(CreateInstanceFn& create, ReleaseInstanceFn& release);
