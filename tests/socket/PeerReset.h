// How the system shows a peer's reset to the other side: the codes its
// failed sends and receives carry, and the broken-pipe signal where the system has
// one (Linux). For the guard's life that signal takes its default action,
// which ends the process: a send to a reset peer that does not suppress
// the signal then ends the test instead of passing unseen. The action
// before comes back at the end. Windows has no such signal; there the guard
// does nothing.
//
// Threads: the signal's action is the process's; one guard at a time.
#pragma once
#include <vector>

namespace sockettest {

class DefaultBrokenPipeAction {
 public:
  DefaultBrokenPipeAction();
  ~DefaultBrokenPipeAction();
  DefaultBrokenPipeAction(const DefaultBrokenPipeAction&) = delete;
  DefaultBrokenPipeAction& operator=(const DefaultBrokenPipeAction&) = delete;

 private:
  void (*previous_)(int) = nullptr;
};

// The system's codes of a send to a connection its peer has reset (the
// first failure and any after it).
std::vector<int> ResetSendCodes();
// The system's code of the first receive after the peer's reset.
int ResetRecvCode();

}  // namespace sockettest
