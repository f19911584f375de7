// The status record the Windows service host sends the service control
// manager for each of the service's states: made by win32/ServiceHost.cpp,
// read by its tests.
#pragma once
#include "platform/OsTypes.h"
#include "platform/ServiceHost.h"

namespace platform {

// The record of `state`: own-process and share-process type (0x30), stop
// and logon-change notifications accepted (0x81), check point and wait hint
// 0, and the state as the manager counts it (SERVICE_START_PENDING,
// SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED). Failed is
// SERVICE_STOPPED with ERROR_SERVICE_SPECIFIC_ERROR (1066) and the
// service's own code SERVICE_FAILED_EXIT_STATUS (2): with the failure flag
// the installer sets, the manager then runs the service's recovery
// actions. Every other state has exit code 0.
SERVICE_STATUS ServiceStatusFor(ServiceState state);

}  // namespace platform
