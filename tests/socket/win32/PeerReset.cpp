// Windows: a send to a reset peer fails with a code and raises no signal,
// so there is no action to change. The code is WSAECONNRESET, or
// WSAECONNABORTED where the system itself gave the connection up; a
// receive answers WSAECONNRESET.
#include "PeerReset.h"

#include <winsock2.h>

namespace sockettest {

DefaultBrokenPipeAction::DefaultBrokenPipeAction() = default;

DefaultBrokenPipeAction::~DefaultBrokenPipeAction() = default;

std::vector<int> ResetSendCodes() { return {WSAECONNRESET, WSAECONNABORTED}; }

int ResetRecvCode() { return WSAECONNRESET; }

}  // namespace sockettest
