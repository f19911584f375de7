// The web side of `vrctl view`: a small HTTP server on 127.0.0.1 that
// serves the page's embedded assets, streams the live board (ViewBoard) to
// each open tab as server-sent events, and passes the page's buttons to the
// command. The HTTP protocol itself is cpp-httplib's.
//
// Every request must carry the run's token (the query's `token`, or the
// header X-View-Token), name this server as its Host (127.0.0.1:PORT, so
// that a foreign name resolved to 127.0.0.1 by DNS rebinding is refused),
// and carry no foreign Origin; a POST must also come from this origin and
// carry the token in its header, which a cross-site form cannot set.
// Anything else is answered 403.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// At most this many samples a second reach a tab, however fast they come.
inline constexpr int VIEW_MAX_SAMPLES_PER_SECOND = 60;
// An idle stream sends a comment this often, so that a closed tab's
// connection is noticed and its thread freed.
inline constexpr int VIEW_HEARTBEAT_MS = 5000;
// How long Stop waits for the connections to end: a stream ends at the
// board's stop, a request being read within the server's read time-out
// unless its peer keeps it going a byte at a time.
inline constexpr int VIEW_STOP_WAIT_MS = 2000;
// Tabs streaming at once; one more is answered 503 (each holds a thread).
inline constexpr int VIEW_MAX_STREAMS = 4;
// Helmet events kept for a tab that opens later.
inline constexpr size_t VIEW_EVENTS_KEPT = 100;

// What the tabs show, written by the command's thread and read by the
// streams. Each part has its own serial number, so that a stream sends
// only what changed since it last looked. Any thread.
class ViewBoard {
 public:
  struct Event {
    uint64_t serial = 0;
    std::string json;  // the event's data line
  };
  // What changed since a stream's last look.
  struct Cursor {
    uint64_t sample = 0, event = 0, status = 0, link = 0;
    std::chrono::steady_clock::time_point lastSample{};
  };

  // The newest orientation, as a JSON object.
  void SetSample(std::string json);
  void AddHelmetEvent(std::string json);
  // The service's status (a JSON object), and whether and how its client
  // port answers (a JSON object).
  void SetStatus(std::string json);
  void SetLink(std::string json);
  // Wakes every stream for its end.
  void Stop();

  // Waits up to `wait` for something that the cursor has not seen (a
  // sample no sooner than the rate allows) and appends it to `out` as
  // server-sent events. False once stopped.
  bool Next(Cursor& cursor, std::chrono::milliseconds wait, std::string& out);

 private:
  std::mutex lock;
  std::condition_variable changed;
  bool stopped = false;
  uint64_t serial = 0;
  uint64_t sampleSerial = 0, statusSerial = 0, linkSerial = 0;
  std::string sample, status, link;
  std::deque<Event> events;
};

// What a button did: the HTTP status and a sentence for the page.
struct ViewActionResult {
  int httpStatus = 200;
  std::string message;
};
// Runs one of the page's actions ("reset-gyro", "sensor-on", "sensor-off").
using ViewAction = std::function<ViewActionResult(const std::string& action)>;

class ViewServer {
 public:
  ViewServer(ViewBoard& board, std::string token, ViewAction action);
  ~ViewServer();
  ViewServer(const ViewServer&) = delete;
  ViewServer& operator=(const ViewServer&) = delete;

  // Binds 127.0.0.1:port (0: a free port). False with a reason.
  bool Bind(int port, std::string& error);
  int Port() const;
  // Serves on a thread of its own until Stop; returns once it serves (or
  // could not), so that a Stop right after it is never missed.
  void Start();
  // Ends the serving and waits for its connections to end, at most
  // VIEW_STOP_WAIT_MS: false when one would not end in that time (a peer
  // that keeps a request unfinished). Its thread is then left to the end of
  // the process, which should come next.
  bool Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

// The run's token: 32 bytes of the OS's random source as 64 hex digits;
// empty when the source fails.
std::string NewViewToken();
// Whether `given` is `token`, in a time that does not tell how much of it
// matched.
bool SameToken(const std::string& given, const std::string& token);
