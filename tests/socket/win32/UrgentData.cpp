// Windows: send with MSG_OOB (WSAPoll reports it as POLLRDBAND).
#include "UrgentData.h"

#include <winsock2.h>

namespace sockettest {

bool SendUrgentByte(platform::SocketHandle socket) {
  const char byte = '!';
  return send(socket, &byte, 1, MSG_OOB) == 1;
}

}  // namespace sockettest
