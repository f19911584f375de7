// The console a tool runs in: whether standard error is a terminal (where a
// progress line may rewrite itself), and Ctrl+C turned into a request that
// a long-running command reads, so that it can end its work cleanly instead
// of being ended in the middle of a write.
#pragma once

namespace platform {

// True when standard error is a terminal (a console on Windows). Any thread.
bool StandardErrorIsTerminal();

// From now on Ctrl+C (and on Linux SIGINT and SIGTERM) no longer ends the
// process but makes InterruptRequested answer true; a blocking wait may
// return early. For a tool's main thread, once, before its long work.
void CatchInterrupt();
// Whether Ctrl+C came since CatchInterrupt. Any thread.
bool InterruptRequested();

}  // namespace platform
