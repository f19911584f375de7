// The service host: the service entry of the process and its control
// handler, run by the service manager's dispatcher (platform/ServiceHost.h):
// ServiceMain on the service thread, the stop control on the main thread,
// and every status report to the service manager.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/ServiceHost.h"

class ZIDovivivImpl;

// The control HandlerEx acts on; any other changes nothing.
enum : uint32_t {
  SERVICE_CONTROL_STOP = 1,
};

inline constexpr const wchar_t* SERVICE_NAME = L"VRDataServer";
inline constexpr const wchar_t* SERVICE_HANDLER_NAME = L"dataServer";
// Wait of the service thread for the stop event, renewed until it comes.
inline constexpr uint32_t SERVICE_STOP_WAIT_MS = 5000;

class ServiceHost {
 public:
  // Where status reports go: the service manager (platform::SendServiceReport)
  // by default; tests replace it. Called with the state lock held, one
  // report at a time: it must not call back into the host.
  using Reporter = std::function<void(const platform::ServiceReport& report)>;

  explicit ServiceHost(ZIDovivivImpl& service, Reporter reporter = {});

  // The service thread's body: reports running, runs InitInstance, waits
  // for the stop event (5000 ms at a time), runs ExitInstance, reports
  // stopped. Returns when the service has ended.
  void ServiceMain();
  // The control handler: a stop control reports stop pending and asks the
  // service to stop; every other control changes nothing. Answers 0 (done)
  // for the controls it knows. Main thread.
  uint32_t HandlerEx(uint32_t control);

  // Reports a one-line summary of the running service (a status text
  // alone: systemd's "STATUS=...") while the service counts as running; once a stop is pending it is dropped,
  // so that systemd keeps showing "stopping". The status writer's thread.
  void ReportSummary(const std::string& summary);

  // The state last reported (Starting before ServiceMain runs). Any thread.
  platform::ServiceState state() const;

  // The report of a state, with the service's status text for people.
  static platform::ServiceReport ReportFor(platform::ServiceState state);

 private:
  // Sets the state and reports it; called with stateLock held, so that
  // reports reach the manager in the order the states were set.
  void SetState(platform::ServiceState next);

  ZIDovivivImpl& service;
  Reporter reporter;
  // The service thread and the thread that handles stop requests both
  // change the state and report it.
  mutable std::mutex stateLock;
  platform::ServiceState currentState = platform::ServiceState::Starting;
};

// The whole process: runs ServiceMain under the service manager's
// dispatcher and hands its stop control to HandlerEx on the calling thread
// until the service has ended. Answers the exit status: 1 when the service
// could not start for a reason other than a running instance, 2
// (platform::SERVICE_FAILED_EXIT_STATUS) when it stopped because its server
// thread failed, else 0.
int RunServiceProcess(ZIDovivivImpl& service);
