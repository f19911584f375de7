// The command table of vrctl. A command is one or more words ("sensor on")
// and a handler; each source file registers its own commands at static
// initialisation with VRCTL_COMMAND, so a new group of commands is a new
// file and nothing else changes. main() picks the command whose words match
// the start of the arguments, the longest match winning.
#pragma once
#include <iosfwd>
#include <string>
#include <vector>

// Exit statuses.
inline constexpr int VRCTL_EXIT_OK = 0;
inline constexpr int VRCTL_EXIT_NOT_DELIVERED = 1;  // nobody received it
inline constexpr int VRCTL_EXIT_USAGE = 2;          // unknown command or bad arguments
inline constexpr int VRCTL_EXIT_NO_LIBRARY = 3;     // libVRInterProcess.so not to be had
inline constexpr int VRCTL_EXIT_SERVICE_FAILED = 4;  // status: the process is there but serves nobody
inline constexpr int VRCTL_EXIT_FILE_FAILED = 5;     // record, export: the file could not be written or read whole

struct VrctlContext {
  std::wstring channel;                // the service's control channel unless --channel
  std::vector<std::string> arguments;  // the words after the command's own
  std::ostream& out;
  std::ostream& err;
  int port = 0;  // --port N for the client commands; 0 when not given
};

using VrctlHandler = int (*)(VrctlContext& context);

struct VrctlCommand {
  const char* words;    // space-separated, e.g. "sensor on"
  const char* summary;  // one line for the usage text
  VrctlHandler handler;
};

// Adds a command to the table; answers true so that it can initialise a
// static. Not thread-safe: static initialisation only.
bool RegisterVrctlCommand(const VrctlCommand& command);
// The table in the order of the words.
std::vector<VrctlCommand> VrctlCommands();

#define VRCTL_CONCAT_INNER(a, b) a##b
#define VRCTL_CONCAT(a, b) VRCTL_CONCAT_INNER(a, b)
#define VRCTL_COMMAND(words, summary, handler) \
  static const bool VRCTL_CONCAT(vrctlCommand_, __LINE__) = RegisterVrctlCommand({words, summary, handler})

// Runs vrctl on its arguments (argv without the program name). The whole
// program, for main() and for tests.
int RunVrctl(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// Sends one message on the context's channel through libVRInterProcess.so
// and tells what happened: VRCTL_EXIT_OK when the listener took it, else a
// one-line reason on err and VRCTL_EXIT_NOT_DELIVERED or
// VRCTL_EXIT_NO_LIBRARY.
int SendOnChannel(VrctlContext& context, const std::string& message);
