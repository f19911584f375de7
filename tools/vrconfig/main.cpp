/*
 * Runs the command line after the program name on the standard streams.
 */
#include <iostream>

#include "VrConfigTool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunVrConfig(args, std::cout, std::cerr);
}
