// vrctl's client commands: they talk to the service's loopback client port
// as any client process does (see docs/protocol.md).
#pragma once
#include <cstdint>
#include <string>

struct VrctlContext;
namespace vrclient {
class HubClient;
}

// The client type vrctl declares when it sends: none of the types the
// service treats specially (0 all, 3 player, 8 none).
inline constexpr int32_t VRCTL_CLIENT_TYPE = 9;
inline constexpr int VRCTL_DEFAULT_PORT = 8168;
// How long a sending command waits for the service's echo.
inline constexpr int VRCTL_ANSWER_TIMEOUT_MS = 3000;
// watch prints the orientation at most this often.
inline constexpr int VRCTL_WATCH_PRINT_INTERVAL_MS = 200;

// The port the service's clients use: "ServerLocal/Port" of
// etc/VRDovra.data in directory (read as the service reads it), else 8168.
int DefaultClientPort(const std::wstring& directory);
// --port when given, else DefaultClientPort of vrctl's own folder.
int ClientPort(const VrctlContext& context);

// Connects client to the service's client port (ClientPort), which it puts
// in port. False with a one-line reason on context.err.
bool ConnectToService(VrctlContext& context, vrclient::HubClient& client, int& port);
// "put on", "taken off" or "" for a helmet event code.
const char* HelmetEventWord(int32_t code);
// The same as a line shows it after the code: " (put on)", or "".
std::string HelmetEventName(int32_t code);
// vrctl reset-gyro: sends the reset and waits for the service's echo.
int ResetGyro(VrctlContext& context);
// The service's version as its status file reports it (what `vrctl status`
// shows); empty when no believable status file is found.
std::string RunningServiceVersion();
