// vrctl status [--json]: the running service's live status, read from the
// status file that the service rewrites every second in its runtime folder
// (service/StatusReport.h). Readable by default; --json prints the file as
// it is (control characters taken out). Exit status 1, with one sentence,
// when no service runs: there is no status file (an orderly stop removes
// it), the newest one was not rewritten for STATUS_STALE_AFTER_MS or names
// a process that has gone (the service ended without removing it: killed,
// or the machine lost power), or a file is there that the service cannot
// have written. Exit status VRCTL_EXIT_SERVICE_FAILED when the file says
// the service failed (it then ends by itself, and the service manager
// restarts it), however old the file and whether or not its process is
// still there.
//
// Whoever could have written a file is told by its owner: a file is read
// only from the machine's runtime folder, owned by root, and (not as root)
// from this user's own folder, owned by this user; never through a link,
// never a FIFO or device, never more than STATUS_FILE_LIMIT bytes.
#include "StatusCommand.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "ClientCommands.h"
#include "VrctlCommand.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/ObjectName.h"
#include "platform/ProcessId.h"
#include "service/StatusReport.h"

namespace {

// The service writes under a KiB; anything near this is not its file, and
// is refused before a byte of it is read.
constexpr size_t STATUS_FILE_LIMIT = 64 * 1024;

// A clock set back by a few seconds since the file was written is allowed
// for, a time stamp further ahead is not (it would keep a file fresh for
// ever).
constexpr int64_t STATUS_AHEAD_ALLOWED_MS = STATUS_STALE_AFTER_MS;

// Every member the service writes: a file without one of them is not the
// service's.
const char* const STATUS_REQUIRED_KEYS[] = {
    STATUS_KEY_VERSION,        STATUS_KEY_STATE,     STATUS_KEY_PID,       STATUS_KEY_WRITTEN,
    STATUS_KEY_UPTIME,         STATUS_KEY_CLIENTS,   STATUS_KEY_CLIENTS_BY_TYPE, STATUS_KEY_CYCLES,
    STATUS_KEY_CPU,            STATUS_KEY_PENDING,   STATUS_KEY_BACKUP,    STATUS_KEY_ECHO,
    STATUS_KEY_LOG_QUEUE,      STATUS_KEY_SUPPRESSED, STATUS_KEY_DROPPED,  STATUS_KEY_WRITER_STOPPED,
    STATUS_KEY_SENSOR_BOUND,   STATUS_KEY_SENSOR_STARTED,
};

// A JSON reader for the status file's shape: one object whose members are
// strings, numbers, true/false/null or objects of such members. Members of
// an inner object are named "outer.inner"; the inner object itself is a
// member holding "{}". Anything else fails the read.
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
        out[name] = "{}";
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
  bool failed = false;
};

// What is printed of a text that someone else may have written: no control
// characters (C0, DEL, and C1 as UTF-8), which could move the cursor or
// rewrite the terminal. Line feeds stay when `keepLines`.
std::string Printable(const std::string& text, bool keepLines) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' && keepLines) {
      out += '\n';
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      ++i;
    } else if (c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A decimal integer and nothing else (an optional '-' when `signedValue`).
bool WholeNumber(const std::string& text, bool signedValue, int64_t& value) {
  size_t i = signedValue && !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() == i || text.size() - i > 18) return false;
  value = 0;
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
    value = value * 10 + (text[k] - '0');
  }
  if (i == 1) value = -value;
  return true;
}

// Why a file that could be read is not the report of a live service; empty
// when it is. `nowMs` is this machine's clock.
std::string Unbelievable(StatusFile& file, int64_t nowMs) {
  if (!StatusJsonReader(file.text).Read(file.members)) return file.path + " is not a status file of this service";
  for (const char* key : STATUS_REQUIRED_KEYS) {
    if (file.members.count(key) == 0) return file.path + " lacks the member \"" + key + "\"";
  }
  const std::string& state = file.members[STATUS_KEY_STATE];
  if (state != STATUS_STATE_RUNNING && state != STATUS_STATE_FAILED) {
    return file.path + " holds an unknown state \"" + Printable(state, false) + "\"";
  }
  file.failed = state == STATUS_STATE_FAILED;
  int64_t pid = 0;
  if (!WholeNumber(file.members[STATUS_KEY_WRITTEN], true, file.writtenUnixMs) ||
      !WholeNumber(file.members[STATUS_KEY_PID], false, pid)) {
    return file.path + " is not a status file of this service";
  }
  const int64_t ageMs = nowMs - file.writtenUnixMs;
  if (ageMs < -STATUS_AHEAD_ALLOWED_MS) {
    return file.path + " carries a time " + std::to_string(-ageMs / 1000) + " s ahead of this machine's clock";
  }
  // A failed service writes its file one last time and ends, leaving it for
  // us until the service manager's restart replaces it: neither its age nor
  // its process matters, and it never says "running".
  if (file.failed) return std::string();
  if (ageMs > STATUS_STALE_AFTER_MS) {
    return file.path + " was last written " + std::to_string(ageMs / 1000) + " s ago by a service that has gone";
  }
  // A fresh time stamp is not enough: the file outlives a killed service
  // for a few seconds, and its time could have been set ahead.
  if (pid <= 0 || pid > UINT32_MAX || !platform::ProcessExists(static_cast<uint32_t>(pid))) {
    return file.path + " names process " + std::to_string(pid) + ", which has gone";
  }
  return std::string();
}

// Why the file could not be taken at all, from ReadOwnedFile's reason.
std::string Refused(const std::string& path, const platform::Error& error) {
  switch (error.kind()) {
    case platform::ErrorKind::Unsafe: return path + " refused: it or its folder is a link";
    case platform::ErrorKind::AccessDenied:
      return path + " refused: it or its folder belongs to another user or is open to others";
    case platform::ErrorKind::NotAFolder: return path + " refused: its folder is not a folder";
    case platform::ErrorKind::Invalid: return path + " refused: not a regular file";
    case platform::ErrorKind::TooLarge:
      return path + " refused: larger than " + std::to_string(STATUS_FILE_LIMIT) + " bytes";
    default: return path + " cannot be read: " + error.Text();
  }
}

// The newest believable status file of the machine's runtime folder and,
// not for root, this user's own (a service run by this user for development
// keeps it there). `looked` names the folders, `doubts` says why each file
// that is there was not believed.
bool FindStatusFileIn(StatusFile& found, std::string& looked, std::vector<std::string>& doubts) {
  struct Place {
    std::string folder;
    uint32_t owner;
    uint32_t mode;
  };
  std::vector<Place> places{{platform::MachineRuntimeFolder(), 0, 0755}};
  const std::string own = platform::UserRuntimeFolder();
  if (!own.empty()) places.push_back({own, platform::CurrentUserId(), 0700});
  const int64_t nowMs = platform::UnixTimeMsNow();
  bool any = false;
  for (const Place& place : places) {
    looked += (looked.empty() ? "" : " and ") + place.folder;
    StatusFile candidate;
    candidate.path = place.folder + "/" + STATUS_FILE_NAME;
    platform::Error error;
    if (!platform::ReadOwnedFile(place.folder, STATUS_FILE_NAME, place.owner, place.mode, STATUS_FILE_LIMIT,
                                 candidate.text, &error)) {
      if (error.kind() != platform::ErrorKind::NotFound) doubts.push_back(Refused(candidate.path, error));
      continue;
    }
    const std::string doubt = Unbelievable(candidate, nowMs);
    if (!doubt.empty()) {
      doubts.push_back(doubt);
      continue;
    }
    if (!any || candidate.writtenUnixMs > found.writtenUnixMs) found = std::move(candidate);
    any = true;
  }
  return any;
}

// FindStatusFileIn with the one sentence that says why none was found.
bool FindStatusFile(StatusFile& found, std::string& why) {
  std::string looked;
  std::vector<std::string> doubts;
  if (FindStatusFileIn(found, looked, doubts)) return true;
  std::string reasons = "no status file in " + looked;
  if (!doubts.empty()) {
    reasons.clear();
    for (const std::string& doubt : doubts) reasons += (reasons.empty() ? "" : "; ") + doubt;
  }
  why = "no VRDataServer service is running (" + Printable(reasons, false) + ")";
  return false;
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
    return it == file.members.end() ? std::string("?") : Printable(it->second, false);
  };
  auto measured = [&](const char* key, const char* unit) {
    const std::string value = member(key);
    return value == "null" ? std::string("not measured yet") : value + unit;
  };
  std::string byType;
  const std::string prefix = std::string(STATUS_KEY_CLIENTS_BY_TYPE) + ".";
  for (const auto& [key, value] : file.members) {
    if (key.rfind(prefix, 0) != 0) continue;
    byType += (byType.empty() ? " (" : ", ") + std::string("type ") + Printable(key.substr(prefix.size()), false) +
              ": " + Printable(value, false);
  }
  if (!byType.empty()) byType += ")";
  const bool bound = member(STATUS_KEY_SENSOR_BOUND) == "true";
  const bool sensorOn = member(STATUS_KEY_SENSOR_STARTED) == "true";

  out << "VRDataServer " << member(STATUS_KEY_VERSION)
      << (file.failed ? " failed (its server thread ended by a fault; the service manager restarts it), pid "
                     : " running, pid ") << member(STATUS_KEY_PID)
      << ", up "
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
      << "  as of " << (ageMs < 0 ? 0 : ageMs) / 1000 << " s ago (" << Printable(file.path, false) << ")\n";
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
  std::string why;
  if (!FindStatusFile(file, why)) {
    context.err << "vrctl: " << why << "\n";
    return VRCTL_EXIT_NOT_DELIVERED;
  }
  if (json) {
    context.out << Printable(file.text, true);
  } else {
    PrintReadable(file, platform::UnixTimeMsNow() - file.writtenUnixMs, context.out);
  }
  return file.failed ? VRCTL_EXIT_SERVICE_FAILED : VRCTL_EXIT_OK;
}

}  // namespace

std::string RunningServiceVersion() {
  StatusFile found;
  std::string why;
  if (!FindStatusFile(found, why)) return std::string();
  auto it = found.members.find(STATUS_KEY_VERSION);
  return it == found.members.end() ? std::string() : Printable(it->second, false);
}

bool ReadServiceStatus(ServiceStatusReading& reading, std::string& why) {
  StatusFile file;
  if (!FindStatusFile(file, why)) return false;
  reading.failed = file.failed;
  reading.ageMs = platform::UnixTimeMsNow() - file.writtenUnixMs;
  reading.members.clear();
  for (const auto& [key, value] : file.members) reading.members[Printable(key, false)] = Printable(value, false);
  return true;
}

VRCTL_COMMAND("status", "the running service's live status (--json: the status file as it is)", Status);
