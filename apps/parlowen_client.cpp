// parlowen-client: talk to a lobby server by hand or from a script.
//
//   parlowen-client [--host H] [--port P] [--script FILE] [--timeout S]
//   parlowen-client --help | --version
//
// Without --script, lines are read from standard input as they come and the server's output is
// printed as it arrives; the program ends when the input ends or the server closes. With
// --script, the file's lines run in order; "expect WORD" fails the run (exit status 1) when no
// such message comes within the timeout. The line syntax is the client library's (type help).
// Exit status: 0 at the end (or after --help or --version), 1 when connecting, sending or an
// expect fails or a script line is not understood, 2 on bad arguments. The work is done in
// client/options.h and client/session.h.
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "client/connection.h"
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
  if (options->help || options->version) {
    std::cout << (options->help ? ClientUsage() : ClientVersion() + "\n");
    return 0;
  }
  ConnectResult connected = Connection::Connect(options->host, options->port, options->timeout);
  if (!connected.Ok()) {
    std::cerr << "error: cannot connect to " << options->host << ":" << options->port << ": "
              << connected.error << std::endl;
    return 1;
  }
  Session session(std::move(connected.connection));
  return RunSession(session, *options);
}
