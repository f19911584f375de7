// Log levels: plain integers 0..15; the first four have names.
#pragma once

enum : int {
  LOG_INFORMATION = 0,
  LOG_WARNING = 1,
  LOG_ERROR = 2,
  LOG_SYSTEM_ERROR = 3,
};

// Levels 0..LOG_LEVEL_COUNT-1 are valid.
inline constexpr int LOG_LEVEL_COUNT = 16;

// The text a log line shows for a level: "Information", "Warning", "Error",
// "System Error", and "Unknown Error" for 4..15 (and anything else).
const wchar_t* LogLevelText(int level);
