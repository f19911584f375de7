// Linux: SIGPIPE's action is set to SIG_DFL and put back.
#include "BrokenPipeSignal.h"

#include <csignal>

namespace sockettest {

DefaultBrokenPipeAction::DefaultBrokenPipeAction() : previous_(std::signal(SIGPIPE, SIG_DFL)) {}

DefaultBrokenPipeAction::~DefaultBrokenPipeAction() { std::signal(SIGPIPE, previous_); }

}  // namespace sockettest
