#include "platform/Console.h"

#include <windows.h>

#include <atomic>

namespace platform {
namespace {
std::atomic<bool> gInterrupted{false};

// Runs on a thread the system makes for the event.
BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  gInterrupted.store(true);
  return TRUE;
}
}  // namespace

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void CatchInterrupt() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool InterruptRequested() { return gInterrupted.load(); }

}  // namespace platform
