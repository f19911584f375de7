// LogSettings: which levels the log writer writes and how many records it
// prepares in advance, as read from etc/VRConfig.xml (or the defaults).
#pragma once
#include <cstdint>
#include <string>

#include "logfacade/LogLevels.h"

// The level list used when the settings file is missing or malformed:
// levels 0 to 3 on.
inline constexpr const wchar_t* LOG_DEFAULT_LEVELS = L"0,1;1,1;2,1;3,1";
// Records prepared in advance when the settings file is missing or malformed.
inline constexpr int32_t LOG_DEFAULT_IDLE_COUNT = 100;
// IdleLogSize is held to 0..LOG_MAX_IDLE_COUNT: a negative count prepares
// nothing, and a huge one must not exhaust memory at start.
inline constexpr int32_t LOG_MAX_IDLE_COUNT = 100000;
// Daily log files older than this many days are deleted (KeepDays; 0 keeps
// every file).
inline constexpr int32_t LOG_DEFAULT_KEEP_DAYS = 30;

class LogSettings {
 public:
  // Every level off, no records.
  LogSettings() = default;

  // Parses a level list "level,switch;level,switch;..." and sets the flag
  // of every level 0..15 whose switch is not 0. Items without exactly two
  // fields are skipped; levels outside 0..15 are ignored. True when at
  // least one item had two fields, even if it set nothing ("0,0" is
  // accepted). Flags already set stay set.
  bool GetLogLevel(const std::wstring& text);

  // Whether lines of `level` are written; false outside 0..15.
  bool IsLevelOn(int level) const {
    return level >= 0 && level < LOG_LEVEL_COUNT && (levelMask & (1u << level)) != 0;
  }

  // Reads the settings file at `path` (etc/VRConfig.xml) into these
  // settings: Log/LogLevel through GetLogLevel, Log/IdleLogSize held to
  // 0..LOG_MAX_IDLE_COUNT, the optional Log/KeepDays (anywhere among Log's
  // children; missing leaves LOG_DEFAULT_KEEP_DAYS, a negative number or
  // text that is no number gives 0, which keeps every file). A file that
  // cannot be read or is not well formed gives the defaults (LOG_DEFAULT_LEVELS, LOG_DEFAULT_IDLE_COUNT). False
  // when the level list has no well-formed item (the count is then left as
  // it was). Reentrant; not concurrently on the same settings.
  bool ReadFile(const std::wstring& path);

  // A decimal integer as the settings file writes it: leading white space,
  // an optional sign, then digits up to the first other character. No
  // digits give 0; values beyond 32 bits are held at the nearest limit.
  static int32_t ParseInteger(const std::wstring& text);

  // Bit n set: level n is written.
  uint16_t levelMask = 0;
  // Records created in advance (IdleLogSize), already held to
  // 0..LOG_MAX_IDLE_COUNT by the reader.
  int32_t idleCount = 0;
  // Days of daily log files kept besides today's; 0 keeps them all.
  int32_t keepDays = LOG_DEFAULT_KEEP_DAYS;
};
