/*
 * Keeps the latest orientation, helmet events, service status and link state, and streams them to
 * browser tabs over a loopback HTTP server. Each setter stores its part under one mutex, stamps it
 * from one growing counter and wakes the streams; each stream waits in Next with a cursor of its
 * own and sends what is newer. A request is checked for Host, Origin and token before any route
 * sees it. Bind must succeed before Start, because those checks compare against the port that Bind
 * stores. Stop ends the board first and the HTTP server second, so that waiting streams can
 * return.
 */
#include "ViewServer.h"

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "ViewAssets.h"
#include "platform/SecureRandom.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t TOKEN_BYTES = 32;
// The page's requests are a few hundred bytes; a button's body is empty.
constexpr size_t REQUEST_BODY_LIMIT = 4096;
// Where the page's one HTML file says the token goes.
constexpr const char* TOKEN_PLACEHOLDER = "{{TOKEN}}";

// Nothing but this server's own files, no inline script or style, no
// framing by another page.
constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The type follows from the end of the name: "view.js" has 7 characters, so the last 3 are
// compared from position 4. The length test comes first because the unsigned subtraction would
// wrap for a name shorter than the suffix.
const char* ContentType(const std::string& name) {
  auto endsWith = [&](const char* suffix) {
    const std::string s = suffix;
    return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
  };
  if (endsWith(".html")) return "text/html; charset=utf-8";
  if (endsWith(".js")) return "text/javascript; charset=utf-8";
  if (endsWith(".css")) return "text/css; charset=utf-8";
  return "application/octet-stream";
}

const ViewAsset* FindAsset(const std::string& name) {
  for (size_t i = 0; i < VIEW_ASSET_COUNT; ++i) {
    if (name == VIEW_ASSETS[i].name) return &VIEW_ASSETS[i];
  }
  return nullptr;
}

// The empty line ends the event. The JSON has to be a single line, since a raw line break in it
// would end the data field early.
void AppendEvent(std::string& out, const char* type, const std::string& json) {
  out += "event: ";
  out += type;
  out += "\ndata: ";
  out += json;
  out += "\n\n";
}

}  // namespace

// --- the board -----------------------------------------------------------------

void ViewBoard::SetSample(std::string json) {
  {
    std::lock_guard<std::mutex> guard(lock);
    sample = std::move(json);
    // Samples overwrite each other, so a slow stream gets just the newest. Unlike status and link,
    // an equal sample still counts as news.
    sampleSerial = ++serial;
  }
  changed.notify_all();
}

void ViewBoard::AddHelmetEvent(std::string json) {
  {
    std::lock_guard<std::mutex> guard(lock);
    events.push_back({++serial, std::move(json)});
    // The 101st event pushes out the oldest, even if some stream has not sent it yet. Serials rise
    // from front to back, which is why Next can judge the whole queue by its last entry.
    if (events.size() > VIEW_EVENTS_KEPT) events.pop_front();
  }
  changed.notify_all();
}

void ViewBoard::SetStatus(std::string json) {
  {
    std::lock_guard<std::mutex> guard(lock);
    // Unchanged text takes no new serial, so no stream wakes or sends for it.
    if (json == status) return;
    status = std::move(json);
    statusSerial = ++serial;
  }
  changed.notify_all();
}

void ViewBoard::SetLink(std::string json) {
  {
    std::lock_guard<std::mutex> guard(lock);
    if (json == link) return;
    link = std::move(json);
    linkSerial = ++serial;
  }
  changed.notify_all();
}

void ViewBoard::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock);
    // Set under the lock, so that a stream between its check of the flag and its wait cannot miss
    // the wake-up.
    stopped = true;
  }
  changed.notify_all();
}

// A true result with `out` still empty means that the time ran out without news. A new cursor is
// all zeros, so a tab's first call delivers the current link and status and the kept events at
// once.
bool ViewBoard::Next(Cursor& cursor, std::chrono::milliseconds wait, std::string& out) {
  // At 60 samples a second the gap is 16666 microseconds.
  const auto minGap = std::chrono::microseconds(1000000 / VIEW_MAX_SAMPLES_PER_SECOND);
  const Clock::time_point end = Clock::now() + wait;
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    if (stopped) return false;
    const Clock::time_point now = Clock::now();
    const bool otherNews = statusSerial > cursor.status || linkSerial > cursor.link ||
                           (!events.empty() && events.back().serial > cursor.event);
    const bool sampleNews = sampleSerial > cursor.sample;
    const bool sampleDue = sampleNews && now - cursor.lastSample >= minGap;
    if (otherNews || sampleDue) {
      if (linkSerial > cursor.link) AppendEvent(out, "link", link);
      if (statusSerial > cursor.status) AppendEvent(out, "status", status);
      for (const Event& e : events) {
        if (e.serial > cursor.event) AppendEvent(out, "helmet", e.json);
      }
      if (!events.empty()) cursor.event = std::max(cursor.event, events.back().serial);
      cursor.link = linkSerial;
      cursor.status = statusSerial;
      // When other news goes out before the sample is due, the cursor's sample serial stays
      // behind, so the sample remains news for a later call.
      if (sampleDue) {
        AppendEvent(out, "sample", sample);
        cursor.sample = sampleSerial;
        cursor.lastSample = now;
      }
      return true;
    }
    if (now >= end) return true;
    // A sample that came too soon is sent when its turn comes; until then
    // only other news wakes the stream early.
    const Clock::time_point until = sampleNews ? std::min(end, cursor.lastSample + minGap) : end;
    // The wait gives up the mutex, so the setters can run meanwhile. Waking without cause does no
    // harm, because the loop checks everything again. With a sample sent at 100 ms and a new one
    // at 105 ms, the wait lasts until about 116.7 ms.
    changed.wait_until(guard, until);
  }
}

// --- the server ----------------------------------------------------------------

struct ViewServer::Impl {
  ViewBoard& board;
  const std::string token;
  const ViewAction action;
  httplib::Server server;
  std::thread thread;
  std::atomic<bool> ended{false};  // the serving thread is done
  // Written by Bind before the serving thread exists and only read after that, so it needs no
  // lock.
  int port = 0;
  std::atomic<int> streams{0};

  Impl(ViewBoard& board, std::string token, ViewAction action)
      : board(board), token(std::move(token)), action(std::move(action)) {}

  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port); }

  // Why the request is refused; empty when it may go on.
  std::string Refusal(const httplib::Request& request) const {
    // The match is exact, port included: "localhost" with the right port is refused too.
    if (request.get_header_value("Host") != "127.0.0.1:" + std::to_string(port)) return "foreign Host";
    const std::string origin = request.get_header_value("Origin");
    // A missing Origin passes here, since browsers leave it out of ordinary page loads; the POST
    // branch below is stricter, as a missing one reads as empty and fails there.
    if (request.has_header("Origin") && origin != Origin()) return "foreign Origin";
    const std::string site = request.get_header_value("Sec-Fetch-Site");
    if (!site.empty() && site != "same-origin" && site != "none") return "cross-site request";
    if (request.method == "POST") {
      if (origin != Origin()) return "a POST without this page's Origin";
      if (!SameToken(request.get_header_value("X-View-Token"), token)) return "no token";
      return std::string();
    }
    // Opening the address can carry the token only in the query. When the header is present it
    // alone decides, and the query is not tried as a second chance.
    const std::string given =
        request.has_header("X-View-Token") ? request.get_header_value("X-View-Token") : request.get_param_value("token");
    return SameToken(given, token) ? std::string() : "no token";
  }

  // Runs in the constructor, before the port is known; the handlers read the port through `this`
  // at request time. They also need the Impl to stay at its address.
  void Route() {
    server.set_payload_max_length(REQUEST_BODY_LIMIT);
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      const std::string refusal = Refusal(request);
      if (refusal.empty()) return httplib::Server::HandlerResponse::Unhandled;
      response.status = 403;
      response.set_content("refused: " + refusal + "\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    });
    server.set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
      response.set_header("Content-Security-Policy", CONTENT_SECURITY_POLICY);
      response.set_header("X-Content-Type-Options", "nosniff");
      // The page's address has the token in its query, which a Referer header would pass on.
      response.set_header("Referrer-Policy", "no-referrer");
      // The HTML is sent with the token filled in, so the browser is told to keep no copy.
      response.set_header("Cache-Control", "no-store");
    });
    server.Get("/", [this](const httplib::Request&, httplib::Response& response) {
      const ViewAsset* page = FindAsset("index.html");
      std::string html(reinterpret_cast<const char*>(page->data), page->size);
      // The token is hex digits: nothing to escape.
      for (size_t at; (at = html.find(TOKEN_PLACEHOLDER)) != std::string::npos;) {
        // Each replacement removes one placeholder and hex digits cannot form a new one, so the
        // search from the start comes to an end.
        html.replace(at, std::string(TOKEN_PLACEHOLDER).size(), token);
      }
      response.set_content(html, ContentType("index.html"));
    });
    // The pattern admits lower-case letters and hyphens before the extension, so no path
    // separators get through, and index.html cannot be fetched with its placeholder unfilled.
    server.Get(R"(/([a-z-]+\.(js|css)))", [](const httplib::Request& request, httplib::Response& response) {
      const std::string name = request.matches[1];
      const ViewAsset* asset = FindAsset(name);
      if (asset == nullptr) {
        response.status = 404;
        return;
      }
      response.set_content(reinterpret_cast<const char*>(asset->data), asset->size, ContentType(name));
    });
    server.Get("/events", [this](const httplib::Request&, httplib::Response& response) { Stream(response); });
    // The pattern is what limits the names: the command's action treats whatever is neither
    // reset-gyro nor sensor-on as switching the sensor off.
    server.Post(R"(/action/(reset-gyro|sensor-on|sensor-off))",
                [this](const httplib::Request& request, httplib::Response& response) {
                  const ViewActionResult result = action(request.matches[1]);
                  response.status = result.httpStatus;
                  response.set_content(result.message + "\n", "text/plain; charset=utf-8");
                });
  }

  void Stream(httplib::Response& response) {
    // Counting before checking keeps two simultaneous requests from both taking the last place.
    // With 4 streams open the fifth reads 4, gives its count back and is refused.
    if (streams.fetch_add(1) >= VIEW_MAX_STREAMS) {
      streams.fetch_sub(1);
      response.status = 503;
      response.set_content("too many open views\n", "text/plain; charset=utf-8");
      return;
    }
    // The provider is called repeatedly after this function has returned, so the cursor is shared
    // with it rather than kept on the stack.
    auto cursor = std::make_shared<ViewBoard::Cursor>();
    response.set_header("X-Accel-Buffering", "no");
    // The last callback runs when the response is finished with, whether or not it succeeded, and
    // gives the stream's place back.
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, cursor](size_t, httplib::DataSink& sink) {
          std::string out;
          if (!board.Next(*cursor, std::chrono::milliseconds(VIEW_HEARTBEAT_MS), out)) return false;
          // A comment line when nothing changed: a closed tab's connection
          // fails the write, which ends the stream.
          if (out.empty()) out = ":\n\n";
          return sink.write(out.data(), out.size());
        },
        [this](bool) { streams.fetch_sub(1); });
  }
};

ViewServer::ViewServer(ViewBoard& board, std::string token, ViewAction action)
    : impl(std::make_unique<Impl>(board, std::move(token), std::move(action))) {
  impl->Route();
}

ViewServer::~ViewServer() {
  if (Stop()) return;
  // A connection would not end: its thread still uses the server, which is
  // therefore kept (the process is ending).
  impl->thread.detach();
  (void)impl.release();
}

bool ViewServer::Bind(int port, std::string& error) {
  const bool bound = port == 0 ? (impl->port = impl->server.bind_to_any_port("127.0.0.1")) > 0
                               : impl->server.bind_to_port("127.0.0.1", impl->port = port);
  if (!bound) error = "cannot listen on 127.0.0.1:" + std::to_string(port) + " (in use?)";
  return bound;
}

int ViewServer::Port() const { return impl->port; }

void ViewServer::Start() {
  Impl* s = impl.get();
  // The thread holds the Impl and not the ViewServer, so the destructor can leave the Impl behind
  // for a thread that has not ended.
  s->thread = std::thread([s] {
    s->server.listen_after_bind();
    s->ended = true;
  });
  // The server takes a stop only once it runs: wait for that.
  while (!s->server.is_running() && !s->ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool ViewServer::Stop() {
  Impl* s = impl.get();
  if (s == nullptr || !s->thread.joinable()) return true;
  // A stream may be waiting up to 5000 ms for its heartbeat, longer than the 2000 ms allowed
  // below, so the board has to wake it first.
  s->board.Stop();
  // Once only (a second stop trips the server's own check); Start made
  // sure it runs, so that this one is not lost.
  s->server.stop();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(VIEW_STOP_WAIT_MS);
  while (!s->ended && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!s->ended) return false;
  s->thread.join();
  return true;
}

std::string NewViewToken() {
  unsigned char bytes[TOKEN_BYTES];
  if (!platform::SecureRandomBytes(bytes, sizeof(bytes))) return std::string();
  std::string hex;
  char digits[3];
  for (unsigned char b : bytes) {
    // Two digits even for small values (10 becomes "0a") keep the length at 64; the third char of
    // the buffer is for the terminator.
    std::snprintf(digits, sizeof(digits), "%02x", b);
    hex += digits;
  }
  return hex;
}

// An empty token matches nothing, not even an empty `given`.
bool SameToken(const std::string& given, const std::string& token) {
  // The token's length is no secret; its bytes are all compared.
  if (given.size() != token.size() || token.empty()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < token.size(); ++i) {
    // The XOR is zero only for equal bytes, and the OR keeps every bit that ever differed, so the
    // loop needs no early exit.
    difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return difference == 0;
}
