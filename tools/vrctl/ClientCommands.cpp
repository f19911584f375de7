// vrctl watch | play-video PATH | play-game PATH | reset-gyro.
#include "ClientCommands.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <vector>

#include "VrctlCommand.h"
#include "config/VRIoXmlFile.h"
#include "hub/VRServerMgr.h"
#include "util/Paths.h"
#include "vrclient/HubClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using vrclient::HubClient;
using vrclient::HubMessage;

// Pads to seven characters with two decimals, so 5.5 becomes "   5.50" and the columns line up
// from -999.99 to 9999.99.
std::string Fixed(double value) {
  // Never "-0.00" for a value that rounds to zero.
  if (std::fabs(value) < 0.005) value = 0;
  char text[32];
  std::snprintf(text, sizeof(text), "%7.2f", value);
  return text;
}

// A message of vrctl's type. vrctl has always sent the gesture and the
// rotation filled as the service fills its own records (value -1, the
// identity), and the player sees them in the request: kept so.
HubMessage VrctlMessage(int32_t cmdType) {
  HubMessage cmd;
  cmd.clientType = VRCTL_CLIENT_TYPE;
  cmd.cmdType = cmdType;
  cmd.hasGesture = true;
  cmd.gestureValue = -1;
  cmd.hasRotation = true;
  cmd.w = 1;
  return cmd;
}

// Sends one record and waits for its echo: the proof that the service
// took it.
int SendAndConfirm(VrctlContext& context, const char* name, const HubMessage& cmd) {
  HubClient client;
  int port = 0;
  if (!ConnectToService(context, client, port)) return VRCTL_EXIT_NOT_DELIVERED;
  if (!client.Send(cmd)) {
    context.err << "vrctl: the connection to port " << port << " failed while sending\n";
    return VRCTL_EXIT_NOT_DELIVERED;
  }
  // The time runs from the end of the send, so a slow connect does not shorten the wait for the
  // answer.
  auto deadline = Clock::now() + std::chrono::milliseconds(VRCTL_ANSWER_TIMEOUT_MS);
  std::vector<HubMessage> messages;
  while (Clock::now() < deadline) {
    messages.clear();
    // Waits 20 ms at most, so the deadline is looked at again even when nothing arrives.
    bool open = client.Receive(20000, messages);
    for (const HubMessage& m : messages) {
      // Records that are not the echo can arrive on the same connection. Client type, command and
      // path together pick it out; for a reset the path is empty on both sides.
      if (m.decoded && m.clientType == cmd.clientType && m.cmdType == cmd.cmdType && m.playPath == cmd.playPath) {
        context.out << name << ": accepted by the service on port " << port << "\n";
        return VRCTL_EXIT_OK;
      }
    }
    // Tested after the messages, so that an echo handed over together with the end of the
    // connection still counts.
    if (!open) {
      context.err << "vrctl: the service on port " << port << " closed the connection before answering\n";
      return VRCTL_EXIT_NOT_DELIVERED;
    }
  }
  context.err << "vrctl: no answer from port " << port << " within " << VRCTL_ANSWER_TIMEOUT_MS / 1000
              << " s (is it the service's client port?)\n";
  return VRCTL_EXIT_NOT_DELIVERED;
}

// Checks the whole argument list before it connects, so a usage error never reaches the service.
// PATH and --format may come in either order, and the format is 0 when not given.
int Playback(VrctlContext& context, const char* name, int32_t cmdType) {
  std::string path;
  int32_t format = 0;
  const std::vector<std::string>& args = context.arguments;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--format" && i + 1 < args.size()) {
      char* end = nullptr;
      long value = std::strtol(args[i + 1].c_str(), &end, 10);
      // end still at the start means no digits were read, and a character left at end means
      // trailing text, as in "12x". The range test matters where long is wider than 32 bits.
      if (end == args[i + 1].c_str() || *end != 0 || value < INT32_MIN || value > INT32_MAX) {
        context.err << "vrctl: " << name << ": --format needs an integer, not: " << args[i + 1] << "\n";
        return VRCTL_EXIT_USAGE;
      }
      format = static_cast<int32_t>(value);
      // Skips the number, which would otherwise be taken for the PATH.
      ++i;
    } else if (path.empty() && !args[i].empty()) {
      path = args[i];
    } else {
      // A second path lands here, and so does an empty argument.
      context.err << "vrctl: " << name << " takes one PATH and an optional --format N\n";
      return VRCTL_EXIT_USAGE;
    }
  }
  if (path.empty()) {
    context.err << "vrctl: " << name << " needs a PATH\n";
    return VRCTL_EXIT_USAGE;
  }
  HubMessage cmd = VrctlMessage(cmdType);
  cmd.playPath = path;
  cmd.playFormat = format;
  return SendAndConfirm(context, name, cmd);
}

int PlayVideo(VrctlContext& context) { return Playback(context, "play-video", vrclient::CMD_VIDEO_PLAY); }
int PlayGame(VrctlContext& context) { return Playback(context, "play-game", vrclient::CMD_GAME_PLAY); }

// Stays silent, so that the service neither types nor times it out: it sees
// what every client sees.
int Watch(VrctlContext& context) {
  // Zero means no time limit. It cannot come from the command line, because a given value must be
  // above 0.
  double seconds = 0;
  const std::vector<std::string>& args = context.arguments;
  if (!args.empty()) {
    char* end = nullptr;
    // end stays null unless the arguments have exactly this form. The next line tests for null
    // first, before it touches args[1], which may not exist.
    if (args.size() == 2 && args[0] == "--seconds") seconds = std::strtod(args[1].c_str(), &end);
    // Written as !(seconds > 0) so that NaN, for which every comparison is false, is refused as
    // well.
    if (end == nullptr || end == args[1].c_str() || *end != 0 || !(seconds > 0)) {
      context.err << "vrctl: watch takes only --seconds S (S > 0)\n";
      return VRCTL_EXIT_USAGE;
    }
  }
  HubClient client;
  int port = 0;
  if (!ConnectToService(context, client, port)) return VRCTL_EXIT_NOT_DELIVERED;
  context.out << "watching 127.0.0.1:" << port << (seconds > 0 ? "" : " (Ctrl+C ends)") << std::endl;
  const auto printInterval = std::chrono::milliseconds(VRCTL_WATCH_PRINT_INTERVAL_MS);
  // Without a limit the end lies at the clock's last time point, so the loop runs until the
  // connection closes or the process is stopped.
  const auto end = seconds > 0 ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(seconds))
                               : Clock::time_point::max();
  // Set to now, so the first sample is printed at once rather than after an interval.
  auto nextPrint = Clock::now();
  bool haveSample = false;
  HubMessage latest;
  std::vector<HubMessage> messages;
  while (Clock::now() < end) {
    messages.clear();
    bool open = client.Receive(50000, messages);
    for (const HubMessage& m : messages) {
      if (!m.decoded) {
        context.out << "undecodable message" << std::endl;
      } else if (m.cmdType == vrclient::CMD_GYRO_DATA) {
        // Only the newest sample is kept, which holds a fast stream to one line per interval;
        // events and other records are printed as they come.
        latest = m;
        haveSample = true;
      } else if (m.cmdType == vrclient::CMD_HELMET_EVENT) {
        context.out << "helmet event " << m.helmetEvent << HelmetEventName(m.helmetEvent) << std::endl;
      } else {
        context.out << "record cmdType=" << m.cmdType << " clientType=" << m.clientType << " playPath=" << m.playPath
                    << " playFormat=" << m.playFormat << " param1=" << m.param1 << " param2=" << m.param2
                    << " param3=" << m.param3 << std::endl;
      }
    }
    // Stands outside the message loop so that a held-back sample is printed when its time comes,
    // even if nothing new arrives. With samples at 0, 10 and 150 ms, the first is printed at once
    // and the third at about 200 ms.
    if (haveSample && Clock::now() >= nextPrint) {
      vrclient::YawPitchRoll o = vrclient::ToYawPitchRoll(latest.w, latest.x, latest.y, latest.z);
      context.out << "orientation  yaw " << Fixed(o.yaw) << "  pitch " << Fixed(o.pitch) << "  roll "
                  << Fixed(o.roll) << std::endl;
      // Keeps an old sample from being printed again after the stream stops.
      haveSample = false;
      nextPrint = Clock::now() + printInterval;
    }
    // Comes last so that what was received before the close is still shown.
    if (!open) {
      context.err << "vrctl: the service on port " << port << " closed the connection\n";
      return VRCTL_EXIT_NOT_DELIVERED;
    }
  }
  return VRCTL_EXIT_OK;
}

}  // namespace

int ResetGyro(VrctlContext& context) {
  if (!context.arguments.empty()) {
    context.err << "vrctl: reset-gyro takes no arguments\n";
    return VRCTL_EXIT_USAGE;
  }
  return SendAndConfirm(context, "reset-gyro", VrctlMessage(vrclient::CMD_GYRO_RESET));
}

int DefaultClientPort(const std::wstring& directory) {
  VRIoXmlFile& settings = VRIoXmlFile::GetInstance();
  if (settings.LoadFile(JoinPath(directory, L"etc/VRDovra.data"))) {
    // The listener uses the low 16 bits of the setting, so vrctl does too.
    uint16_t port = static_cast<uint16_t>(VRServerMgr::PortFromSetting(settings.GetValue(VRServerMgr::PORT_SETTING)));
    // A port of 0 cannot be connected to, so it falls back to the default just as an unreadable
    // file does. A setting of 65536 ends there too, while 70000 gives 4464.
    if (port != 0) return port;
  }
  return VRCTL_DEFAULT_PORT;
}

// Sets port before it tries to connect, so callers can name it in their later messages.
bool ConnectToService(VrctlContext& context, HubClient& client, int& port) {
  port = ClientPort(context);
  std::string error;
  if (client.Connect(port, &error)) return true;
  context.err << "vrctl: " << error << " (is the service running?)\n";
  return false;
}

const char* HelmetEventWord(int32_t code) {
  switch (code) {
    case vrclient::HELMET_PUT_ON:
      return "put on";
    case vrclient::HELMET_TAKEN_OFF:
      return "taken off";
    default:
      return "";
  }
}

// A code without a word gives an empty text, so watch shows the bare number.
std::string HelmetEventName(int32_t code) {
  const std::string word = HelmetEventWord(code);
  return word.empty() ? word : " (" + word + ")";
}

// A port of 0 or less counts as not given; the settings file is read only in that case.
int ClientPort(const VrctlContext& context) {
  return context.port > 0 ? context.port : DefaultClientPort(GetModuleDirectory());
}

// Watch, PlayVideo and PlayGame are in the unnamed namespace and cannot be named from another
// source file, so their entries have to stay here.
VRCTL_COMMAND("watch", "print orientation (yaw/pitch/roll), helmet events and records [--seconds S]", Watch);
VRCTL_COMMAND("play-video", "ask the player to play the video PATH [--format N]", PlayVideo);
VRCTL_COMMAND("play-game", "ask the player to start the game PATH [--format N]", PlayGame);
VRCTL_COMMAND("reset-gyro", "re-centre the headset orientation", ResetGyro);
