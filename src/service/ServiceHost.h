// The service host: the service entry of the process and its control
// handler, run by the service manager's dispatcher (platform/ServiceHost.h):
// ServiceMain on the service thread, the stop control on the main thread,
// and every status report to the service manager.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class ZIDovivivImpl;

// The service's status record, with the values the service manager sees.
struct ServiceStatus {
  uint32_t serviceType = 0x30;  // own-process and share-process bits
  uint32_t currentState = 2;    // SERVICE_START_PENDING; never reported
  uint32_t controlsAccepted = 0x81;  // stop + logon-change notifications
  uint32_t win32ExitCode = 0;
  uint32_t serviceSpecificExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
};

enum : uint32_t {
  SERVICE_STATE_STOPPED = 1,
  SERVICE_STATE_START_PENDING = 2,
  SERVICE_STATE_STOP_PENDING = 3,
  SERVICE_STATE_RUNNING = 4,
  SERVICE_CONTROL_STOP = 1,
  // Not a state of the manager's: SERVICE_STATE_STOPPED with a
  // service-specific exit code, reported as platform::ServiceState::Failed.
  SERVICE_STATE_FAILED = 0x100,
  SERVICE_EXIT_SPECIFIC_ERROR = 1066,  // win32ExitCode that says "see the service's own code"
};

inline constexpr const wchar_t* SERVICE_NAME = L"VRDataServer";
inline constexpr const wchar_t* SERVICE_HANDLER_NAME = L"dataServer";
// Wait of the service thread for the stop event, renewed until it comes.
inline constexpr uint32_t SERVICE_STOP_WAIT_MS = 5000;

class ServiceHost {
 public:
  // Where status reports go: the service manager's report of each state
  // (platform::ServiceReport). Tests replace it; by default it goes to the
  // service manager. Called with the status lock held, one report at a
  // time: it must not call back into the host.
  using Reporter = std::function<void(const std::string& report)>;

  explicit ServiceHost(ZIDovivivImpl& service, Reporter reporter = {});

  // The service thread's body: reports running, runs InitInstance, waits
  // for the stop event (5000 ms at a time), runs ExitInstance, reports
  // stopped. Returns when the service has ended.
  void ServiceMain();
  // The control handler: a stop control reports stop pending and asks the
  // service to stop; every other control changes nothing. Answers 0 (done)
  // for the controls it knows. Main thread.
  uint32_t HandlerEx(uint32_t control);

  // Reports a one-line summary of the running service ("STATUS=...") while
  // the service counts as running; once a stop is pending it is dropped,
  // so that systemd keeps showing "stopping". The status writer's thread.
  void ReportSummary(const std::string& summary);

  // A copy of the status record. Any thread.
  ServiceStatus status() const;

  // The service manager's report of a state, with the service's status
  // text.
  static std::string NotifyTextFor(uint32_t state);

 private:
  // Reports serviceStatus; called with statusLock held, so that reports
  // reach the manager in the order the states were set.
  void Report();

  ZIDovivivImpl& service;
  Reporter reporter;
  // The service thread and the thread that handles stop requests both
  // change the record and report it.
  mutable std::mutex statusLock;
  ServiceStatus serviceStatus;
};

// The whole process: runs ServiceMain under the service manager's
// dispatcher and hands its stop control to HandlerEx on the calling thread
// until the service has ended. Answers the exit status: 1 when the service
// could not start for a reason other than a running instance, 2
// (platform::SERVICE_FAILED_EXIT_STATUS) when it stopped because its server
// thread failed, else 0.
int RunServiceProcess(ZIDovivivImpl& service);
