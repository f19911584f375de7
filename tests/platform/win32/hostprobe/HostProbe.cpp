// The smallest service built on platform/ServiceHost.h, for the service host
// test (WindowsServiceTest.cpp): installed with "sc create" and run by the
// service manager, it writes what it sees, one line per event, to the file
// named by its first argument, and runs until it is told to stop. After each
// report it asks the manager, for the service named by its second argument,
// what the manager now holds. Started by hand it writes only what happens
// without a manager.
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <string>

#include "platform/OsTypes.h"
#include "platform/ServiceHost.h"
#include "platform/win32/ServiceStatus.h"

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

std::wstring gServiceName;

// The state, accepted controls and exit code the manager holds for the
// service. (Not the type: Wine's manager answers the type the service was
// created with, whatever the service reports.)
std::string ManagerView() {
  std::string view = "manager: unknown";
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return view;
  SC_HANDLE service = OpenServiceW(manager, gServiceName.c_str(), SERVICE_QUERY_STATUS);
  SERVICE_STATUS status;
  if (service != nullptr && QueryServiceStatus(service, &status)) {
    char text[96];
    std::snprintf(text, sizeof(text), "manager: state %lu controls 0x%lx exit %lu",
                  static_cast<unsigned long>(status.dwCurrentState),
                  static_cast<unsigned long>(status.dwControlsAccepted),
                  static_cast<unsigned long>(status.dwWin32ExitCode));
    view = text;
  }
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return view;
}

// Notes the state's number in the record the report sends.
void Report(platform::ServiceState state) {
  const bool sent = platform::SendServiceReport({state, "probe"});
  const std::string number = std::to_string(platform::ServiceStatusFor(state).dwCurrentState);
  Note("report " + number + (sent ? " ok; " : " failed; ") + ManagerView());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  gServiceName = argv[2];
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
