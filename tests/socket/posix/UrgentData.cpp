// Linux: send with MSG_OOB (the poll reports it as POLLPRI).
#include "UrgentData.h"

#include <sys/socket.h>

namespace sockettest {

bool SendUrgentByte(platform::SocketHandle socket) {
  const char byte = '!';
  return send(socket, &byte, 1, MSG_OOB | MSG_NOSIGNAL) == 1;
}

}  // namespace sockettest
