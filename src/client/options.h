// The command line of parlowen-client:
//
//   parlowen-client [HOST:]PORT [--data-dir DIR | --auth FILE] [--script FILE] [--timeout S]
//
// HOST:PORT (or PORT alone, on 127.0.0.1) names the server; --host H and --port P do the same, one
// at a time. --data-dir DIR reads the authenticity codes from DIR/auth.ini, --auth FILE from FILE;
// without either, a login is refused before it is sent. Every flag takes one value (the next
// argument, taken as it is even when it starts with "-"); a flag given twice keeps the last value.
// A port is a whole number 1..65535, --timeout a number of seconds above 0 and below 86400
// (fractions allowed, cut to whole milliseconds). --help or -h asks for the help text, --version
// for the version. An unknown
// flag, a flag without its value, a value out of range, a second address or both --data-dir and
// --auth make the line bad.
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
  Duration timeout{5000};  // for connecting, for each send, each expect and a login's answer
  std::string auth_file;   // the auth.ini to read the codes from; empty: none
  bool help = false;       // --help: print ClientHelp() and end
  bool version = false;    // --version: print ClientVersion() and end
};

// Reads argv[1] .. argv[argc - 1] (argv[0], the program name, is skipped); nullopt when the line
// is bad as described above, with the reason in *error when given (the caller prints it and
// ClientUsage() and exits with status 2). Only reads argv; the result owns copies of the values.
std::optional<ClientOptions> ParseClientArguments(int argc, const char* const* argv,
                                                  std::string* error = nullptr);

// The usage line, ending with a newline.
std::string ClientUsage();

// The text of --help: the usage, the flags, and CommandHelp(). Ends with a newline.
std::string ClientHelp();

// The answer to --version, without its line end: "parlowen-client VERSION".
std::string ClientVersion();

}  // namespace parlowen::client

#endif  // PARLOWEN_CLIENT_OPTIONS_H_
