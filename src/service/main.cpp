// ZIDoviviv: the VRDataServer service process.
#include <cstdio>
#include <cstdlib>

#include "platform/ProgramArguments.h"
#include "platform/ServiceHost.h"
#include "service/ServiceHost.h"
#include "service/ServiceOptions.h"
#include "service/ZIDovivivImpl.h"

namespace {

// --help and --version are answered before the service object below is
// made (its construction already opens the shared store): this function of
// the executable's initialisation list has the first priority, with the
// signal block below (which touches nothing outside the process), and reads
// the arguments from the system (not every C library hands them to these
// functions).
__attribute__((constructor(101))) void AnswerInfoOptions() {
  const std::vector<std::string> arguments = platform::ProgramArguments();
  if (arguments.empty()) return;
  std::string text;
  if (!ServiceInfoText(arguments, text)) return;
  const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  std::_Exit(written ? 0 : 1);
}

// Runs before every other static object of the program: threads started by
// any later initialisation must not receive the service manager's controls,
// so that only the dispatcher on the main thread does.
struct PrepareProcessFirst {
  PrepareProcessFirst() { platform::PrepareServiceProcess(); }
};
__attribute__((init_priority(101))) PrepareProcessFirst prepareProcessFirst;

// The one service object, constructed during static initialisation: its
// data server opens the shared store and registers the service there.
ZIDovivivImpl theService;

}  // namespace

int main() { return RunServiceProcess(theService); }
