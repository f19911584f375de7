// Windows: a send to a reset peer fails with a code and raises no signal,
// so there is no action to change.
#include "BrokenPipeSignal.h"

namespace sockettest {

DefaultBrokenPipeAction::DefaultBrokenPipeAction() = default;

DefaultBrokenPipeAction::~DefaultBrokenPipeAction() = default;

}  // namespace sockettest
