#include "platform/DefaultBrowser.h"

// First: it includes <winsock2.h> before <windows.h>, as WinSock wants.
#include "platform/OsTypes.h"

#include <shellapi.h>

#include <cstdint>

#include "platform/Text.h"

namespace platform {

bool HasDesktopSession() { return true; }

bool OpenInDefaultBrowser(const std::string& url, Error* error) {
  const std::wstring wide = Utf8ToWide(url);
  // The address goes to the shell's association for http as the file to
  // open, not through a command line.
  const HINSTANCE result = ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (reinterpret_cast<intptr_t>(result) <= 32) return Fail(error, SystemError(static_cast<int>(GetLastError())), false);
  return true;
}

}  // namespace platform
