// vrctl status [--json]: the running service's live status, read from the
// status file that the service rewrites every second in its runtime folder
// (service/StatusReport.h). Readable by default; --json prints the file as
// it is. Exit status 1, with one sentence, when no service runs: there is
// no status file (an orderly stop removes it), or the newest one was not
// rewritten for STATUS_STALE_AFTER_MS (the service ended without removing
// it: killed, or the machine lost power).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>

#include "VrctlCommand.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/ObjectName.h"
#include "service/StatusReport.h"

namespace {

// A JSON reader for the status file's shape: one object whose members are
// strings, numbers, true/false/null or objects of such members. Members of
// an inner object are named "outer.inner". Anything else fails the read.
class StatusJsonReader {
 public:
  explicit StatusJsonReader(const std::string& text) : text(text) {}

  bool Read(std::map<std::string, std::string>& out) {
    SkipBlanks();
    if (!Object("", out, 0)) return false;
    SkipBlanks();
    return at == text.size();
  }

 private:
  void SkipBlanks() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) ++at;
  }
  bool Take(char c) {
    SkipBlanks();
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  }
  bool String(std::string& out) {
    if (!Take('"')) return false;
    out.clear();
    while (at < text.size() && text[at] != '"') {
      char c = text[at++];
      if (c == '\\') {
        if (at >= text.size()) return false;
        c = text[at++];
        if (c == 'u') {  // the writer escapes only control characters
          if (at + 4 > text.size()) return false;
          const std::string hex = text.substr(at, 4);
          char* end = nullptr;
          const long code = std::strtol(hex.c_str(), &end, 16);
          if (end != hex.c_str() + 4 || code < 0 || code > 0x7f) return false;
          c = static_cast<char>(code);
          at += 4;
        }
      }
      out += c;
    }
    return Take('"');
  }
  bool Scalar(std::string& out) {
    SkipBlanks();
    if (at < text.size() && text[at] == '"') return String(out);
    const size_t begin = at;
    while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ' ' && text[at] != '\n') ++at;
    out = text.substr(begin, at - begin);
    return !out.empty();
  }
  bool Object(const std::string& prefix, std::map<std::string, std::string>& out, int depth) {
    if (depth > 2 || !Take('{')) return false;
    if (Take('}')) return true;
    do {
      std::string key;
      if (!String(key) || !Take(':')) return false;
      SkipBlanks();
      const std::string name = prefix.empty() ? key : prefix + "." + key;
      if (at < text.size() && text[at] == '{') {
        if (!Object(name, out, depth + 1)) return false;
      } else if (!Scalar(out[name])) {
        return false;
      }
    } while (Take(','));
    return Take('}');
  }

  const std::string& text;
  size_t at = 0;
};

struct StatusFile {
  std::string path;
  std::string text;
  std::map<std::string, std::string> members;
  int64_t writtenUnixMs = 0;
};

// The newest readable status file of the machine's runtime folder and this
// user's own (a service run by this user for development keeps it there).
bool FindStatusFile(StatusFile& found, std::string& looked) {
  bool any = false;
  for (const std::string& folder : {platform::MachineRuntimeFolder(), platform::UserRuntimeFolder()}) {
    looked += (looked.empty() ? "" : " and ") + folder;
    StatusFile candidate;
    candidate.path = folder + "/" + STATUS_FILE_NAME;
    if (!platform::ReadWholeFile(candidate.path, candidate.text)) continue;
    if (!StatusJsonReader(candidate.text).Read(candidate.members)) continue;
    candidate.writtenUnixMs = std::strtoll(candidate.members[STATUS_KEY_WRITTEN].c_str(), nullptr, 10);
    if (!any || candidate.writtenUnixMs > found.writtenUnixMs) found = std::move(candidate);
    any = true;
  }
  return any;
}

std::string Duration(uint64_t seconds) {
  char text[64];
  if (seconds >= 86400) {
    std::snprintf(text, sizeof(text), "%llu d %02llu h %02llu min", static_cast<unsigned long long>(seconds / 86400),
                  static_cast<unsigned long long>(seconds / 3600 % 24),
                  static_cast<unsigned long long>(seconds / 60 % 60));
  } else if (seconds >= 3600) {
    std::snprintf(text, sizeof(text), "%llu h %02llu min %02llu s", static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof(text), "%llu min %02llu s", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  }
  return text;
}

void PrintReadable(const StatusFile& file, int64_t ageMs, std::ostream& out) {
  auto member = [&](const char* key) {
    auto it = file.members.find(key);
    return it == file.members.end() ? std::string("?") : it->second;
  };
  auto measured = [&](const char* key, const char* unit) {
    const std::string value = member(key);
    return value == "null" ? std::string("not measured yet") : value + unit;
  };
  std::string byType;
  const std::string prefix = std::string(STATUS_KEY_CLIENTS_BY_TYPE) + ".";
  for (const auto& [key, value] : file.members) {
    if (key.rfind(prefix, 0) != 0) continue;
    byType += (byType.empty() ? " (" : ", ") + std::string("type ") + key.substr(prefix.size()) + ": " + value;
  }
  if (!byType.empty()) byType += ")";
  const bool bound = member(STATUS_KEY_SENSOR_BOUND) == "true";
  const bool sensorOn = member(STATUS_KEY_SENSOR_STARTED) == "true";

  out << "VRDataServer " << member(STATUS_KEY_VERSION) << " running, pid " << member(STATUS_KEY_PID) << ", up "
      << Duration(std::strtoull(member(STATUS_KEY_UPTIME).c_str(), nullptr, 10)) << "\n"
      << "  clients:  " << member(STATUS_KEY_CLIENTS) << byType << "\n"
      << "  loop:     "
      << (member(STATUS_KEY_CYCLES) == "null"
              ? std::string("not measured yet (the first second)")
              : measured(STATUS_KEY_CYCLES, " cycles/s") + ", " + measured(STATUS_KEY_CPU, " % of a processor"))
      << "\n"
      << "  queues:   pending " << member(STATUS_KEY_PENDING) << ", backup " << member(STATUS_KEY_BACKUP) << ", echo "
      << member(STATUS_KEY_ECHO) << ", log " << member(STATUS_KEY_LOG_QUEUE) << "\n"
      << "  log:      " << member(STATUS_KEY_SUPPRESSED) << " lines suppressed, " << member(STATUS_KEY_DROPPED)
      << " dropped" << (member(STATUS_KEY_WRITER_STOPPED) == "true" ? ", writer stopped after a failure" : "") << "\n"
      << "  sensor:   " << (!bound ? "library not loaded" : sensorOn ? "on" : "off") << "\n"
      << "  as of " << (ageMs < 0 ? 0 : ageMs) / 1000 << " s ago (" << file.path << ")\n";
}

int Status(VrctlContext& context) {
  bool json = false;
  for (const std::string& argument : context.arguments) {
    if (argument != "--json") {
      context.err << "vrctl: status takes only --json, not: " << argument << "\n";
      return VRCTL_EXIT_USAGE;
    }
    json = true;
  }
  StatusFile file;
  std::string looked;
  if (!FindStatusFile(file, looked)) {
    context.err << "vrctl: no VRDataServer service is running (no status file in " << looked << ")\n";
    return VRCTL_EXIT_NOT_DELIVERED;
  }
  const int64_t ageMs = platform::UnixTimeMsNow() - file.writtenUnixMs;
  if (ageMs > STATUS_STALE_AFTER_MS) {
    context.err << "vrctl: no VRDataServer service is running (" << file.path << " was last written " << ageMs / 1000
                << " s ago by a service that has gone)\n";
    return VRCTL_EXIT_NOT_DELIVERED;
  }
  if (json) {
    context.out << file.text;
  } else {
    PrintReadable(file, ageMs, context.out);
  }
  return VRCTL_EXIT_OK;
}

}  // namespace

VRCTL_COMMAND("status", "the running service's live status (--json: the status file as it is)", Status);
