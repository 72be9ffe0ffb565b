#include "client/options.h"

#include <charconv>
#include <string_view>
#include <system_error>

#include "client/cli.h"

namespace parlowen::client {
namespace {

// The whole text must be used up: "5s" stops at the "s" and fails, and so does an empty text. An
// exponent passes, so "1e3" is 1000.
bool ParseNumber(std::string_view text, double& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Writes port only on success, so a refused text leaves the earlier value. "8080.5" fails because
// cutting it to 8080 changes it.
bool ParsePort(std::string_view text, std::uint16_t& port) {
  double number = 0;
  if (!ParseNumber(text, number) || number < 1 || number > 65535 ||
      number != static_cast<int>(number)) {
    return false;
  }
  port = static_cast<std::uint16_t>(number);
  return true;
}

std::optional<ClientOptions> Bad(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return std::nullopt;
}

}  // namespace

std::optional<ClientOptions> ParseClientArguments(int argc, const char* const* argv,
                                                  std::string* error) {
  ClientOptions options;
  bool have_address = false;
  std::string data_dir, auth_file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Flags without a value.
    if (flag == "--help" || flag == "-h") {
      // No early return: the arguments after it are still checked, so "--help --nope" is a bad
      // line.
      options.help = true;
      continue;
    }
    if (flag == "--version") {
      options.version = true;
      continue;
    }
    if (!flag.starts_with("-")) {
      // [HOST:]PORT
      if (have_address) return Bad(error, "a second address: " + std::string(flag));
      // The last colon splits: in "localhost:8000" it is at 9, which gives the host "localhost"
      // and the port "8000". A colon at 0 would mean an empty host and is refused. Without a colon
      // the whole argument is the port and options.host stays as it was.
      const std::size_t colon = flag.rfind(':');
      const std::string_view port = colon == std::string_view::npos ? flag : flag.substr(colon + 1);
      if (colon == 0 || !ParsePort(port, options.port)) {
        return Bad(error, "not HOST:PORT or PORT: " + std::string(flag));
      }
      if (colon != std::string_view::npos) options.host = flag.substr(0, colon);
      have_address = true;
      continue;
    }
    // A flag added to this list needs its own branch below, because the final else takes whatever
    // is left as --auth.
    const bool known = flag == "--host" || flag == "--port" || flag == "--script" ||
                       flag == "--timeout" || flag == "--data-dir" || flag == "--auth";
    if (!known) return Bad(error, "unknown option '" + std::string(flag) + "'");
    if (i + 1 >= argc) return Bad(error, std::string(flag) + " needs a value");
    const std::string_view value = argv[++i];
    double number = 0;
    if (flag == "--host") {
      options.host = value;
    } else if (flag == "--port") {
      if (!ParsePort(value, options.port)) return Bad(error, "--port needs 1 to 65535");
    } else if (flag == "--script") {
      options.script = value;
    } else if (flag == "--timeout") {
      if (!ParseNumber(value, number) || number <= 0 || number >= 86400) {
        return Bad(error, "--timeout needs seconds above 0 and below 86400");
      }
      options.timeout = Duration(static_cast<long long>(number * 1000));
    } else if (flag == "--data-dir") {
      data_dir = value;
    } else {
      auth_file = value;
    }
  }
  // Checked after the loop, so the order of the two flags does not matter. An empty value counts
  // as not given.
  if (!data_dir.empty() && !auth_file.empty()) {
    return Bad(error, "give --data-dir or --auth, not both");
  }
  options.auth_file = !auth_file.empty() ? auth_file
                      : data_dir.empty() ? std::string()
                                         : data_dir + "/auth.ini";
  return options;
}

std::string ClientUsage() {
  return "usage: parlowen-client [HOST:]PORT [--data-dir DIR | --auth FILE] [--script FILE]"
         " [--timeout S]\n";
}

std::string ClientHelp() {
  std::string help = ClientUsage();
  help +=
      "Talks to a Parlowen lobby server: type commands, see the server's answers.\n"
      "  HOST:PORT, PORT      the server (127.0.0.1 when no HOST; also --host H, --port P)\n"
      "  --data-dir DIR       read the authenticity codes for login from DIR/auth.ini\n"
      "  --auth FILE          read them from FILE (an auth.ini)\n"
      "  --script FILE        run the commands of FILE, one a line, then end; the exit status\n"
      "                       is 1 when a line fails or the server closes the connection\n"
      "                       unexpectedly\n"
      "  --timeout S          seconds to wait to connect, send, expect or hear a login's answer\n"
      "                       (default 5)\n"
      "  --help, -h           show this text\n"
      "  --version            print the version and exit\n";
  help += CommandHelp();
  return help;
}

// PARLOWEN_VERSION must be a macro for a string literal, since it is joined to the text at compile
// time.
std::string ClientVersion() {
  return "parlowen-client " PARLOWEN_VERSION;
}

}  // namespace parlowen::client
