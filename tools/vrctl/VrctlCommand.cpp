/*
 * Holds the table of registered commands, picks one from the command line and runs it, and
 * delivers messages for commands over the interprocess channel library. RunVrctl reads the leading
 * options, finds the longest matching command and gives its handler a context with the remaining
 * arguments, the output streams, the channel and the port; the handler's result becomes the exit
 * status. Commands have to be registered before RunVrctl searches, because it keeps a pointer into
 * the table.
 */
#include "VrctlCommand.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <sstream>

#include "platform/LocalChannel.h"
#include "platform/ObjectName.h"
#include "platform/Text.h"
#include "service/ServiceHost.h"
#include "shm/VRFileMapApiDefs.h"

namespace {

// Built on first use, so a command registered during static initialisation finds the table ready,
// whatever order the source files are initialised in.
std::vector<VrctlCommand>& Table() {
  static std::vector<VrctlCommand> table;
  return table;
}

std::vector<std::string> Words(const char* text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

void PrintUsage(std::ostream& out) {
  out << "usage: vrctl [--channel NAME] [--port N] COMMAND\n"
         "  --channel NAME  send to the channel NAME instead of the service's control channel\n"
         "  --port N        client port of the service (default: etc/VRDovra.data beside vrctl, else 8168)\n"
         "commands:\n";
  for (const VrctlCommand& c : VrctlCommands()) {
    std::string words = c.words;
    // Pads the names to 14 columns: "view" gets 10 spaces, and a name of 14 characters or more
    // still gets one.
    out << "  " << words << std::string(words.size() < 14 ? 14 - words.size() : 1, ' ') << c.summary << "\n";
  }
}

}  // namespace

// The constant result lets a registration serve as the initialiser of a variable.
bool RegisterVrctlCommand(const VrctlCommand& command) {
  Table().push_back(command);
  return true;
}

// Sorts a copy, leaving the table in registration order. The names are compared as strings because
// comparing the pointers would order them by address.
std::vector<VrctlCommand> VrctlCommands() {
  std::vector<VrctlCommand> sorted = Table();
  std::sort(sorted.begin(), sorted.end(),
            [](const VrctlCommand& a, const VrctlCommand& b) { return std::string(a.words) < std::string(b.words); });
  return sorted;
}

int RunVrctl(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  std::wstring channel = FILEMAP_CONTROL_CHANNEL;
  // Stays 0 when no --port is given; the option itself refuses 0, so the two cannot be confused.
  int port = 0;
  size_t next = 0;
  // Options end at the first argument without a leading dash. In `--port 9000 view --port 8080`
  // the first port is read here and the second is left to the command.
  while (next < arguments.size() && arguments[next].rfind("-", 0) == 0) {
    const std::string& option = arguments[next];
    if (option == "-h" || option == "--help") {
      PrintUsage(out);
      return VRCTL_EXIT_OK;
    }
    if (option == "--channel" && next + 1 < arguments.size() && !arguments[next + 1].empty()) {
      channel = platform::Utf8ToWide(arguments[next + 1]);
      next += 2;
      continue;
    }
    if (option == "--port" && next + 1 < arguments.size()) {
      char* end = nullptr;
      long value = std::strtol(arguments[next + 1].c_str(), &end, 10);
      // Refuses text without digits, trailing characters as in "80x", and numbers out of range; on
      // overflow strtol returns the limit of long, which the range test catches.
      if (end == arguments[next + 1].c_str() || *end != 0 || value < 1 || value > 65535) {
        err << "vrctl: --port needs a port number from 1 to 65535, not: " << arguments[next + 1] << "\n";
        return VRCTL_EXIT_USAGE;
      }
      port = static_cast<int>(value);
      next += 2;
      continue;
    }
    err << "vrctl: unknown option or missing value: " << option << "\n";
    PrintUsage(err);
    return VRCTL_EXIT_USAGE;
  }

  const VrctlCommand* best = nullptr;
  size_t bestLength = 0;
  for (const VrctlCommand& command : Table()) {
    std::vector<std::string> words = Words(command.words);
    // Only a longer match replaces the best one, so "a b" wins over "a" for the arguments `a b c`,
    // and of two equal names the first registered is kept. The second test stops the comparison
    // below from reading past the last argument.
    if (words.size() <= bestLength || next + words.size() > arguments.size()) continue;
    if (std::equal(words.begin(), words.end(), arguments.begin() + static_cast<long>(next))) {
      best = &command;
      bestLength = words.size();
    }
  }
  if (best == nullptr) {
    if (next < arguments.size()) {
      std::string given;
      for (size_t i = next; i < arguments.size(); ++i) given += (i == next ? "" : " ") + arguments[i];
      err << "vrctl: unknown command: " << given << "\n";
    } else {
      err << "vrctl: no command given\n";
    }
    PrintUsage(err);
    return VRCTL_EXIT_USAGE;
  }
  // For `--port 9000 view --no-open`, next is 2 and bestLength is 1, so the handler's arguments
  // start at index 3.
  VrctlContext context{channel, {arguments.begin() + static_cast<long>(next + bestLength), arguments.end()}, out, err,
                       port};
  return best->handler(context);
}

namespace {

// How long the check waits while other senders have the channel's turn.
constexpr uint32_t RECEIVER_CHECK_TIMEOUT_MS = 5000;

// Anyone may have made the service's channel name before the service: a
// command goes only to the service itself. False, with the reason on err,
// when the receiver is another process.
bool ServiceHoldsChannel(VrctlContext& context) {
  const platform::Error error = platform::LocalChannelCheckReceiver(
      platform::ObjectPath(context.channel, platform::ObjectKind::Channel), SERVICE_NAME, RECEIVER_CHECK_TIMEOUT_MS);
  if (error.kind() != platform::ErrorKind::Unsafe) return true;  // the send tells the rest
  context.err << "vrctl: not delivered: the receiver on " << platform::WideToUtf8(context.channel) << " is not the "
              << platform::WideToUtf8(SERVICE_NAME)
              << " service; another process has taken the channel's name (see the service's log)\n";
  return false;
}

}  // namespace

int SendOnChannel(VrctlContext& context, const std::string& message) {
  CreateInstanceFn create = nullptr;
  ReleaseInstanceFn release = nullptr;
  if (!GetInterProcessExports(create, release)) {
    context.err << "vrctl: cannot load " << platform::WideToUtf8(FILEMAP_LIBRARY_NAME)
                << " (looked beside vrctl and in the installation directory)\n";
    return VRCTL_EXIT_NO_LIBRARY;
  }
  VRInterProcessChannel* channel = nullptr;
  if (!create(CHANNEL_KIND_DEFAULT, &channel) || channel == nullptr) {
    context.err << "vrctl: " << platform::WideToUtf8(FILEMAP_LIBRARY_NAME) << " made no channel\n";
    return VRCTL_EXIT_NO_LIBRARY;
  }
  int status = VRCTL_EXIT_OK;
  const std::string name = platform::WideToUtf8(context.channel);
  // Only the default control channel is known to belong to the service; a channel named with
  // --channel may have any receiver, so it is not checked.
  if (context.channel == FILEMAP_CONTROL_CHANNEL && !ServiceHoldsChannel(context)) {
    status = VRCTL_EXIT_NOT_DELIVERED;
  } else if (!channel->Send(context.channel, message)) {
    // Asked only after a failed send, to choose between the two messages; the exit status is the
    // same for both.
    if (!channel->IsListening(context.channel)) {
      context.err << "vrctl: not delivered: no service listening on " << name << "\n";
    } else {
      context.err << "vrctl: not delivered: the listener on " << name << " did not take the message\n";
    }
    status = VRCTL_EXIT_NOT_DELIVERED;
  }
  // Both failures above fall through to here instead of returning, so that the channel is given
  // back to the library that made it.
  if (release != nullptr) release(channel);
  return status;
}
