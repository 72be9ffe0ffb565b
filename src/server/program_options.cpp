/*
 * Turns argv into a ProgramOptions or a single error text, and builds the lines the programs print
 * about themselves. ReadCommandLine is the outer layer: it calls ParseProgramOptions, prints what
 * the command line alone can answer, and picks the exit status. ParseProgramOptions checks each
 * value as it meets it, but leaves the rules between options to CheckLobbyOptions once the whole
 * line is read, so options may come in either order. No state is kept between calls.
 */
#include "server/program_options.h"

#include <cstdio>
#include <cstring>
#include <system_error>

#include "bus/bus_messages.h"
#include "core/data_folder.h"
#include "core/text.h"
#include "db/pg_connection.h"

#ifndef PARLOWEN_VERSION
#error "PARLOWEN_VERSION must be the project's version"
#endif

namespace parlowen {

namespace {

// The combinations of the bus's and the database's options that make sense; an error text
// otherwise.
std::optional<std::string> CheckLobbyOptions(const ProgramOptions& options) {
  // A transfer is a one-off copy in either direction. It needs a database but takes no leases to
  // name, so the '--database' rule below lets it through without '--lobby'.
  const bool transfer = options.import_accounts || !options.export_accounts.empty();
  if (options.import_accounts && !options.export_accounts.empty()) {
    return "options '--import-accounts' and '--export-accounts' go one at a time";
  }
  // Both flags at once were refused above, so the message can name the one that was given.
  if (transfer && options.database.empty()) {
    return std::string("option '") +
           (options.import_accounts ? "--import-accounts" : "--export-accounts") +
           "' needs '--database URI'";
  }
  if (!transfer && !options.database.empty() && options.lobby.empty()) {
    return "option '--database' needs '--lobby NAME': the name this lobby's leases carry";
  }
  if (!options.bus.empty() && options.lobby.empty()) {
    return "option '--bus' needs '--lobby NAME', this lobby's name on it";
  }
  // By now a bus has its lobby name, so what is left is a name with nothing to use it on: "--lobby
  // a" fails, "--lobby a --bus URL" passes.
  if (!options.lobby.empty() && options.bus.empty() && options.database.empty()) {
    return "option '--lobby' names this lobby on a bus or a database: give '--bus' or "
           "'--database' too";
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProgramOptions> ParseProgramOptions(int argc, char** argv, const char* program,
                                                  EmptyDataDir empty, std::string* error) {
  ProgramOptions options;
  // Lets each error path be one return statement. `error` may be null, and then the reason is
  // dropped and the caller sees just nullopt.
  auto fail = [error](std::string why) -> std::optional<ProgramOptions> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  // An option with a value moves i onto that value itself, and the loop's own step then moves past
  // it: with "--lobby a --bus URL", i is 1 at '--lobby', 2 at "a" and 3 at '--bus'.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Returning here skips the rest of the line and CheckLobbyOptions, so "--bus URL --help" is
    // answered although '--lobby' is absent. A bad argument before '--help' still fails, because
    // it is met first.
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      return options;
    }
    if (argument == "--version") {
      options.version = true;
      return options;
    }
    if (argument == "--hash-threads") {
      if (i + 1 >= argc) return fail("option '--hash-threads' needs a number");
      const auto n = ParseWholeNumberIn(argv[++i], 1, kMaxHashThreads);
      if (!n) {
        return fail("option '--hash-threads' needs a whole number from 1 to " +
                    std::to_string(kMaxHashThreads));
      }
      options.hash_threads = static_cast<int>(*n);
      continue;
    }
    if (argument == "--metrics") {
      if (i + 1 >= argc) return fail("option '--metrics' needs HOST:PORT");
      // A refused address leaves the optional empty, which is what the test below looks for; the
      // half-filled options are then discarded with the failure.
      options.metrics = ParseMetricsAddress(argv[++i]);
      if (!options.metrics) {
        return fail(
            "option '--metrics' needs HOST:PORT, HOST an IPv4 address or an IPv6 address in "
            "brackets, PORT 0..65535");
      }
      continue;
    }
    if (argument == "--control") {
      // The bound has to be tested first: after the last argument argv holds a null pointer, and
      // reading its first character would crash. The same order guards the other options that
      // refuse an empty value.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        return fail("option '--control' needs the path of a socket");
      }
      options.control = argv[++i];
      continue;
    }
    if (argument == "--database") {
      if (i + 1 >= argc) return fail("option '--database' needs a URI");
      // Checked before it is stored, so a URI that CheckUri refuses never reaches
      // options.database.
      if (Status s = PgConnection::CheckUri(argv[i + 1]); !s) {
        return fail("option '--database': " + s.message());
      }
      options.database = argv[++i];
      continue;
    }
    if (argument == "--bus") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        return fail("option '--bus' needs nats://HOST:PORT");
      }
      options.bus = argv[++i];
      continue;
    }
    if (argument == "--lobby") {
      if (i + 1 >= argc || !IsValidLobbyName(argv[i + 1])) {
        return fail("option '--lobby' needs a name of 1 to 64 letters, digits, '-' and '_'");
      }
      options.lobby = argv[++i];
      continue;
    }
    if (argument == "--lease-seconds") {
      // A missing value and a bad number both become nullopt and share one message. The index
      // moves on only after the check has passed.
      const auto n =
          i + 1 < argc ? ParseWholeNumberIn(argv[i + 1], 1, kMaxLeaseSeconds) : std::nullopt;
      if (!n) {
        return fail("option '--lease-seconds' needs a whole number from 1 to " +
                    std::to_string(kMaxLeaseSeconds));
      }
      ++i;
      options.lease_seconds = static_cast<int>(*n);
      continue;
    }
    if (argument == "--import-accounts") {
      options.import_accounts = true;
      continue;
    }
    if (argument == "--export-accounts") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        return fail("option '--export-accounts' needs a folder");
      }
      options.export_accounts = argv[++i];
      continue;
    }
    // '--data-dir' is the last option left, so whatever else gets here is an error. An argument
    // that starts with '-' is reported as an unknown option; the rest, an empty argument included,
    // as unexpected.
    if (argument != "--data-dir") {
      return fail(argument.starts_with("-")
                      ? "unknown option '" + std::string(argument) + "'"
                      : "unexpected argument '" + std::string(argument) + "'");
    }
    if (i + 1 >= argc) return fail("option '--data-dir' needs a folder");
    // With kExecutableFolder an empty DIR is stored as it is and replaced after the loop. It also
    // undoes an earlier '--data-dir', since the last one wins.
    if (argv[i + 1][0] == '\0' && empty == EmptyDataDir::kRejected) {
      return fail("option '--data-dir' needs a folder, not an empty name");
    }
    options.data_dir = argv[++i];
  }
  if (auto wrong = CheckLobbyOptions(options)) return fail(*wrong);
  // argc can be 0, and argv[0] is then null, so the program's name stands in for it.
  if (options.data_dir.empty()) options.data_dir = ExecutableFolder(argc > 0 ? argv[0] : program);
  return options;
}

// `own.usage` is joined on directly after the closing bracket, so it must bring its own leading
// space.
std::string ProgramUsage(std::string_view program, const OwnOptions& own) {
  return "usage: " + std::string(program) +
         " [--data-dir DIR] [--hash-threads N] [--control PATH] [--metrics HOST:PORT]"
         " [--bus nats://HOST:PORT] [--database URI [--lease-seconds N]] [--lobby NAME]"
         " [--import-accounts | --export-accounts DIR]" +
         std::string(own.usage);
}

std::string ProgramHelp(std::string_view program, std::string_view summary, const OwnOptions& own) {
  std::string help = ProgramUsage(program, own) + "\n";
  help.append(summary).append("\n\n");
  // The limits come from the constants that the parser checks against, so the help follows them
  // when they change: kMaxHashThreads of 1024 prints as "1..1024".
  help +=
      "  --data-dir DIR    the data folder (default: the folder that holds the program)\n"
      "  --hash-threads N  threads that hash and check passwords, 1.." +
      std::to_string(kMaxHashThreads) +
      " (default: one per core but one, at least one)\n"
      "  --control PATH    take operator commands on a Unix socket at PATH (see parlowen-ctl)\n"
      "  --metrics HOST:PORT\n"
      "                    serve GET /metrics (Prometheus text) on this address, for example\n"
      "                    127.0.0.1:9464 or [::1]:9464 (default: not served)\n"
      "  --bus nats://HOST:PORT\n"
      "                    join the lobby bus there: chat, notices and private messages reach\n"
      "                    the players of every lobby on it (default: this lobby alone)\n"
      "  --lobby NAME      this lobby's name on the bus and on the database, unique on them\n"
      "                    (letters, digits, - and _), needed with --bus and with --database\n"
      "  --database URI    keep accounts, bans and leases in PostgreSQL (a libpq URI such as\n"
      "                    postgresql://parlowen@db.example/parlowen; the password never in it:\n"
      "                    ~/.pgpass, PGPASSFILE or PGPASSWORD) (default: the data folder's "
      "files)\n"
      "  --lease-seconds N a lobby that stops answering frees its accounts after N seconds\n"
      "                    (default: " +
      std::to_string(kDefaultLeaseSeconds) +
      ")\n"
      "  --import-accounts copy the data folder's account files into the database and exit;\n"
      "                    accounts the database holds already are reported and left alone\n"
      "  --export-accounts DIR\n"
      "                    write the database's accounts as files into DIR/accounts and exit;\n"
      "                    files there already are reported and left alone\n";
  // Placed before the two closing lines. Without a LF at its end, '--help, -h' would run on from
  // the program's last option.
  help.append(own.help);
  help +=
      "  --help, -h        print this help and exit\n"
      "  --version         print the version and exit\n";
  return help;
}

std::string ProgramVersion(std::string_view program) {
  // The space and the version are joined as adjacent literals, so PARLOWEN_VERSION has to be
  // defined as a quoted string.
  return std::string(program) + " " PARLOWEN_VERSION;
}

// `status` is written only when nullopt is returned; when options come back it keeps the caller's
// value.
std::optional<ProgramOptions> ReadCommandLine(int argc, char** argv, std::string_view program,
                                              std::string_view summary, EmptyDataDir empty,
                                              int& status, const OwnOptions& own) {
  // A string_view need not end in a NUL, while the parser and fprintf take C strings, hence the
  // copy.
  const std::string name(program);
  std::string error;
  std::optional<ProgramOptions> options =
      ParseProgramOptions(argc, argv, name.c_str(), empty, &error);
  if (!options) {
    std::fprintf(stderr, "%s: %s\n%s\n", name.c_str(), error.c_str(),
                 ProgramUsage(name, own).c_str());
    status = 2;
    return std::nullopt;
  }
  if (options->help || options->version) {
    // Parsing stops at the first of the two flags, so they are never both set. ProgramHelp()
    // already ends with a LF, so one is added to the version alone.
    const std::string answer =
        options->help ? ProgramHelp(name, summary, own) : ProgramVersion(name) + "\n";
    std::fputs(answer.c_str(), stdout);
    std::fflush(stdout);
    status = 0;
    return std::nullopt;
  }
  return options;
}

std::string MetricsLine(const MetricsAddress& asked, std::uint16_t port) {
  MetricsAddress bound = asked;
  bound.port = port;
  return "Metrics on http://" + MetricsAddressText(bound) + "/metrics";
}

// The error_code form of absolute() does not throw; if it fails, the folder is shown as it was
// given, because a log line should not stop a server that already listens.
std::string ListeningLine(std::string_view address, int port,
                          const std::filesystem::path& data_dir) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::absolute(data_dir, error);
  if (error) folder = data_dir;
  // Works on the text alone, without resolving symbolic links: "/srv/x/../data/" becomes
  // "/srv/data/".
  folder = folder.lexically_normal();
  // A trailing slash leaves an empty last component, and parent_path() drops it: "/srv/data/"
  // becomes "/srv/data". The root "/" has no relative part and is kept.
  if (folder.has_relative_path() && folder.filename().empty()) folder = folder.parent_path();
  return "Parlowen " PARLOWEN_VERSION " listening on " + std::string(address) + ":" +
         std::to_string(port) + ", data folder " + folder.string();
}

}  // namespace parlowen
