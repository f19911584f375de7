// vrctl view [--port N] [--no-open]: the live view in a browser. Serves a
// page on 127.0.0.1 (ViewServer) and feeds it from an ordinary client
// connection to the service (the head's orientation, helmet events) and
// from the service's status file, read once a second under the same rules
// as `vrctl status`. The page's buttons run `vrctl reset-gyro` and `vrctl
// sensor on|off`. Ends on Ctrl+C.
//
// --port here is the web page's port (default: a free one); the service's
// client port is vrctl's own option before the command (vrctl --port N
// view), as for every client command.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClientCommands.h"
#include "SensorCommands.h"
#include "StatusCommand.h"
#include "ViewServer.h"
#include "VrctlCommand.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/DefaultBrowser.h"
#include "service/StatusReport.h"
#include "vrclient/HubClient.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often a lost connection to the service is tried again.
constexpr int RECONNECT_INTERVAL_MS = 1000;
// How often the status file is read (the service rewrites it every second).
constexpr int STATUS_INTERVAL_MS = 1000;
// How long one read of the connection waits: also how soon Ctrl+C is seen.
constexpr uint32_t RECEIVE_WAIT_MICROS = 50000;
// The connection is read at most this often, everything that came at once:
// the service sends up to a thousand samples a second, a tab takes at most
// VIEW_MAX_SAMPLES_PER_SECOND, and a wake-up per sample would cost more
// than all the rest.
constexpr int READ_INTERVAL_MS = 10;

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.4f", value);
  return text;
}

// The status file's members, as strings.
std::string StatusJsonOf(bool found, const ServiceStatusReading& reading, const std::string& why) {
  std::string json = "{\"found\":" + std::string(found ? "true" : "false");
  if (!found) return json + ",\"why\":" + JsonQuoted(why) + "}";
  json += ",\"failed\":" + std::string(reading.failed ? "true" : "false") + ",\"ageMs\":" + std::to_string(reading.ageMs) +
          ",\"members\":{";
  bool first = true;
  for (const auto& [key, value] : reading.members) {
    if (value == "{}") continue;  // an inner object: its members follow
    json += (first ? "" : ",") + JsonQuoted(key) + ":" + JsonQuoted(value);
    first = false;
  }
  return json + "}}";
}

std::string LinkJson(bool connected, int port, const std::string& message) {
  return "{\"connected\":" + std::string(connected ? "true" : "false") + ",\"port\":" + std::to_string(port) +
         ",\"message\":" + JsonQuoted(message) + "}";
}

bool ViewArguments(VrctlContext& context, int& webPort, bool& open) {
  const std::vector<std::string>& args = context.arguments;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--no-open") {
      open = false;
    } else if (args[i] == "--port" && i + 1 < args.size()) {
      char* end = nullptr;
      const long value = std::strtol(args[i + 1].c_str(), &end, 10);
      if (end == args[i + 1].c_str() || *end != 0 || value < 0 || value > 65535) {
        context.err << "vrctl: view: --port needs a port number from 0 to 65535, not: " << args[i + 1] << "\n";
        return false;
      }
      webPort = static_cast<int>(value);
      ++i;
    } else {
      context.err << "vrctl: view takes only --port N (the page's port) and --no-open\n";
      return false;
    }
  }
  return true;
}

int View(VrctlContext& context) {
  int webPort = 0;
  bool open = true;
  if (!ViewArguments(context, webPort, open)) return VRCTL_EXIT_USAGE;
  // The service's port once: the settings reader is not for two threads.
  const int servicePort = ClientPort(context);
  const std::string token = NewViewToken();
  if (token.empty()) {
    context.err << "vrctl: view: the system's random source failed; no token for the page\n";
    return VRCTL_EXIT_NOT_DELIVERED;
  }

  // The buttons run the commands themselves, one at a time, on the
  // server's threads.
  std::mutex actionLock;
  auto action = [&](const std::string& name) {
    std::lock_guard<std::mutex> guard(actionLock);
    std::ostringstream out, err;
    VrctlContext command{context.channel, {}, out, err, servicePort};
    const int status = name == "reset-gyro" ? ResetGyro(command) : SendSensor(command, name == "sensor-on");
    std::string said = status == VRCTL_EXIT_OK ? out.str() : err.str();
    while (!said.empty() && said.back() == '\n') said.pop_back();
    return ViewActionResult{status == VRCTL_EXIT_OK ? 200 : 502, said};
  };

  ViewBoard board;
  ViewServer server(board, token, action);
  std::string error;
  if (!server.Bind(webPort, error)) {
    context.err << "vrctl: view: " << error << "\n";
    return VRCTL_EXIT_NOT_DELIVERED;
  }
  platform::CatchInterrupt();
  server.Start();
  const std::string address = "http://127.0.0.1:" + std::to_string(server.Port()) + "/?token=" + token;
  context.out << "vrctl view: " << address << "\n"
              << "  (the service on 127.0.0.1:" << servicePort << "; Ctrl+C ends)" << std::endl;
  if (open && platform::HasDesktopSession()) {
    platform::Error failure;
    if (!platform::OpenInDefaultBrowser(address, &failure)) {
      context.err << "vrctl: view: no browser could be opened (" << failure.Text() << "); open the address above\n";
    }
  }

  vrclient::HubClient client;
  const Clock::time_point start = Clock::now();
  Clock::time_point nextConnect = start, nextStatus = start;
  std::vector<vrclient::HubMessage> messages;
  auto sinceStart = [&]() {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  };
  while (!platform::InterruptRequested()) {
    const Clock::time_point now = Clock::now();
    if (now >= nextStatus) {
      ServiceStatusReading reading;
      std::string why;
      const bool found = ReadServiceStatus(reading, why);
      board.SetStatus(StatusJsonOf(found, reading, why));
      nextStatus = now + std::chrono::milliseconds(STATUS_INTERVAL_MS);
    }
    if (!client.IsOpen()) {
      if (now < nextConnect) {
        std::this_thread::sleep_for(std::chrono::microseconds(RECEIVE_WAIT_MICROS));
        continue;
      }
      std::string reason;
      // Silent, as `vrctl watch`: the service neither types nor times it out.
      if (client.Connect(servicePort, &reason)) {
        board.SetLink(LinkJson(true, servicePort, "connected"));
      } else {
        board.SetLink(LinkJson(false, servicePort, reason));
        nextConnect = now + std::chrono::milliseconds(RECONNECT_INTERVAL_MS);
        continue;
      }
    }
    std::this_thread::sleep_until(now + std::chrono::milliseconds(READ_INTERVAL_MS));
    messages.clear();
    const bool stillOpen = client.Receive(RECEIVE_WAIT_MICROS, messages);
    const vrclient::HubMessage* newest = nullptr;
    for (const vrclient::HubMessage& m : messages) {
      switch (vrclient::Classify(m)) {
        case vrclient::HUB_SAMPLE:
          newest = &m;
          break;
        case vrclient::HUB_HELMET_EVENT:
          board.AddHelmetEvent("{\"at\":" + std::to_string(platform::UnixTimeMsNow()) + ",\"code\":" +
                               std::to_string(m.helmetEvent) + ",\"name\":" + JsonQuoted(HelmetEventWord(m.helmetEvent)) + "}");
          break;
        default:
          break;
      }
    }
    if (newest != nullptr) {
      // The same conversion as `vrctl export` and `vrctl watch`.
      const vrclient::HubMessage& m = *newest;
      const vrclient::YawPitchRoll o = vrclient::ToYawPitchRoll(m.w, m.x, m.y, m.z);
      board.SetSample("{\"t\":" + sinceStart() + ",\"yaw\":" + Number(o.yaw) + ",\"pitch\":" + Number(o.pitch) +
                      ",\"roll\":" + Number(o.roll) + ",\"w\":" + Number(m.w) + ",\"x\":" + Number(m.x) +
                      ",\"y\":" + Number(m.y) + ",\"z\":" + Number(m.z) + "}");
    }
    if (!stillOpen) {
      client.Close();
      board.SetLink(LinkJson(false, servicePort, "the service closed the connection"));
      nextConnect = Clock::now() + std::chrono::milliseconds(RECONNECT_INTERVAL_MS);
    }
  }
  if (server.Stop()) {
    context.out << "vrctl view: ended" << std::endl;
  } else {
    context.out << "vrctl view: ended (a connection that would not finish its request was dropped)" << std::endl;
  }
  return VRCTL_EXIT_OK;
}

}  // namespace

VRCTL_COMMAND("view", "show the live orientation, events and health in a browser [--port N] [--no-open]", View);
