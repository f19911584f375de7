// ZIDoviviv: the VRDataServer service process.
#include "platform/ServiceHost.h"
#include "service/ServiceHost.h"
#include "service/ZIDovivivImpl.h"

namespace {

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
