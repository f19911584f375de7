// The smallest service built on platform/ServiceHost.h, for the service host
// test (WindowsServiceTest.cpp): installed with "sc create" and run by the
// service manager, it writes what it sees, one line per event, to the file
// named by its only argument, and runs until it is told to stop. Started by
// hand it writes only what happens without a manager.
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <string>

#include "platform/OsTypes.h"
#include "platform/ServiceHost.h"

namespace {

FILE* gOut = nullptr;
std::mutex gOutLock;

// Each line is flushed at once: the test reads the file while the probe
// still runs, and the manager may end the process once it has stopped.
void Note(const std::string& line) {
  std::lock_guard<std::mutex> guard(gOutLock);
  if (gOut == nullptr) return;
  std::fputs((line + "\n").c_str(), gOut);
  std::fflush(gOut);
}

void Report(platform::ServiceState state) {
  const std::string report = platform::ServiceReport(state, "probe");
  Note("report " + report + (platform::SendServiceReport(report) ? " ok" : " failed"));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  gOut = _wfopen(argv[1], L"ab");
  if (gOut == nullptr) return 2;
  Note(std::string("prepared ") + (platform::PrepareServiceProcess() ? "1" : "0"));
  const DWORD mainThread = GetCurrentThreadId();
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop == nullptr) return 2;
  platform::RunServiceDispatcher(
      [&] {
        Note(GetCurrentThreadId() == mainThread ? "service thread is the main thread" : "service thread");
        Report(platform::ServiceState::Running);
        WaitForSingleObject(stop, INFINITE);
        Report(platform::ServiceState::Stopped);
      },
      [&](platform::ServiceControl control) {
        Note(control == platform::ServiceControl::Stop ? "control stop" : "control other");
        Report(platform::ServiceState::Stopping);
        SetEvent(stop);
      });
  Note("dispatcher returned");
  CloseHandle(stop);
  std::fclose(gOut);
  return 0;
}
