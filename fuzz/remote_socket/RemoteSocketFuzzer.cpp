// Arbitrary bytes from a client, cut into arbitrary reads, through the
// remote client's receive and send handlers: no crash, no hang, no leak, and
// nothing left behind in the message center.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hub/VRRemotSocket.h"
#include "hubrecord/VRMsgCenter.h"
#include "socket/VRStreamBuffer.h"

namespace {

void Drain() {
  VRMsgCenter& center = VRMsgCenter::Instance();
  VrIpcCmd cmd;
  while (center.PopPending(cmd)) {
  }
  BackupEntry entry;
  while (center.PopBackup(entry)) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VRRemotSocket client;
  if (!client.connection) return 0;
  VRStreamBuffer out;
  out.Prepare();
  // The first byte picks the size of each read (1 to 256 bytes, as the
  // socket may deliver a frame in any pieces).
  size_t chunk = size > 0 ? static_cast<size_t>(data[0]) + 1 : 1;
  size_t at = size > 0 ? 1 : 0;
  while (at < size && client.connection->state == CONN_OPEN) {
    size_t n = size - at < chunk ? size - at : chunk;
    if (!client.connection->recvBuffer.Append(data + at, static_cast<uint32_t>(n))) break;
    at += n;
    client.OnReceive(client.connection->recvBuffer);
    client.OnSend(out);
    out.Consume(out.Size());
  }
  Drain();
  return 0;
}
