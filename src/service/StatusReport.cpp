/*
 * Lays out one status snapshot in two ways: StatusJson as a JSON object for the status file,
 * StatusSummary as a short phrase. Both depend on the snapshot alone. StatusJson turns each value
 * into JSON text first and hands it to Member, which adds the key, the indent and the comma.
 */
#include "service/StatusReport.h"

#include <cmath>
#include <cstdio>

std::string JsonQuoted(const std::string& text) {
  std::string out = "\"";
  // The unsigned type matters: as negative signed chars, UTF-8 bytes from 0x80 up would pass the
  // test for control characters and be escaped.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

namespace {

// One decimal place; JSON has no text for "unknown" numbers but null.
std::string Measured(double value) {
  // Covers the -1 of a value not measured; "inf" or "nan" in the text would make the whole file
  // invalid JSON.
  if (value < 0 || !std::isfinite(value)) return "null";
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", value);
  return text;
}

// `value` goes in as it stands, so plain text must have passed through JsonQuoted. JSON allows no
// comma after the final member: whoever appends a member must move `last` to it.
void Member(std::string& out, const char* key, const std::string& value, bool last = false) {
  out += "  ";
  out += JsonQuoted(key);
  out += ": ";
  out += value;
  out += last ? "\n" : ",\n";
}

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string StatusJson(const ServiceStatusSnapshot& s) {
  std::string byType = "{";
  for (const auto& [type, count] : s.clientsByType) {
    // The text is just the opening brace until the first entry, so a longer one needs a comma. Two
    // clients of type 3 and one of type 5 give {"3": 2, "5": 1}; JSON keys must be strings, hence
    // the quoted numbers.
    if (byType.size() > 1) byType += ", ";
    byType += JsonQuoted(std::to_string(type)) + ": " + std::to_string(count);
  }
  byType += "}";
  std::string out = "{\n";
  Member(out, STATUS_KEY_VERSION, JsonQuoted(s.version));
  Member(out, STATUS_KEY_STATE, JsonQuoted(s.failed ? STATUS_STATE_FAILED : STATUS_STATE_RUNNING));
  Member(out, STATUS_KEY_PID, std::to_string(s.processId));
  Member(out, STATUS_KEY_WRITTEN, std::to_string(s.writtenUnixMs));
  Member(out, STATUS_KEY_UPTIME, std::to_string(s.uptimeSeconds));
  Member(out, STATUS_KEY_CLIENTS, std::to_string(s.clients));
  Member(out, STATUS_KEY_CLIENTS_BY_TYPE, byType);
  Member(out, STATUS_KEY_CYCLES, Measured(s.cyclesPerSecond));
  Member(out, STATUS_KEY_CPU, Measured(s.loopCpuPercent));
  Member(out, STATUS_KEY_PENDING, std::to_string(s.pendingQueue));
  Member(out, STATUS_KEY_BACKUP, std::to_string(s.backupQueue));
  Member(out, STATUS_KEY_ECHO, std::to_string(s.echoQueue));
  Member(out, STATUS_KEY_LOG_QUEUE, std::to_string(s.logQueue));
  Member(out, STATUS_KEY_SUPPRESSED, std::to_string(s.logLinesSuppressed));
  Member(out, STATUS_KEY_DROPPED, std::to_string(s.logLinesDropped));
  Member(out, STATUS_KEY_WRITER_STOPPED, TrueFalse(s.logWriterStopped));
  Member(out, STATUS_KEY_SENSOR_BOUND, TrueFalse(s.sensorBound));
  Member(out, STATUS_KEY_SENSOR_STARTED, TrueFalse(s.sensorStarted), true);
  out += "}\n";
  return out;
}

std::string StatusSummary(const ServiceStatusSnapshot& s) {
  std::string out = s.failed ? "failed, " : "";
  out += std::to_string(s.clients) + (s.clients == 1 ? " client" : " clients");
  if (s.cyclesPerSecond >= 0 && std::isfinite(s.cyclesPerSecond)) {
    // Rounded to a whole number: 999.6 shows as 1000 here, while the file keeps 999.6.
    out += ", " + std::to_string(static_cast<uint64_t>(std::llround(s.cyclesPerSecond))) + " cycles/s";
  }
  out += !s.sensorBound ? ", no sensor" : s.sensorStarted ? ", sensor on" : ", sensor off";
  return out;
}
