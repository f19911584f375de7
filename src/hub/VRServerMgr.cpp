#include "hub/VRServerMgr.h"

#include <cwchar>
#include <new>

#include "config/VRIoXmlFile.h"
#include "hub/HubLog.h"
#include "hub/VRRemotSocket.h"
#include "hubrecord/VRMsgCenter.h"
#include "hubrecord/VRPacket.h"
#include "ipc/IpcCmdConvert.h"
#include "log/LogUtility.h"
#include "platform/AnsiText.h"
#include "platform/ServiceHost.h"
#include "sensor/VRSensorApi.h"
#include "util/FormatText.h"
#include "util/TextPieces.h"

namespace {

void AppendRecord(VRStreamBuffer& out, const VrIpcCmd& cmd) { AppendFrame(out, SerializeIpcCmd(cmd)); }

}  // namespace

VRServerMgr::VRServerMgr() = default;

// An owner that never stopped the server must not leave its thread running
// on a destroyed object.
VRServerMgr::~VRServerMgr() { Stop(); }

void VRServerMgr::Start() {
  {
    std::lock_guard<std::mutex> guard(eventLock);
    helmetOpen = true;
  }
  if (VRRegisterHelmetCallbackFn reg = VRSensorApi::Instance().VRRegisterHelmetCallback) reg(&HelmetCallback, this);
  if (!started) {
    started = true;
    watchdogIntervalMicros = platform::ServiceWatchdogIntervalMicros();
    nextWatchdogFeed = std::chrono::steady_clock::time_point();
    serverThread = std::make_unique<VRThreadImpl>(&ServerThreadProc, this);
    serverThread->SetFailureHook(&VRServerMgr::OnServerThreadFailed);
    serverThread->Start();
  }
}

void VRServerMgr::OnServerThreadFailed(void* server) {
  if (server != nullptr) static_cast<VRServerMgr*>(server)->serverFailed.store(true, std::memory_order_release);
}

platform::Event* VRServerMgr::ThreadEnded() const { return serverThread ? serverThread->DoneEvent() : nullptr; }

bool VRServerMgr::WaitFailureReported(uint32_t timeoutMs) const {
  return serverThread && serverThread->WaitFailureReported(timeoutMs);
}

void VRServerMgr::FeedWatchdog() {
  if (watchdogIntervalMicros == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < nextWatchdogFeed) return;
  platform::FeedServiceWatchdog();
  nextWatchdogFeed = now + std::chrono::microseconds(watchdogIntervalMicros / 4);
}

void VRServerMgr::Stop() {
  {
    // The sensor library has no call to take the callback back, and one
    // that cannot be unloaded keeps calling it: from here it takes nothing.
    std::lock_guard<std::mutex> guard(eventLock);
    helmetOpen = false;
  }
  if (!started) return;
  RequestStop();
  started = false;
  serverThread->Stop();
  CloseAll();
}

std::unique_ptr<VRServerClient> VRServerMgr::CreateClient() {
  return std::unique_ptr<VRServerClient>(new (std::nothrow) VRRemotSocket());
}

void VRServerMgr::OnBroadcast(VRStreamBuffer& out) {
  if (VRGetGyroFn getGyro = VRSensorApi::Instance().GetGyro) {
    float w = 0, x = 0, y = 0, z = 0;
    if (getGyro(&w, &x, &y, &z)) {
      VrIpcCmd gyro;
      gyro.clientType = CLIENT_ALL;
      gyro.cmdType = CMD_GYRO_DATA;
      gyro.rotation = utl::TQuat(x, y, z, w);
      AppendRecord(out, gyro);
    }
  }
  {
    std::lock_guard<std::mutex> guard(eventLock);
    if (!helmetEvents.empty()) {
      VrIpcCmd event;
      event.clientType = CLIENT_ALL;
      event.cmdType = CMD_HELMET_EVENT;
      event.helmetEvent = helmetEvents.front();
      helmetEvents.pop_front();
      AppendRecord(out, event);
    }
  }
  VRMsgCenter& center = VRMsgCenter::Instance();
  for (int i = 0; i < BROADCAST_RECORD_LIMIT; ++i) {
    if (center.PeekPendingClientType() != CLIENT_ALL) break;
    VrIpcCmd cmd;
    if (!center.PopPending(cmd)) break;
    AppendRecord(out, cmd);
  }
}

HubCensus VRServerMgr::TakeCensus() {
  HubCensus answer;
  {
    std::lock_guard<std::mutex> guard(censusLock);
    answer = census;
  }
  censusWanted.store(true, std::memory_order_relaxed);
  return answer;
}

void VRServerMgr::OnCycleEnd(const VRClientList& clients) {
  // Fed only from here: a loop that stops cycling (a sensor call that never
  // returns) starves the watchdog, and the manager restarts the service.
  FeedWatchdog();
  const int32_t count = static_cast<int32_t>(clients.size());
  if (censusWanted.load(std::memory_order_relaxed)) {
    HubCensus counted;
    counted.clients = static_cast<uint32_t>(clients.size());
    for (const auto& client : clients) {
      auto* remote = dynamic_cast<const VRRemotSocket*>(client.get());
      if (remote == nullptr) continue;
      ++counted.clientsByType[remote->ClientType()];
      counted.echoesQueued += remote->EchoCount();
    }
    censusWanted.store(false, std::memory_order_relaxed);
    std::lock_guard<std::mutex> guard(censusLock);
    census = std::move(counted);
  }
  {
    std::lock_guard<std::mutex> guard(clientCountLock);
    if (VRSetClientCountFn setCount = VRSensorApi::Instance().SetClientCount) setCount(count);
  }
  VRMsgCenter& center = VRMsgCenter::Instance();
  if (count == 0) {
    center.PurgeBroadcastPending();
    return;
  }
  const int32_t addressee = center.PeekPendingClientType();
  if (addressee == CLIENT_ALL || addressee == CLIENT_NONE) return;
  for (const auto& client : clients) {
    auto* remote = dynamic_cast<const VRRemotSocket*>(client.get());
    if (remote != nullptr && remote->ClientType() == addressee) return;
  }
  VrIpcCmd cmd;
  if (!center.PopPending(cmd)) return;
  if (!center.BackupHasRoom(cmd)) {
    const FixedLogLine& full = SERVER_MGR_LOG_BACKUP_FULL;
    if (VRLogBudgetAdmits(full, 0)) {
      VRLog(full, FormatText(full.format, static_cast<unsigned>(VRMsgCenter::QUEUE_RECORD_LIMIT),
                             static_cast<unsigned>(VRMsgCenter::QUEUE_PATH_BYTE_LIMIT), addressee));
    }
    return;
  }
  // Clients' requests, one a cycle at most: budgeted. No connection is at
  // hand here (the sender may be gone), so the line has one budget. Logged
  // before the record becomes visible in the backup queue, so that whoever
  // sees it there finds its line written.
  const FixedLogLine& line = SERVER_MGR_LOG_TO_BACKUP;
  if (VRLogBudgetAdmits(line, 0)) {
    // The record's bytes as text up to their first zero, as a C string.
    const std::wstring record = platform::AnsiToWide(BeforeFirstZero(SerializeIpcCmd(cmd)));
    VRLog(line, FormatText(line.format, record.c_str(), addressee));
  }
  // This thread is the only one that adds to the backup queue: the room
  // found above is still there.
  center.PushBackup(cmd);
}

bool VRServerMgr::HelmetCallback(int32_t eventCode, void* context) {
  if (context == nullptr) return true;
  auto* server = static_cast<VRServerMgr*>(context);
  std::lock_guard<std::mutex> guard(server->eventLock);
  if (server->helmetOpen) server->helmetEvents.push_back(eventCode);
  return true;
}

size_t VRServerMgr::HelmetEventCount() {
  std::lock_guard<std::mutex> guard(eventLock);
  return helmetEvents.size();
}

int32_t VRServerMgr::PortFromSetting(const std::wstring& value) {
  // wcstol reads as atoi would, but without atoi's undefined overflow; the
  // listener uses the low 16 bits of whatever it gets.
  long number = std::wcstol(value.c_str(), nullptr, 10);
  return static_cast<int32_t>(number);
}

void VRServerMgr::ServerThreadProc(void* server) {
  auto* self = static_cast<VRServerMgr*>(server);
  if (self == nullptr) return;
  self->SetPort(PortFromSetting(VRIoXmlFile::GetInstance().GetValue(PORT_SETTING)));
  self->Run();
}
