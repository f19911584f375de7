// One fixed log line of the service: its source name, line number, level
// and text (a FormatText format where the line is filled with values).
// Sources and line numbers are fixed parts of the log format, so each
// subsystem keeps its lines as constants of this type in one header (for
// example hub/HubLog.h, socket/SocketLog.h).
#pragma once
#include <string>

#include "logfacade/LogFacade.h"
#include "logfacade/LogLevels.h"

struct FixedLogLine {
  const wchar_t* source;
  unsigned line;
  int level;
  const wchar_t* format;
};

// VRLog of `line` with the text made from its format.
inline void VRLog(const FixedLogLine& line, const std::wstring& message) {
  VRLog(line.source, line.line, message, line.level);
}
