// Opening an address in the user's default browser: xdg-open on Linux,
// ShellExecute on Windows. The address is handed over as one argument,
// never through a shell that would parse it (it may carry a secret). On
// Linux, where every user may read every process's command line, the
// opener gets the path of a page only this user may read, which sends the
// browser on to the address.
#pragma once
#include <string>

#include "platform/Error.h"

namespace platform {

// Whether this session has somewhere to show a browser: on Linux a
// graphical display (DISPLAY or WAYLAND_DISPLAY); on Windows always.
bool HasDesktopSession();

// Starts the default browser on `url` (an http:// address) and returns
// without waiting for it. The browser inherits none of this process's
// descriptors. False with the reason in *error (may be null): no opener
// program, or it could not be started.
bool OpenInDefaultBrowser(const std::string& url, Error* error);

}  // namespace platform
