// The running service's status as `vrctl status` finds and believes it, for
// other commands that show it (vrctl view).
#pragma once
#include <cstdint>
#include <map>
#include <string>

struct ServiceStatusReading {
  bool failed = false;   // the file says the service failed
  int64_t ageMs = 0;     // since the service wrote the file
  // The file's members ("clientsByType.9" for an inner object's), control
  // characters taken out.
  std::map<std::string, std::string> members;
};

// The newest believable status file, under the same rules as `vrctl
// status`. False when no service runs, with the sentence that says why in
// `why`.
bool ReadServiceStatus(ServiceStatusReading& reading, std::string& why);
