// The debug channel on Windows: the debugger's (DebugView, a debugger
// attached).
#include "platform/DebugChannel.h"
#include "platform/OsTypes.h"

namespace platform {

// The report's own CR LF ends the line there.
void WriteDebugChannel(const std::wstring& text) { OutputDebugStringW(text.c_str()); }

}  // namespace platform
