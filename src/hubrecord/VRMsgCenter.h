// VRMsgCenter: the process-wide queues of command records. The pending
// queue holds records waiting for a client of their addressed type; the
// backup queue holds records whose addressee was not connected, for at most
// 10 seconds. Every operation takes its queue's lock for its whole duration
// and copies records in and out; no reference into a queue is handed out.
// Both queues are bounded (QUEUE_RECORD_LIMIT records, QUEUE_PATH_BYTE_LIMIT
// bytes of playPath): a peer that floods playback requests must not grow
// the service's memory. A push that does not fit answers false and leaves
// the queue as it was; the caller reports the drop.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>

#include "hubrecord/VrIpcCmd.h"

struct BackupEntry {
  uint32_t enqueueTick = 0;
  VrIpcCmd cmd;
};

class VRMsgCenter {
 public:
  // The process-wide object, created on the first call (made by the service
  // thread during start-up, before the server thread exists).
  static VRMsgCenter& Instance();

  // Records older than this many milliseconds leave the backup queue.
  static constexpr uint32_t BACKUP_MAX_AGE_MS = 10000;

  // Each queue holds at most this many records...
  static constexpr size_t QUEUE_RECORD_LIMIT = 1024;
  // ...and at most this many bytes of playPath: 1024 paths of PATH_MAX
  // (4096) bytes, so real paths never meet this bound before the count.
  static constexpr size_t QUEUE_PATH_BYTE_LIMIT = QUEUE_RECORD_LIMIT * 4096;

  // Appends a copy at the back; false (nothing queued) when the queue is
  // full by either bound.
  bool PushPending(const VrIpcCmd& cmd);
  // clientType of the front record, or CLIENT_NONE when empty.
  int32_t PeekPendingClientType();
  // False (out untouched) when empty; else moves the front record to out.
  bool PopPending(VrIpcCmd& out);
  // Removes every CLIENT_ALL record; the others keep their order.
  void PurgeBroadcastPending();

  // Appends an entry stamped with the current tick; false (nothing queued)
  // when the queue is full by either bound.
  bool PushBackup(const VrIpcCmd& cmd);
  // Whether PushBackup would take cmd now.
  bool BackupHasRoom(const VrIpcCmd& cmd);
  // CLIENT_NONE when empty. Else the front record's clientType while it is
  // at most 10000 ms old; an older front entry is discarded (one per call)
  // and CLIENT_NONE answered.
  int32_t PeekBackupClientType();
  bool PopBackup(BackupEntry& out);

  // For tests and diagnostics.
  size_t PendingCount();
  size_t BackupCount();

  VRMsgCenter() = default;
  VRMsgCenter(const VRMsgCenter&) = delete;
  VRMsgCenter& operator=(const VRMsgCenter&) = delete;

 private:
  std::mutex backupLock;
  std::deque<BackupEntry> backupQueue;
  size_t backupPathBytes = 0;
  std::mutex pendingLock;
  std::deque<VrIpcCmd> pendingQueue;
  size_t pendingPathBytes = 0;
};
