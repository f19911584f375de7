// The service manager on Windows: the service control manager. The calling
// thread becomes the service control dispatcher (StartServiceCtrlDispatcherW
// with the one service "VRDataServer"); the manager starts the service main
// function on a thread of its own (the service thread), which registers the
// control handler under the name "dataServer" (RegisterServiceCtrlHandlerExW)
// and runs the caller's serviceMain. A report of a state is sent with
// SetServiceStatus as the record ServiceStatusFor makes (win32/ServiceStatus.h):
// the state's number as the manager counts it (SERVICE_RUNNING is 4,
// SERVICE_STOP_PENDING 3, SERVICE_STOPPED 1), type 0x30, controls accepted
// 0x81 (stop and the logon-change notification), exit codes, checkpoint and
// wait hint 0. The manager keeps no status text.
//
// Started by hand, not by the manager, the dispatcher fails at once
// (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT): RunServiceDispatcher then
// returns without running serviceMain, and the process simply ends, as the
// service's entry is meant to behave on Windows. (On Linux there is no
// dispatcher to refuse a run by hand, and the service runs in the
// foreground.)
//
// The manager calls the control handler on the dispatcher's thread, which
// is the caller's; Wine calls it on a thread of its own. Either way the
// controls reach `handler` one at a time.
#include "platform/ServiceHost.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/OsTypes.h"
#include "platform/win32/ServiceStatus.h"

namespace platform {
namespace {

constexpr DWORD kServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS;  // 0x30
constexpr DWORD kControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SESSIONCHANGE;   // 0x81

// What the service main function and the control handler, called by the
// system with no context of ours, share with RunServiceDispatcher's caller.
// Static, not on the caller's stack: Wine calls the handler on a thread of
// its own, which may still be inside it when the dispatcher has returned.
struct Dispatch {
  std::mutex lock;  // one control at a time, and none after the service's end
  std::condition_variable endedChanged;
  // Set under the lock before the dispatcher starts; valid until ended.
  const std::function<void()>* serviceMain = nullptr;
  const std::function<void(ServiceControl)>* handler = nullptr;
  bool started = false;
  bool ended = false;
};
Dispatch gDispatch;

// Written on the service thread before serviceMain runs; read by every
// report, from any thread.
std::atomic<SERVICE_STATUS_HANDLE> gStatusHandle{nullptr};

DWORD WINAPI HandlerEx(DWORD control, DWORD /*eventType*/, void* /*eventData*/, void* /*context*/) {
  switch (control) {
    case SERVICE_CONTROL_STOP: {
      std::lock_guard<std::mutex> guard(gDispatch.lock);
      // A stop that comes with the service's end has nothing left to stop.
      if (gDispatch.started && !gDispatch.ended) (*gDispatch.handler)(ServiceControl::Stop);
      return NO_ERROR;
    }
    // The manager asks for the state; the last report stands.
    case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
    // Accepted, and it changes nothing.
    case SERVICE_CONTROL_SESSIONCHANGE: return NO_ERROR;
    default: return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMainW(DWORD /*argc*/, wchar_t** /*argv*/) {
  const std::function<void()>* serviceMain = nullptr;
  {
    std::lock_guard<std::mutex> guard(gDispatch.lock);
    if (gDispatch.serviceMain == nullptr || gDispatch.started) return;  // once per dispatcher
    gDispatch.started = true;
    serviceMain = gDispatch.serviceMain;
  }
  // Without a handler the service could never be stopped: it does not run,
  // and reports nothing (the manager sees the service end).
  SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(L"dataServer", &HandlerEx, nullptr);
  if (handle != nullptr) {
    gStatusHandle.store(handle);
    (*serviceMain)();
  }
  std::lock_guard<std::mutex> guard(gDispatch.lock);
  gDispatch.ended = true;
  gDispatch.endedChanged.notify_all();
}

// The console's controls (Ctrl+C, Ctrl+Break, a closed console, a logoff)
// mean nothing to a service; by default they end the process.
BOOL WINAPI IgnoreConsoleControl(DWORD /*type*/) { return TRUE; }

}  // namespace

bool PrepareServiceProcess() {
  // The manager's controls reach only the dispatcher anyway; what is left
  // is the console's.
  return SetConsoleCtrlHandler(&IgnoreConsoleControl, TRUE) != FALSE;
}

void RunServiceDispatcher(const std::function<void()>& serviceMain,
                          const std::function<void(ServiceControl)>& handler) {
  {
    std::lock_guard<std::mutex> guard(gDispatch.lock);
    gDispatch.serviceMain = &serviceMain;
    gDispatch.handler = &handler;
    gDispatch.started = false;
    gDispatch.ended = false;
  }
  wchar_t name[] = L"VRDataServer";
  SERVICE_TABLE_ENTRYW table[] = {{name, &ServiceMainW}, {nullptr, nullptr}};
  // Returns once the service has reported that it stopped, which it does
  // just before its main function returns; at once when the process was
  // not started by the manager.
  StartServiceCtrlDispatcherW(table);
  {
    // The dispatcher may return before the service thread has left
    // serviceMain: wait for it, as a join would.
    std::unique_lock<std::mutex> guard(gDispatch.lock);
    gDispatch.endedChanged.wait(guard, [] { return !gDispatch.started || gDispatch.ended; });
    // No control reaches the caller's handler from here on.
    gDispatch.ended = true;
    gDispatch.serviceMain = nullptr;
    gDispatch.handler = nullptr;
  }
  gStatusHandle.store(nullptr);
}

SERVICE_STATUS ServiceStatusFor(ServiceState state) {
  SERVICE_STATUS status;
  ZeroMemory(&status, sizeof(status));
  status.dwServiceType = kServiceType;
  status.dwControlsAccepted = kControlsAccepted;
  switch (state) {
    case ServiceState::Starting: status.dwCurrentState = SERVICE_START_PENDING; break;
    case ServiceState::Running: status.dwCurrentState = SERVICE_RUNNING; break;
    case ServiceState::Stopping: status.dwCurrentState = SERVICE_STOP_PENDING; break;
    case ServiceState::Stopped: status.dwCurrentState = SERVICE_STOPPED; break;
    case ServiceState::Failed:
      status.dwCurrentState = SERVICE_STOPPED;
      status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
      status.dwServiceSpecificExitCode = SERVICE_FAILED_EXIT_STATUS;
      break;
  }
  status.dwCheckPoint = 0;
  status.dwWaitHint = 0;
  return status;
}

// The manager has no watchdog; a service that ends Failed is restarted by
// its recovery actions.
uint64_t ServiceWatchdogIntervalMicros() { return 0; }
void FeedServiceWatchdog() {}

bool SendServiceReport(const ServiceReport& report) {
  // A status text alone: the manager keeps none.
  if (!report.state) return false;
  const SERVICE_STATUS_HANDLE handle = gStatusHandle.load();
  if (handle == nullptr) return false;
  SERVICE_STATUS status = ServiceStatusFor(*report.state);
  return SetServiceStatus(handle, &status) != FALSE;
}

ServiceManagerHelp ServiceManagerHelpText() {
  return {
      "Without arguments it runs as the service VRDataServer under the service\n"
      "control manager: 'sc start VRDataServer' starts it, 'sc stop VRDataServer'\n"
      "stops it. Started from a command prompt, it ends at once. When its server\n"
      "thread fails it stops with service-specific exit code 2, and the manager\n"
      "restarts it.\n",
      "C:\\Program Files\\VRDataServer"};
}

}  // namespace platform
