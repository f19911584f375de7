// ServiceOptions: what ZIDoviviv answers to --help and --version. The
// service takes no other arguments (any other is ignored, as it always
// was); these two print and end the process before anything else of the
// program runs: no object is made, no instance is checked, nothing is
// logged, so that they are safe beside a running service and at build time
// (the manual page is made from them).
//
// Threads: a plain function; called once, before main.
#pragma once
#include <string>
#include <vector>

// The text for the arguments (argv without the program name) when they ask
// for help or the version; false when the service is to run.
bool ServiceInfoText(const std::vector<std::string>& arguments, std::string& text);
