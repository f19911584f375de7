#include "service/ZIDovivivImpl.h"

#include <google/protobuf/stubs/common.h>

#include "VRIPC.pb.h"
#include "config/VRIoXmlFile.h"
#include "hubrecord/VRMsgCenter.h"
#include "ipc/ProtobufLog.h"
#include "log/LogUtility.h"
#include "platform/ObjectName.h"
#include "platform/ServiceHost.h"
#include "platform/Text.h"
#include "sensor/VRSensorApi.h"
#include "shm/VRFileMapApiDefs.h"
#include "util/FormatText.h"
#include "util/Paths.h"

bool ZIDovivivImpl::InitInstance() {
  if (CLogImpl* log = CLogUtility::Instance().GetLogImpl()) log->Init();
  VRLog(SERVICE_LOG_INIT, SERVICE_LOG_INIT.format);
  // Before any message from outside is parsed: the library's own reports
  // go to the debug channel, not to standard error.
  InstallProtobufLogHandler();

  {
    std::lock_guard<std::mutex> guard(stopLock);
    stopEvent = std::make_unique<platform::Event>(false);
    if (!stopEvent->Valid()) stopEvent.reset();
    // A stop asked for while we were starting must not be lost.
    if (stopEvent && stopRequested) stopEvent->Set();
  }

  // The machine-wide objects live in a folder that only this service's user
  // may write, so that nobody else can take their names before us. A
  // folder or lock that is not safe fails the start loudly: ending quietly
  // would look like a second instance and hide a squatter.
  std::string folder;
  if (platform::Error error = platform::ClaimRuntimeFolder(folder); !error.ok()) {
    VRLog(SERVICE_LOG_LOCK_UNUSABLE,
          FormatText(SERVICE_LOG_LOCK_UNUSABLE.format, platform::Utf8ToWide(folder).c_str(), error.code()));
    startFailed = true;
    return false;
  }
  // The lock is the service's own (mode 0600); the stopped event lets every
  // user wait for the end of the service, but only the service sets it.
  const platform::Error lockError = instanceMutex.Take(SERVICE_INSTANCE_MUTEX_NAME);
  if (lockError.kind() == platform::ErrorKind::InUse) return false;  // a second instance ends quietly
  if (!lockError.ok()) {
    if (platform::InstanceLock::Unusable(lockError)) {
      VRLog(SERVICE_LOG_LOCK_UNUSABLE,
            FormatText(SERVICE_LOG_LOCK_UNUSABLE.format,
                       platform::Utf8ToWide(platform::InstanceLock::PathFor(SERVICE_INSTANCE_MUTEX_NAME)).c_str(),
                       lockError.code()));
    } else {
      VRLog(SERVICE_LOG_MUTEX_FAILED, FormatText(SERVICE_LOG_MUTEX_FAILED.format, lockError.code()));
    }
    startFailed = true;
    return false;
  }

  platform::Error eventError;
  if (!stoppedEvent.Open(SERVICE_STOPPED_EVENT_NAME, platform::ObjectAccess::EveryoneReads, true, false, &eventError)) {
    VRLog(SERVICE_LOG_EVENT_FAILED,
          FormatText(SERVICE_LOG_EVENT_FAILED.format, static_cast<uint32_t>(eventError.code())));
    startFailed = true;
    return false;
  }
  // An event left signalled by an earlier run means "running" again.
  stoppedEvent.Reset();

  VRSensorApi& sensor = VRSensorApi::Instance();
  sensor.Bind(JoinPath(GetModuleDirectory(), SENSOR_LIBRARY_NAME));
  if (sensor.StartSensor != nullptr) {
    sensor.StartSensor();
    sensorStarted.store(true);
  }

  VRIoXmlFile::GetInstance().Load(SERVICE_CONFIG_FILE_NAME);
  VRMsgCenter::Instance();
  server.Start();

  if (!stopEvent) {  // only this thread changes it
    // Without a stop event nobody can end the service, and the caller will
    // not run ExitInstance: the server thread must not serve on unowned.
    server.Stop();
    return false;
  }
  if (VRSrcFileMapEx* channel = GetFileMapChannel(SERVICE_CONTROL_CHANNEL_NAME)) {
    channel->Start(0, &ZIDovivivImpl::OnCtrlCommandCallBack, this);
  }
  // Written only by the instance that holds the lock, in the folder it
  // claimed; a status that cannot be written leaves the service running.
  statusWriter.Start(folder, summarySink);
  VRLog(SERVICE_LOG_INIT_FINISH, SERVICE_LOG_INIT_FINISH.format);
  return true;
}

void ZIDovivivImpl::ExitInstance() {
  const bool failed = server.Failed();
  if (failed) {
    // The thread's own line first, so that the log reads in order.
    server.WaitFailureReported(SERVICE_FAILURE_REPORT_WAIT_MS);
    VRLog(SERVICE_LOG_SERVER_FAILED,
          FormatText(SERVICE_LOG_SERVER_FAILED.format, platform::SERVICE_FAILED_EXIT_STATUS));
  }
  // A failed service leaves its last status behind, saying so, for
  // `vrctl status`; an orderly stop removes it.
  statusWriter.Stop(failed);
  if (VRSrcFileMapEx* channel = GetFileMapChannel(SERVICE_CONTROL_CHANNEL_NAME)) channel->Stop();
  server.Stop();
  VRSensorApi& sensor = VRSensorApi::Instance();
  if (sensor.IsLoaded()) sensor.Unbind();

  {
    std::lock_guard<std::mutex> guard(stopLock);
    stopEvent.reset();
  }
  // Signal "stopped" while we still hold the instance lock: a new instance
  // that starts right after the release resets the event, and must not have
  // its run reported as ended by us.
  stoppedEvent.Set();
  instanceMutex.Release();
  stoppedEvent.Close();

  VRLog(SERVICE_LOG_EXIT, SERVICE_LOG_EXIT.format);
  if (CLogImpl* log = CLogUtility::Instance().GetLogImpl()) log->Uninit();
  google::protobuf::ShutdownProtobufLibrary();
}

void ZIDovivivImpl::OnCtrlCommandCallBack(void* context, const void* data, int32_t length) {
  // Any local process may send these as fast as it likes: budgeted. The
  // channel does not say who sent a message, so the line has one budget.
  if (VRLogBudgetAdmits(SERVICE_LOG_CTRL, 0)) VRLog(SERVICE_LOG_CTRL, SERVICE_LOG_CTRL.format);
  if (data == nullptr && length != 0) return;
  std::string bytes;
  if (length > 0) bytes.assign(static_cast<const char*>(data), static_cast<size_t>(length));
  VRIPC::VRServerCtrlCmd cmd;
  // The partial parse and the required-field check refuse what
  // ParseFromString refuses, without the library reporting each refusal.
  if (!cmd.ParsePartialFromString(bytes) || !cmd.IsInitialized() || cmd.cmdtype() == 0 || !cmd.has_sensoron()) {
    return;
  }
  VRSensorApi& sensor = VRSensorApi::Instance();
  auto* self = static_cast<ZIDovivivImpl*>(context);
  if (cmd.sensoron()) {
    if (sensor.StartSensor != nullptr) sensor.StartSensor();
  } else {
    if (sensor.EndSensor != nullptr) sensor.EndSensor();
  }
  if (self != nullptr) self->sensorStarted.store(cmd.sensoron());
}

void ZIDovivivImpl::RequestStop() {
  std::lock_guard<std::mutex> guard(stopLock);
  stopRequested = true;
  if (stopEvent) stopEvent->Set();
}

bool ZIDovivivImpl::WaitForStop(uint32_t timeoutMs) {
  platform::Event* event;
  {
    std::lock_guard<std::mutex> guard(stopLock);
    event = stopEvent.get();
  }
  // Only the service thread resets stopEvent, so the pointer stays valid here.
  if (event == nullptr) return false;
  // A thread that ended without a fault (its port could not be had) leaves
  // the service running as before: only a failure ends the wait.
  platform::Event* ended = server.ThreadEnded();
  if (ended == nullptr || (ended->IsSet() && !server.Failed())) return event->Wait(timeoutMs);
  // The stop event resets itself when a wait takes it.
  const int woken = platform::Event::WaitAny({event, ended}, timeoutMs);
  return woken == 0 || (woken == 1 && server.Failed());
}
