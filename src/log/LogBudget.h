// Log lines that outside input can trigger (a client's bad frames, a peer's
// requests, another process's messages) go through a budget, so that a
// hostile or faulty peer can neither flood the log nor grow the writer's
// queue: per source line and key (a connection, a sender) at most 20 lines a
// second, and per source line at most 100 a second over all keys. What goes
// over is counted and written as one line with the same source and line
// number, "%u similar lines suppressed", once its second has ended.
#pragma once
#include <cstdint>
#include <string>

// Writes the line through the log facade when the budget of (source, line,
// key) admits it; otherwise counts it for the summary. Answers true when the
// line was handed to the writer. `key` names the peer (0 when there is no
// peer to tell apart). Any thread.
bool VRLogBudgeted(const wchar_t* source, unsigned line, uint64_t key, const std::wstring& message, int level);
