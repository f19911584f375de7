// The program's command-line arguments, also during static initialisation
// (before main has been handed them): the service answers --help and
// --version before its static service object exists.
//
// Threads: any thread.
#pragma once
#include <string>
#include <vector>

namespace platform {

// The arguments after the program's name, as UTF-8 text; empty when there
// are none or they cannot be read.
std::vector<std::string> ProgramArguments();

}  // namespace platform
