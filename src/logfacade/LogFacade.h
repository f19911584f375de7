// The log facade's lowest part: what code below the writer's layer (a
// worker thread, for one) needs to log a line, without the writer. The
// writer (CLogImpl, log/LogImpl.h) lives in a layer above thread/ and xml/,
// because it runs on a VRThreadImpl and reads its settings as XML; it
// installs itself here as the sink when CLogUtility makes it, so that VRLog
// reaches it from any layer.
//
// Until a sink is installed no writer exists, so no writer could have been
// initialised: a line goes to the test listener only, which is what an
// uninitialised writer does with it.
//
// Threads: every function may be called from any thread at any time,
// concurrently with each other.
#pragma once
#include <functional>
#include <string>

// One line for the log writer: source file name (a constant), line number,
// message, level 0..15. Logs nothing when there is no writer or it is not
// initialised.
void VRLog(const wchar_t* source, unsigned line, const std::wstring& message, int level);

// The writer's entry for VRLog. Installed once by the layer that makes the
// writer; a later call replaces it (the function must stay callable for the
// rest of the process).
using LogSink = void (*)(const wchar_t* source, unsigned line, const std::wstring& message, int level);
void InstallLogSink(LogSink sink);

// Test seam: `listener` receives every line handed to the writer (source,
// line, message, level), whether or not the writer is initialised; an empty
// function detaches it. Production code never attaches one.
using LogListener =
    std::function<void(const std::wstring& source, unsigned line, const std::wstring& message, int level)>;
void SetLogListener(LogListener listener);
void NotifyLogListener(const std::wstring& source, unsigned line, const std::wstring& message, int level);
