// CLogImpl: the asynchronous log writer behind the facade. WriteLog is the
// service's one logging call; until the writer is initialised it writes
// nothing and answers false.
#pragma once
#include <atomic>
#include <string>

#include "log/LogLevels.h"

class CLogImpl {
 public:
  CLogImpl();
  virtual ~CLogImpl();
  CLogImpl(const CLogImpl&) = delete;
  CLogImpl& operator=(const CLogImpl&) = delete;

  // Queues one line: source file name, line number, message, level (0..15).
  // True when the writer is initialised, whether or not the level filter
  // lets the line through; false otherwise. Never blocks on file I/O. Any
  // thread.
  bool WriteLog(const std::wstring& source, unsigned line, const std::wstring& message, int level);

  bool IsInitialised() const { return initialised_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> initialised_{false};
};
