// The command line of parlowen-client:
//
//   parlowen-client [--host H] [--port P] [--script FILE] [--timeout S]
//
// Every flag takes one value (the next argument, taken as it is even when it starts with "-");
// a flag given twice keeps the last value. --port is a whole number 1..65535, --timeout a number
// of seconds above 0 and below 86400 (fractions allowed, cut to whole milliseconds). --help (or
// -h) and --version, where a flag may stand, end the line and ask for that answer alone. An
// unknown flag, a flag without its value or a value out of range make the line bad.
//
// Plain functions over their arguments: no I/O, no global state, safe from any thread.
#ifndef PARLOWEN_CLIENT_OPTIONS_H_
#define PARLOWEN_CLIENT_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "client/connection.h"

namespace parlowen::client {

// What the command line asks for; the defaults are what an empty command line gives.
struct ClientOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 16246;
  std::string script;      // empty: interactive, lines from standard input
  Duration timeout{5000};  // for connecting, for each send and for each expect
  bool help = false;       // --help, -h: print ClientUsage() on standard output, exit 0
  bool version = false;    // --version: print ClientVersion(), exit 0
};

// Reads argv[1] .. argv[argc - 1] (argv[0], the program name, is skipped); nullopt when the line
// is bad as described above, with `error` (when given) naming the argument at fault; the caller
// then prints the error and ClientUsage() and exits with status 2. Only reads argv; the result
// owns copies of the values.
std::optional<ClientOptions> ParseClientArguments(int argc, const char* const* argv,
                                                  std::string* error = nullptr);

// The usage line, then LineSyntaxHelp(): the answer to --help, and the text printed on standard
// error after the error of a bad command line. Ends with a newline.
std::string ClientUsage();

// The answer to --version, without its line end: "parlowen-client VERSION".
std::string ClientVersion();

}  // namespace parlowen::client

#endif  // PARLOWEN_CLIENT_OPTIONS_H_
