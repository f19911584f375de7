// ZIDovivivImpl: the service implementation. InitInstance brings the whole
// service up in a fixed order and refuses a second instance; ExitInstance
// takes it down again; OnCtrlCommandCallBack turns sensor start/stop
// commands from other processes into calls of the sensor library.
//
// Threads: InitInstance, ExitInstance and WaitForStop run on the service
// thread; RequestStop on the thread that handles the stop signal;
// OnCtrlCommandCallBack on the control channel's thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "hub/VRServerMgr.h"
#include "logfacade/FixedLogLine.h"
#include "platform/Event.h"
#include "platform/InstanceLock.h"
#include "platform/NamedEvent.h"
#include "service/StatusWriter.h"

class ZIDovivivImpl {
 public:
  ZIDovivivImpl() = default;
  ZIDovivivImpl(const ZIDovivivImpl&) = delete;
  ZIDovivivImpl& operator=(const ZIDovivivImpl&) = delete;

  // True when the service is up and the caller should wait for the stop
  // event; false when it must not run (a second instance, or a machine-wide
  // object could not be made). Service thread.
  bool InitInstance();
  // Takes everything down; once, after the stop event. Service thread.
  void ExitInstance();
  // The control channel's callback: one VRIPC.VRServerCtrlCmd per message.
  static void OnCtrlCommandCallBack(void* context, const void* data, int32_t length);

  // Asks the service to stop. A request that arrives before the stop event
  // exists is kept and acted on as soon as InitInstance has made it. Any
  // thread.
  void RequestStop();
  // Waits up to timeoutMs for the stop event or the failure of the server
  // thread; true when either came. Service thread.
  bool WaitForStop(uint32_t timeoutMs);
  // True once the server thread has ended by a fault: the service then
  // stops as after a stop request, and the process ends with a non-zero
  // status so that the service manager restarts it. Any thread.
  bool ServerFailed() const { return server.Failed(); }

  // True after an InitInstance that failed for a reason other than a
  // running instance: the process then ends with a non-zero status, so that
  // the service manager sees the failure. Service thread, or after it ended.
  bool StartFailed() const { return startFailed; }

  // Where the status writer's one-line summary goes (the service host
  // reports it to systemd). Set before InitInstance.
  void SetStatusSummarySink(StatusWriter::SummarySink sink) { summarySink = std::move(sink); }

  VRServerMgr server;

 private:
  // Guards stopEvent and stopRequested against RequestStop from another
  // thread; only the service thread creates and destroys stopEvent.
  std::mutex stopLock;
  std::unique_ptr<platform::Event> stopEvent;
  bool stopRequested = false;
  platform::NamedEvent stoppedEvent;
  platform::InstanceLock instanceMutex;
  bool startFailed = false;
  // Whether the sensor library was last told to start (at start, and by
  // the control channel's commands); read by the status writer.
  std::atomic<bool> sensorStarted{false};
  StatusWriter::SummarySink summarySink;
  StatusWriter statusWriter{server, sensorStarted};
};

// Machine-wide names of the service's objects.
inline constexpr const char* SERVICE_INSTANCE_MUTEX_NAME = "Global\\Tavrelle_6109C636-20D5-4817-A1D7-C7EA164245FA";
inline constexpr const wchar_t* SERVICE_STOPPED_EVENT_NAME = L"Global\\F023CA89-6E8F-47D5-9BE3-E90EFE0F0558";
inline constexpr const wchar_t* SERVICE_CONTROL_CHANNEL_NAME = L"Global\\{74B0DDC5-7108-4B51-BD79-24992E6E2EAE}";
inline constexpr const wchar_t* SERVICE_CONFIG_FILE_NAME = L"VRDovra.data";

// Log lines of the start and stop sequence.
inline constexpr const wchar_t* SERVICE_LOG_SOURCE = L"ZIDovivivImpl";
inline constexpr FixedLogLine SERVICE_LOG_INIT{SERVICE_LOG_SOURCE, 34, LOG_INFORMATION, L"ZIDovivivImpl::InitInstance"};
inline constexpr FixedLogLine SERVICE_LOG_MUTEX_FAILED{SERVICE_LOG_SOURCE, 52, LOG_ERROR, L"Reason:%d"};
// Added on Linux: the runtime folder or the instance lock's file is not
// safe (a link, another owner, writable by others) or refused to us.
inline constexpr FixedLogLine SERVICE_LOG_LOCK_UNUSABLE{SERVICE_LOG_SOURCE, 53, LOG_ERROR,
                                                        L"Instance lock unusable: %s error:%d"};
inline constexpr FixedLogLine SERVICE_LOG_EVENT_FAILED{SERVICE_LOG_SOURCE, 68, LOG_ERROR,
                                                       L"Failed to CreateEvent. error:%u"};
inline constexpr FixedLogLine SERVICE_LOG_INIT_FINISH{SERVICE_LOG_SOURCE, 97, LOG_INFORMATION,
                                                      L"ZIDovivivImpl::InitInstance-Finish"};
inline constexpr FixedLogLine SERVICE_LOG_EXIT{SERVICE_LOG_SOURCE, 118, LOG_INFORMATION, L"CZIDovivivApp::ExitInstance"};
// Added: the server thread ended by a fault (its own line says which), so
// the service stops for the service manager to restart it.
inline constexpr FixedLogLine SERVICE_LOG_SERVER_FAILED{
    SERVICE_LOG_SOURCE, 119, LOG_ERROR,
    L"Server thread failed: nobody is served any more, stopping with exit status %d for a restart"};
// The longest wait for the failed thread's dump and log line before the
// stop goes on without them: a dump takes tens of milliseconds, and a
// thread that faulted inside the allocator may never finish its report.
inline constexpr uint32_t SERVICE_FAILURE_REPORT_WAIT_MS = 2000;
inline constexpr FixedLogLine SERVICE_LOG_CTRL{SERVICE_LOG_SOURCE, 228, LOG_INFORMATION,
                                               L"ZIDovivivImpl::OnCtrlCommandCallBack"};
