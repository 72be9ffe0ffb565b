// parlowen-client: talk to a lobby server by hand or from a script.
//
//   parlowen-client [HOST:]PORT [--data-dir DIR | --auth FILE] [--script FILE] [--timeout S]
//
// Without --script, commands are read from standard input as they come and the server's answers
// are printed, readable, as they arrive; the program ends at quit, at the end of the input or when
// the server closes. With --script, the file's commands run in order. The commands are the client
// library's (type help, or see --help). Exit status: 0 at the end, 1 when connecting, sending, a
// script line or an expect fails, or the server closes the connection unexpectedly, 2 on bad
// arguments; --help and --version answer and exit 0. The work is done in client/options.h and
// client/session.h.
#include <iostream>
#include <optional>
#include <string>

#include "client/options.h"
#include "client/session.h"

int main(int argc, char** argv) {
  using namespace parlowen::client;
  std::string error;
  const std::optional<ClientOptions> options = ParseClientArguments(argc, argv, &error);
  if (!options) {
    std::cerr << "parlowen-client: " << error << "\n" << ClientUsage();
    return 2;
  }
  if (options->help) {
    std::cout << ClientHelp();
    return 0;
  }
  if (options->version) {
    std::cout << ClientVersion() << "\n";
    return 0;
  }
  return RunClient(*options);
}
