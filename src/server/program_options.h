#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "server/metrics_http.h"

// The command line of the server's programs: "NAME [--data-dir DIR] [--hash-threads N]
// [--control PATH] [--metrics HOST:PORT] [--bus nats://HOST:PORT] [--database URI
// [--lease-seconds N]] [--lobby NAME]", "NAME [--data-dir DIR] --database URI --import-accounts",
// "NAME --database URI --export-accounts DIR", "--help", "--version".
namespace parlowen {

// The most hash workers a command line may ask for.
inline constexpr int kMaxHashThreads = 1024;
// The longest lease a command line may ask for (a day), and the lease without --lease-seconds.
inline constexpr int kMaxLeaseSeconds = 86400;
inline constexpr int kDefaultLeaseSeconds = 30;

struct ProgramOptions {
  std::filesystem::path data_dir;  // the data folder (core/data_folder.h)
  int hash_threads = 0;            // 0: the server's default (ServerOptions::hash_threads)
  std::filesystem::path control;   // the control socket (console/control_socket.h); empty: none
  std::optional<MetricsAddress> metrics;  // --metrics: where GET /metrics is served
  std::string bus;  // --bus nats://HOST:PORT: the lobby bus (session/lobby_bus.h); empty: none
  // --database URI: the accounts, bans and leases in PostgreSQL (db/pg_account_store.h); empty:
  // the files of the data folder. Never holds a password (PgConnection::CheckUri).
  std::string database;
  // --lobby NAME: this lobby's name on the bus and the name its leases carry (IsValidLobbyName).
  std::string lobby;
  int lease_seconds = kDefaultLeaseSeconds;  // --lease-seconds N: 1..kMaxLeaseSeconds
  bool import_accounts = false;              // --import-accounts: copy the files in, and stop
  std::filesystem::path export_accounts;     // --export-accounts DIR: write the files, and stop
  bool help = false;                         // --help or -h: answer ProgramHelp() and run nothing
  bool version = false;                      // --version: answer ProgramVersion() and run nothing
};

// The options that one program takes beside those above, as its usage line and --help show them
// (the options themselves are that program's to parse).
struct OwnOptions {
  std::string_view usage;  // appended to the usage line: " [--no-confirm]"
  std::string_view help;   // lines of --help, each ending with a LF, shown before --help's own
};

// What an empty DIR ("--data-dir ''") means to a program.
enum class EmptyDataDir {
  kRejected,          // the command line is wrong
  kExecutableFolder,  // the same as no --data-dir
};

// Parses argv[1] onwards: nothing, or "--data-dir DIR", "--hash-threads N", "--control PATH",
// "--metrics HOST:PORT", "--bus URL", "--database URI", "--lobby NAME", "--lease-seconds N",
// "--import-accounts" and "--export-accounts DIR" any number of times each (the last one wins), N
// a whole number 1..kMaxHashThreads, PATH, URL and DIR not empty, HOST:PORT as ParseMetricsAddress
// reads it, URI one libpq reads and without a password (the message never repeats it), NAME as
// IsValidLobbyName takes it. --bus and a serving --database each need --lobby, and --lobby one of
// them; --import-accounts and --export-accounts need --database, and only one of them is given.
// Without a DIR the data folder is the folder of the executable, argv[0] (`program` when argc is
// 0). "--help", "-h" or "--version" ends the parsing and sets its flag. Anything else, including a
// --data-dir without its DIR, is nullopt, with `error` (when given) naming the argument at fault:
// print it and ProgramUsage().
std::optional<ProgramOptions> ParseProgramOptions(int argc, char** argv, const char* program,
                                                  EmptyDataDir empty, std::string* error = nullptr);

// The usage line, without its line end:
// "usage: NAME [--data-dir DIR] [--hash-threads N] [--control PATH] [--metrics HOST:PORT]
// [--bus nats://HOST:PORT --lobby NAME]", followed by `own.usage`.
std::string ProgramUsage(std::string_view program, const OwnOptions& own = {});

// The answer to --help: the usage line, `summary`, and one line per option (`own.help` among
// them); ends with a LF.
std::string ProgramHelp(std::string_view program, std::string_view summary,
                        const OwnOptions& own = {});

// The answer to --version, without its line end: "NAME VERSION".
std::string ProgramVersion(std::string_view program);

// Parses the command line as ParseProgramOptions() does and answers what the line alone answers:
// --help and --version on standard output (exit status 0), a bad line on standard error as
// "NAME: ERROR" and the usage line (exit status 2). Returns the options when the program is to
// run; otherwise nullopt with `status` set to the exit status. `own` names the program's own
// options in the usage line and --help; argv must not hold them.
std::optional<ProgramOptions> ReadCommandLine(int argc, char** argv, std::string_view program,
                                              std::string_view summary, EmptyDataDir empty,
                                              int& status, const OwnOptions& own = {});

// The line the server's programs print on standard error once the server listens:
// "Parlowen VERSION listening on ADDRESS:PORT, data folder DIR", DIR made absolute.
std::string ListeningLine(std::string_view address, int port,
                          const std::filesystem::path& data_dir);

// The line before it when metrics are served: "Metrics on http://HOST:PORT/metrics", PORT the
// port bound (`asked` may have asked for 0).
std::string MetricsLine(const MetricsAddress& asked, std::uint16_t port);

}  // namespace parlowen
