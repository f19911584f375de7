// For the guard's life the broken-pipe signal takes its default action,
// which ends the process, where the system has that signal (Linux): a send
// to a reset peer that does not suppress the signal then ends the test
// instead of passing unseen. The action before comes back at the end.
// Windows has no such signal; there the guard does nothing.
//
// Threads: the signal's action is the process's; one guard at a time.
#pragma once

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

}  // namespace sockettest
