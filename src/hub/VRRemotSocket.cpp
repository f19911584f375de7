#include "hub/VRRemotSocket.h"

#include "hub/HubLog.h"
#include "hubrecord/VRMsgCenter.h"
#include "hubrecord/VRPacket.h"
#include "ipc/IpcCmdConvert.h"
#include "log/LogUtility.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "sensor/VRSensorApi.h"
#include "util/FormatText.h"

namespace {

// Every line of a remote client is caused by its peer, so each goes through
// the log budget, keyed by the connection; the text is made only for a line
// that will be written.
uint64_t LogKey(const VRRemotSocket* client) { return reinterpret_cast<uintptr_t>(client); }

bool Admits(const FixedLogLine& line, const VRRemotSocket* client) { return VRLogBudgetAdmits(line, LogKey(client)); }

// The three playback log lines print the same three values.
void LogPlayback(const FixedLogLine& line, const VRRemotSocket* client, const VrIpcCmd& cmd, int32_t clientType) {
  if (!Admits(line, client)) return;
  VRLog(line, FormatText(line.format, platform::Utf8ToWide(cmd.playPath).c_str(), cmd.playFormat, clientType));
}

void AppendRecord(VRStreamBuffer& out, const VrIpcCmd& cmd) { AppendFrame(out, SerializeIpcCmd(cmd)); }

}  // namespace

VRRemotSocket::VRRemotSocket() : lastActiveTick(platform::TickCount()) {}

VRRemotSocket::~VRRemotSocket() = default;

void VRRemotSocket::OnReceive(VRStreamBuffer& in) {
  std::string message;
  for (;;) {
    TakeFrameResult result = TakeFrame(in, message, LogKey(this));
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
}

void VRRemotSocket::Dispatch(const std::string& message) {
  VrIpcCmd cmd;
  if (!ParseIpcCmd(message, cmd)) {
    // Acting on the default record would re-type the client as 0, echo a
    // record it never sent and count garbage as a sign of life.
    if (Admits(REMOTE_LOG_UNDECODABLE, this)) {
      VRLog(REMOTE_LOG_UNDECODABLE,
            FormatText(REMOTE_LOG_UNDECODABLE.format, static_cast<unsigned>(message.size()), clientType));
    }
    return;
  }
  // A whole message that decodes: from now on the connection keeps its
  // slot by the keep-alive rules, and is never closed to make room.
  if (connection) connection->spoken = true;
  clientType = cmd.clientType;
  if (echoQueue.size() < ECHO_QUEUE_LIMIT) {
    echoQueue.push_back(cmd);
  } else if (!echoDropReported) {
    echoDropReported = true;
    if (Admits(REMOTE_LOG_ECHO_DROPPED, this)) {
      VRLog(REMOTE_LOG_ECHO_DROPPED,
            FormatText(REMOTE_LOG_ECHO_DROPPED.format, static_cast<unsigned>(ECHO_QUEUE_LIMIT), clientType));
    }
  }
  switch (cmd.cmdType) {
    case CMD_VIDEO_PLAY:
    case CMD_GAME_PLAY:
      cmd.clientType = CLIENT_PLAYER;
      if (!VRMsgCenter::Instance().PushPending(cmd)) {
        const FixedLogLine& full = REMOTE_LOG_PENDING_FULL;
        if (Admits(full, this)) {
          VRLog(full, FormatText(full.format, static_cast<unsigned>(VRMsgCenter::QUEUE_RECORD_LIMIT),
                                 static_cast<unsigned>(VRMsgCenter::QUEUE_PATH_BYTE_LIMIT), clientType));
        }
        break;
      }
      LogPlayback(cmd.cmdType == CMD_VIDEO_PLAY ? REMOTE_LOG_RECV_VIDEO : REMOTE_LOG_RECV_GAME, this, cmd, clientType);
      break;
    case CMD_GYRO_RESET:
      if (VRResetGyroFn reset = VRSensorApi::Instance().ResetGyro) reset();
      break;
    default:
      lastActiveTick = platform::TickCount();
      break;
  }
}

void VRRemotSocket::OnSend(VRStreamBuffer& out) {
  if (clientType == CLIENT_NONE) return;
  if (static_cast<uint32_t>(platform::TickCount() - lastActiveTick) > KEEPALIVE_TIMEOUT_MS) {
    if (connection) connection->state = CONN_CLOSING;
    return;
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
        LogPlayback(REMOTE_LOG_SEND_BACKUP, this, entry.cmd, clientType);
      AppendRecord(out, entry.cmd);
    }
  }
  if (center.PeekPendingClientType() == clientType) {
    VrIpcCmd cmd;
    if (center.PopPending(cmd)) {
      if (clientType == CLIENT_PLAYER && !cmd.playPath.empty()) LogPlayback(REMOTE_LOG_SEND_PENDING, this, cmd, clientType);
      AppendRecord(out, cmd);
    }
  }
}

void VRRemotSocket::OnConnect() {
  // A peer that connects and closes in a loop makes these two lines as fast
  // as the loop accepts.
  if (Admits(REMOTE_LOG_CONNECT, this)) VRLog(REMOTE_LOG_CONNECT, REMOTE_LOG_CONNECT.format);
}

void VRRemotSocket::OnClose() {
  if (Admits(REMOTE_LOG_CLOSE, this)) VRLog(REMOTE_LOG_CLOSE, REMOTE_LOG_CLOSE.format);
}
