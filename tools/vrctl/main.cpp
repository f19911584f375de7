// vrctl: sends commands to the running VRDataServer. See VrctlCommand.h.
#include <iostream>
#include <string>
#include <vector>

#include "VrctlCommand.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return RunVrctl(arguments, std::cout, std::cerr);
}
