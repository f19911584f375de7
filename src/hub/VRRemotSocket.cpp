#include "hub/VRRemotSocket.h"

#include "hub/HubLog.h"
#include "hub/VRMsgCenter.h"
#include "hub/VRPacket.h"
#include "ipc/IpcCmdConvert.h"
#include "log/LogBudget.h"
#include "log/LogUtility.h"
#include "platform/Clock.h"
#include "sensor/VRSensorApi.h"
#include "util/ComUtility.h"

namespace {

void Log(const HubLogLine& line, const std::wstring& message) {
  if (CLogImpl* log = CLogUtility::Instance().GetLogImpl()) log->WriteLog(line.source, line.line, message, line.level);
}

// The three playback log lines print the same three values.
void LogPlayback(const HubLogLine& line, const VrIpcCmd& cmd, int32_t clientType) {
  Log(line, FormatText(line.format, Utf8ToWide(cmd.playPath).c_str(), cmd.playFormat, clientType));
}

void AppendRecord(VRStreamBuffer& out, const VrIpcCmd& cmd) { AppendFrame(out, SerializeIpcCmd(cmd)); }

}  // namespace

VRRemotSocket::VRRemotSocket() : lastActiveTick(platform::TickCount()) {}

VRRemotSocket::~VRRemotSocket() = default;

int VRRemotSocket::OnReceive(VRStreamBuffer& in) {
  std::string message;
  for (;;) {
    TakeFrameResult result = TakeFrame(in, message);
    if (result == FRAME_INCOMPLETE) break;
    if (result == FRAME_OVERSIZED) {
      // The framing code has logged it and dropped the bytes; the stream
      // cannot be followed any more.
      if (connection) connection->state = CONN_CLOSING;
      break;
    }
    // A malformed frame is gone; complete frames behind it need not wait
    // for the next bytes to arrive.
    if (result == FRAME_MALFORMED) continue;
    Dispatch(message);
  }
  return 0;
}

void VRRemotSocket::Dispatch(const std::string& message) {
  VrIpcCmd cmd;
  if (!ParseIpcCmd(message, cmd)) {
    // Acting on the default record would re-type the client as 0, echo a
    // record it never sent and count garbage as a sign of life.
    Log(REMOTE_LOG_UNDECODABLE,
        FormatText(REMOTE_LOG_UNDECODABLE.format, static_cast<unsigned>(message.size()), clientType));
    return;
  }
  clientType = cmd.clientType;
  if (echoQueue.size() < ECHO_QUEUE_LIMIT) {
    echoQueue.push_back(cmd);
  } else if (!echoDropReported) {
    echoDropReported = true;
    Log(REMOTE_LOG_ECHO_DROPPED,
        FormatText(REMOTE_LOG_ECHO_DROPPED.format, static_cast<unsigned>(ECHO_QUEUE_LIMIT), clientType));
  }
  switch (cmd.cmdType) {
    case CMD_VIDEO_PLAY:
    case CMD_GAME_PLAY:
      cmd.clientType = CLIENT_PLAYER;
      if (!VRMsgCenter::Instance().PushPending(cmd)) {
        const HubLogLine& full = REMOTE_LOG_PENDING_FULL;
        if (VRLogBudgetAdmits(full.source, full.line, reinterpret_cast<uintptr_t>(this), full.level)) {
          Log(full, FormatText(full.format, static_cast<unsigned>(VRMsgCenter::QUEUE_RECORD_LIMIT),
                               static_cast<unsigned>(VRMsgCenter::QUEUE_PATH_BYTE_LIMIT), clientType));
        }
        break;
      }
      LogPlayback(cmd.cmdType == CMD_VIDEO_PLAY ? REMOTE_LOG_RECV_VIDEO : REMOTE_LOG_RECV_GAME, cmd, clientType);
      break;
    case CMD_GYRO_RESET:
      if (VRResetGyroFn reset = VRSensorApi::Instance().ResetGyro) reset();
      break;
    default:
      lastActiveTick = platform::TickCount();
      break;
  }
}

int VRRemotSocket::OnSend(VRStreamBuffer& out) {
  if (clientType == CLIENT_NONE) return 0;
  if (static_cast<uint32_t>(platform::TickCount() - lastActiveTick) > KEEPALIVE_TIMEOUT_MS) {
    if (connection) connection->state = CONN_CLOSING;
    return 0;
  }
  if (!echoQueue.empty()) {
    AppendRecord(out, echoQueue.front());
    echoQueue.pop_front();
  }
  VRMsgCenter& center = VRMsgCenter::Instance();
  if (center.PeekBackupClientType() == clientType) {
    BackupEntry entry;
    if (center.PopBackup(entry)) {
      if (clientType == CLIENT_PLAYER && !entry.cmd.playPath.empty())
        LogPlayback(REMOTE_LOG_SEND_BACKUP, entry.cmd, clientType);
      AppendRecord(out, entry.cmd);
    }
  }
  if (center.PeekPendingClientType() == clientType) {
    VrIpcCmd cmd;
    if (center.PopPending(cmd)) {
      if (clientType == CLIENT_PLAYER && !cmd.playPath.empty()) LogPlayback(REMOTE_LOG_SEND_PENDING, cmd, clientType);
      AppendRecord(out, cmd);
    }
  }
  return 0;
}

int VRRemotSocket::OnConnect() {
  Log(REMOTE_LOG_CONNECT, REMOTE_LOG_CONNECT.format);
  return 0;
}

int VRRemotSocket::OnClose() {
  Log(REMOTE_LOG_CLOSE, REMOTE_LOG_CLOSE.format);
  return 0;
}
