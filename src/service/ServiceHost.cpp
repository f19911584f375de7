#include "service/ServiceHost.h"

#include "platform/ServiceHost.h"
#include "service/ZIDovivivImpl.h"

ServiceHost::ServiceHost(ZIDovivivImpl& service_, Reporter reporter_)
    : service(service_), reporter(std::move(reporter_)) {
  if (!reporter) reporter = [](const std::string& report) { platform::SendServiceReport(report); };
}

std::string ServiceHost::NotifyTextFor(uint32_t state) {
  switch (state) {
    case SERVICE_STATE_RUNNING: return platform::ServiceReport(platform::ServiceState::Running, "VRDataServer running");
    case SERVICE_STATE_STOP_PENDING:
      return platform::ServiceReport(platform::ServiceState::Stopping, "VRDataServer stopping");
    case SERVICE_STATE_STOPPED: return platform::ServiceReport(platform::ServiceState::Stopped, "VRDataServer stopped");
    case SERVICE_STATE_FAILED:
      return platform::ServiceReport(platform::ServiceState::Failed,
                                     "VRDataServer failed: its server thread ended by a fault");
    default: return platform::ServiceReport(platform::ServiceState::Starting, "VRDataServer starting");
  }
}

void ServiceHost::Report() {
  const bool failed = serviceStatus.currentState == SERVICE_STATE_STOPPED && serviceStatus.serviceSpecificExitCode != 0;
  reporter(NotifyTextFor(failed ? SERVICE_STATE_FAILED : serviceStatus.currentState));
}

void ServiceHost::ReportSummary(const std::string& summary) {
  std::lock_guard<std::mutex> guard(statusLock);
  if (serviceStatus.currentState == SERVICE_STATE_RUNNING) reporter(platform::ServiceStatusTextReport(summary));
}

ServiceStatus ServiceHost::status() const {
  std::lock_guard<std::mutex> guard(statusLock);
  return serviceStatus;
}

void ServiceHost::ServiceMain() {
  {
    std::lock_guard<std::mutex> guard(statusLock);
    serviceStatus = ServiceStatus();
    // The service counts as running before it has initialised.
    serviceStatus.currentState = SERVICE_STATE_RUNNING;
    serviceStatus.checkPoint = 0;
    serviceStatus.waitHint = 0;
    Report();
  }
  if (service.InitInstance()) {
    while (!service.WaitForStop(SERVICE_STOP_WAIT_MS)) {
    }
    if (service.ServerFailed()) {
      // Nobody asked for this stop: say so while it runs.
      std::lock_guard<std::mutex> guard(statusLock);
      serviceStatus.currentState = SERVICE_STATE_STOP_PENDING;
      Report();
    }
    service.ExitInstance();
  }
  std::lock_guard<std::mutex> guard(statusLock);
  serviceStatus.currentState = SERVICE_STATE_STOPPED;
  if (service.ServerFailed()) {
    serviceStatus.win32ExitCode = SERVICE_EXIT_SPECIFIC_ERROR;
    serviceStatus.serviceSpecificExitCode = static_cast<uint32_t>(platform::SERVICE_FAILED_EXIT_STATUS);
  }
  Report();
}

uint32_t ServiceHost::HandlerEx(uint32_t control) {
  if (control != SERVICE_CONTROL_STOP) return 0;
  {
    std::lock_guard<std::mutex> guard(statusLock);
    serviceStatus.win32ExitCode = 0;
    serviceStatus.currentState = SERVICE_STATE_STOP_PENDING;
    serviceStatus.checkPoint = 0;
    serviceStatus.waitHint = 0;
    Report();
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
  if (service.StartFailed()) return 1;
  return service.ServerFailed() ? platform::SERVICE_FAILED_EXIT_STATUS : 0;
}
