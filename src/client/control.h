// parlowen-ctl: one operator command to a running server over its control socket.
//
//   parlowen-ctl [--control PATH] [--timeout S] COMMAND [ARGS...]
//
// COMMAND and its ARGS are joined with single spaces into one line of the terminal console
// ("parlowen-ctl access Big Bob 4" sends "access Big Bob 4"), sent to the Unix socket PATH
// (default kDefaultControlPath), and the answer is printed. The options come before COMMAND;
// from COMMAND on (or after "--") every argument is the command's, even one that starts with "-".
//
// The wire form is the server's (console/control_socket.h): the command line and a LF out; back,
// the answer's lines, each ended by LF, and one empty line. A line that starts with "! " is an
// error or a refusal the terminal would print on standard error: it goes to standard error
// without the mark. Every other line goes to standard output as it is.
#ifndef PARLOWEN_CLIENT_CONTROL_H_
#define PARLOWEN_CLIENT_CONTROL_H_

#include <optional>
#include <ostream>
#include <string>

#include "client/connection.h"

namespace parlowen::client {

inline constexpr const char* kDefaultControlPath = "/run/parlowen/control";

struct CtlOptions {
  std::string control = kDefaultControlPath;
  Duration timeout{60000};  // for connecting, sending and the whole answer
  std::string command;      // the line to send, without its LF
  bool help = false;
  bool version = false;
};

// Reads argv[1] onwards as described above. nullopt when the line is bad (an unknown option, an
// option without its value, a --timeout not in (0, 86400) seconds, no COMMAND, a command that
// holds a line end), with the reason in *error when given. --help/-h and --version before COMMAND
// end the parsing and set their flag. Only reads argv.
std::optional<CtlOptions> ParseCtlArguments(int argc, const char* const* argv,
                                            std::string* error = nullptr);

std::string CtlUsage();    // the usage line, ending with a newline
std::string CtlHelp();     // the text of --help, ending with a newline
std::string CtlVersion();  // "parlowen-ctl VERSION"

// What an exchange with the server gave.
enum class CtlOutcome {
  kActed = 0,     // an answer without an error line
  kRefused = 1,   // an answer with one or more error lines (the server did nothing, or not all)
  kNoServer = 2,  // no connection, or no whole answer within the timeout
};

// Sends the command and prints the answer: the error lines on `err` (without "! "), the others
// on `out`. When no server answers, one line on `err` says why ("parlowen-ctl: ..."). The
// outcome's value is the program's exit status.
CtlOutcome RunCtl(const CtlOptions& options, std::ostream& out, std::ostream& err);

}  // namespace parlowen::client

#endif  // PARLOWEN_CLIENT_CONTROL_H_
