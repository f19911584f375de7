// Linux: SIGPIPE's action is set to SIG_DFL and put back; a send meets the
// reset itself (ECONNRESET) or, once that was reported, a broken pipe; a
// receive meets the reset.
#include "PeerReset.h"

#include <cerrno>
#include <csignal>

namespace sockettest {

DefaultBrokenPipeAction::DefaultBrokenPipeAction() : previous_(std::signal(SIGPIPE, SIG_DFL)) {}

DefaultBrokenPipeAction::~DefaultBrokenPipeAction() { std::signal(SIGPIPE, previous_); }

std::vector<int> ResetSendCodes() { return {ECONNRESET, EPIPE}; }

int ResetRecvCode() { return ECONNRESET; }

}  // namespace sockettest
