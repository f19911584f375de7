// ZIDoviviv: the VRDataServer service process.
#include "platform/ServiceHost.h"
#include "service/ServiceHost.h"
#include "service/ZIDovivivImpl.h"

namespace {

// Runs before every other static object of the program: threads started by
// any later initialisation must inherit the blocked stop signals, so that
// only the main thread's wait receives them.
struct BlockSignalsFirst {
  BlockSignalsFirst() { platform::BlockStopSignals(); }
};
__attribute__((init_priority(101))) BlockSignalsFirst blockSignalsFirst;

// The one service object, constructed during static initialisation: its
// data server opens the shared store and registers the service there.
ZIDovivivImpl theService;

}  // namespace

int main() { return RunServiceProcess(theService); }
