/*
 * Keeps two independent first-in, first-out queues of command records, each guarded by its own
 * mutex and paired with a running total of playPath bytes that must change together with its
 * deque. No operation takes both locks. A peek and the pop after it are separate lock holds, so
 * they refer to the same record only while a single thread removes records from that queue.
 */
#include "hubrecord/VRMsgCenter.h"

#include <algorithm>

#include "platform/Clock.h"

VRMsgCenter& VRMsgCenter::Instance() {
  static VRMsgCenter center;
  return center;
}

namespace {
// Whether one more record with a path of pathBytes fits beside count records
// holding bytes of paths.
bool Fits(size_t count, size_t bytes, size_t pathBytes) {
  // The subtraction cannot wrap, because each push passes this test before adding to bytes; a sum
  // could overflow instead. With 4194000 of 4194304 bytes held, a 304-byte path fits and a
  // 305-byte one does not.
  return count < VRMsgCenter::QUEUE_RECORD_LIMIT && pathBytes <= VRMsgCenter::QUEUE_PATH_BYTE_LIMIT - bytes;
}
}  // namespace

bool VRMsgCenter::PushPending(const VrIpcCmd& cmd) {
  std::lock_guard<std::mutex> guard(pendingLock);
  if (!Fits(pendingQueue.size(), pendingPathBytes, cmd.playPath.size())) return false;
  pendingQueue.push_back(cmd);
  pendingPathBytes += cmd.playPath.size();
  return true;
}

int32_t VRMsgCenter::PeekPendingClientType() {
  std::lock_guard<std::mutex> guard(pendingLock);
  return pendingQueue.empty() ? CLIENT_NONE : pendingQueue.front().clientType;
}

bool VRMsgCenter::PopPending(VrIpcCmd& out) {
  std::lock_guard<std::mutex> guard(pendingLock);
  if (pendingQueue.empty()) return false;
  out = pendingQueue.front();
  pendingPathBytes -= pendingQueue.front().playPath.size();
  pendingQueue.pop_front();
  return true;
}

void VRMsgCenter::PurgeBroadcastPending() {
  std::lock_guard<std::mutex> guard(pendingLock);
  auto isAll = [](const VrIpcCmd& c) { return c.clientType == CLIENT_ALL; };
  if (std::none_of(pendingQueue.begin(), pendingQueue.end(), isAll)) return;
  pendingQueue.erase(std::remove_if(pendingQueue.begin(), pendingQueue.end(), isAll), pendingQueue.end());
  // The erased records' path lengths are gone, so the total is rebuilt from the survivors.
  pendingPathBytes = 0;
  for (const VrIpcCmd& c : pendingQueue) pendingPathBytes += c.playPath.size();
}

bool VRMsgCenter::PushBackup(const VrIpcCmd& cmd) {
  std::lock_guard<std::mutex> guard(backupLock);
  if (!Fits(backupQueue.size(), backupPathBytes, cmd.playPath.size())) return false;
  backupQueue.push_back(BackupEntry{platform::TickCount(), cmd});
  backupPathBytes += cmd.playPath.size();
  return true;
}

// The answer outlives the lock only while no other thread pushes; a pop in between just adds room.
bool VRMsgCenter::BackupHasRoom(const VrIpcCmd& cmd) {
  std::lock_guard<std::mutex> guard(backupLock);
  return Fits(backupQueue.size(), backupPathBytes, cmd.playPath.size());
}

int32_t VRMsgCenter::PeekBackupClientType() {
  std::lock_guard<std::mutex> guard(backupLock);
  if (backupQueue.empty()) return CLIENT_NONE;
  // Unsigned subtraction survives the tick counter's wrap: enqueued at 4294967290 and read at 10,
  // the age is 16.
  uint32_t age = platform::TickCount() - backupQueue.front().enqueueTick;
  if (age <= BACKUP_MAX_AGE_MS) return backupQueue.front().cmd.clientType;
  backupPathBytes -= backupQueue.front().cmd.playPath.size();
  backupQueue.pop_front();
  return CLIENT_NONE;
}

// Applies no age test: expired entries are filtered only by a preceding PeekBackupClientType.
bool VRMsgCenter::PopBackup(BackupEntry& out) {
  std::lock_guard<std::mutex> guard(backupLock);
  if (backupQueue.empty()) return false;
  out = backupQueue.front();
  backupPathBytes -= backupQueue.front().cmd.playPath.size();
  backupQueue.pop_front();
  return true;
}

size_t VRMsgCenter::PendingCount() {
  std::lock_guard<std::mutex> guard(pendingLock);
  return pendingQueue.size();
}

size_t VRMsgCenter::BackupCount() {
  std::lock_guard<std::mutex> guard(backupLock);
  return backupQueue.size();
}
