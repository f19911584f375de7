/*
 * Runs the service's life on two threads: ServiceMain starts the service, waits for its stop and
 * shuts it down, while HandlerEx turns a stop control into a state change and a stop request. Both
 * change the state and send its report under one hold of stateLock. RunServiceProcess connects the
 * two to the dispatcher and turns the way the service ended into the exit status.
 */
#include "service/ServiceHost.h"

#include "service/ZIDovivivImpl.h"

using platform::ServiceState;

ServiceHost::ServiceHost(ZIDovivivImpl& service_, Reporter reporter_)
    : service(service_), reporter(std::move(reporter_)) {
  // Calling an empty std::function throws, so the default is put in before the first report.
  if (!reporter) reporter = [](const platform::ServiceReport& report) { platform::SendServiceReport(report); };
}

platform::ServiceReport ServiceHost::ReportFor(ServiceState state) {
  switch (state) {
    case ServiceState::Running: return {state, "VRDataServer running"};
    case ServiceState::Stopping: return {state, "VRDataServer stopping"};
    case ServiceState::Stopped: return {state, "VRDataServer stopped"};
    case ServiceState::Failed: return {state, "VRDataServer failed: its server thread ended by a fault"};
    case ServiceState::Starting: break;
  }
  return {ServiceState::Starting, "VRDataServer starting"};
}

void ServiceHost::SetState(ServiceState next) {
  currentState = next;
  reporter(ReportFor(next));
}

void ServiceHost::ReportSummary(const std::string& summary) {
  std::lock_guard<std::mutex> guard(stateLock);
  // The check and the report share one lock hold, so a summary cannot slip out after the stopping
  // report.
  if (currentState == ServiceState::Running) reporter(platform::ServiceReport{std::nullopt, summary});
}

ServiceState ServiceHost::state() const {
  std::lock_guard<std::mutex> guard(stateLock);
  return currentState;
}

void ServiceHost::ServiceMain() {
  {
    // The service counts as running before it has initialised.
    std::lock_guard<std::mutex> guard(stateLock);
    SetState(ServiceState::Running);
  }
  if (service.InitInstance()) {
    while (!service.WaitForStop(SERVICE_STOP_WAIT_MS)) {
    }
    if (service.ServerFailed()) {
      // Nobody asked for this stop: say so while it runs.
      std::lock_guard<std::mutex> guard(stateLock);
      SetState(ServiceState::Stopping);
    }
    service.ExitInstance();
  }
  // Also reached when InitInstance answered false; ExitInstance has then not run.
  std::lock_guard<std::mutex> guard(stateLock);
  SetState(service.ServerFailed() ? ServiceState::Failed : ServiceState::Stopped);
}

uint32_t ServiceHost::HandlerEx(uint32_t control) {
  if (control != SERVICE_CONTROL_STOP) return 0;
  {
    std::lock_guard<std::mutex> guard(stateLock);
    // Reported before RequestStop: in the other order ServiceMain could wake and report its end
    // first, with Stopping after it.
    SetState(ServiceState::Stopping);
  }
  service.RequestStop();
  return 0;
}

int RunServiceProcess(ZIDovivivImpl& service) {
  ServiceHost host(service);
  service.SetStatusSummarySink([&host](const std::string& summary) { host.ReportSummary(summary); });
  platform::RunServiceDispatcher([&host] { host.ServiceMain(); },
                                 [&host](platform::ServiceControl control) {
                                   if (control == platform::ServiceControl::Stop) host.HandlerEx(SERVICE_CONTROL_STOP);
                                 });
  // A failed start is tested first, so it wins over a failed server thread.
  if (service.StartFailed()) return 1;
  return service.ServerFailed() ? platform::SERVICE_FAILED_EXIT_STATUS : 0;
}
