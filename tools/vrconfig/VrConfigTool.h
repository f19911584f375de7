// vrconfig: makes, reads and checks configuration data files for an
// installer or an operator. The commands live here, apart from main(), so
// that the tests can drive them with their own streams.
#pragma once
#include <ostream>
#include <string>
#include <vector>

// Exit statuses.
inline constexpr int VRCONFIG_OK = 0;
inline constexpr int VRCONFIG_FAILED = 1;  // the command could not do its job, or check refused the file
inline constexpr int VRCONFIG_USAGE = 2;   // the command line is wrong

// Runs one command line (without the program name): pack, unpack or check.
// Results go to `out`, messages to `err`. Never throws.
int RunVrConfig(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
