// parlowen-ctl: sends one operator command to a running server over its control socket and prints
// the answer (client/control.h). Exit status: 0 when the command acted, 1 when the server refused
// it, 2 when no server answers or the arguments are wrong; --help and --version answer and exit 0.
#include <iostream>
#include <optional>
#include <string>

#include "client/control.h"

int main(int argc, char** argv) {
  using namespace parlowen::client;
  std::string error;
  const std::optional<CtlOptions> options = ParseCtlArguments(argc, argv, &error);
  if (!options) {
    std::cerr << "parlowen-ctl: " << error << "\n" << CtlUsage();
    return 2;
  }
  if (options->help) {
    std::cout << CtlHelp();
    return 0;
  }
  if (options->version) {
    std::cout << CtlVersion() << "\n";
    return 0;
  }
  return static_cast<int>(RunCtl(*options, std::cout, std::cerr));
}
