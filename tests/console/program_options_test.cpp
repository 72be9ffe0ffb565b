/*
 * Checks how a command line turns into ProgramOptions or is refused with a message, and how the
 * usage, help and version texts read. Most tests walk a table whose rows hold the arguments after
 * the program's name. They put "prog" in front, collect pointers into those strings as argv, call
 * ParseProgramOptions and compare the fields or the error. An empty optional means that the line
 * was refused, so each test first compares has_value with the row and reads fields only after
 * that. The strings must be complete before the pointers are taken and must outlive the call.
 */
#include "server/program_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/data_folder.h"
#include "support/param_name.h"

namespace parlowen {
namespace {

// One command line and the data folder it must lead to.
struct OptionsCase {
  const char* label;
  std::vector<std::string> arguments;  // after the program's name
  // Decides what an empty folder name means: an error, or a return to the executable's folder. It
  // has no bearing on other mistakes, which are refused under both values.
  EmptyDataDir empty;
  std::optional<std::string> data_dir;  // nullopt: rejected; "": the executable's folder
};

class ProgramOptionsTest : public ::testing::TestWithParam<OptionsCase> {};

// Compares only the data folder; the other options have tests of their own below.
TEST_P(ProgramOptionsTest, DataDirOrRejected) {
  const OptionsCase& c = GetParam();
  std::vector<std::string> strings = {"prog"};
  strings.insert(strings.end(), c.arguments.begin(), c.arguments.end());
  std::vector<char*> argv;
  // Loops by reference: pointers into copies would dangle after each turn. Adding to the strings
  // after this point could move them and break the pointers too.
  for (std::string& s : strings) argv.push_back(s.data());
  // Ends the array with a null, as main's argv does. The count passed below comes from strings,
  // which does not include it.
  argv.push_back(nullptr);
  const std::optional<ProgramOptions> options =
      ParseProgramOptions(static_cast<int>(strings.size()), argv.data(), "prog", c.empty);
  // Has to be an ASSERT, since the code below reads both optionals and relies on their agreeing.
  ASSERT_EQ(options.has_value(), c.data_dir.has_value()) << c.label;
  if (!options) return;
  // An empty folder in the row stands for the executable's folder, which is computed from the same
  // "prog" that the parser was given.
  const std::filesystem::path expected =
      c.data_dir->empty() ? ExecutableFolder("prog") : std::filesystem::path(*c.data_dir);
  EXPECT_EQ(options->data_dir, expected) << c.label;
}

// Short names that keep the rows below readable.
constexpr EmptyDataDir kRejected = EmptyDataDir::kRejected;
constexpr EmptyDataDir kDefault = EmptyDataDir::kExecutableFolder;

// The flag takes the next argument whatever it looks like, so "--x" is a folder here. Unknown
// words and flags without a value are refused even under kDefault, which only forgives an empty
// name. In the last row the empty name comes after "a" and wins as the last one, so the result
// goes back to the executable's folder.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ProgramOptionsTest,
    ::testing::Values(
        OptionsCase{"nothing", {}, kRejected, ""},
        OptionsCase{"a folder", {"--data-dir", "data"}, kRejected, "data"},
        OptionsCase{"a folder with spaces", {"--data-dir", "my data/"}, kRejected, "my data/"},
        OptionsCase{"the last one wins", {"--data-dir", "a", "--data-dir", "b"}, kRejected, "b"},
        OptionsCase{"a folder that looks like a flag", {"--data-dir", "--x"}, kRejected, "--x"},
        OptionsCase{"no folder after the flag", {"--data-dir"}, kRejected, std::nullopt},
        OptionsCase{"a second flag without folder",
                    {"--data-dir", "a", "--data-dir"},
                    kDefault,
                    std::nullopt},
        OptionsCase{"an unknown flag", {"--verbose"}, kDefault, std::nullopt},
        OptionsCase{"a bare word", {"data"}, kDefault, std::nullopt},
        OptionsCase{"the flag in another case", {"--Data-Dir", "data"}, kDefault, std::nullopt},
        OptionsCase{"a word after the folder", {"--data-dir", "a", "b"}, kDefault, std::nullopt},
        OptionsCase{"an empty folder, rejected", {"--data-dir", ""}, kRejected, std::nullopt},
        OptionsCase{"an empty folder, the default", {"--data-dir", ""}, kDefault, ""},
        OptionsCase{"an empty folder last", {"--data-dir", "a", "--data-dir", ""}, kDefault, ""}),
    [](const auto& case_info) { return testing::CaseName(case_info.param.label); });

// --help, -h and --version end the line where a flag may stand; a bad line names its argument.
TEST(ProgramOptionsTest, HelpVersionAndErrors) {
  // Expected flags and message for one line; help and version are compared only when the line is
  // accepted.
  struct Case {
    std::vector<std::string> arguments;
    bool help;
    bool version;
    std::string error;  // "": accepted
  };
  // Arguments are read from left to right and the first decisive one ends the reading. So "-h
  // --bogus" is accepted, because the bad flag is not reached, while "--bogus --help" fails before
  // help is seen. A flag that needs a value still takes the next argument first, which makes
  // "--help" a folder after "--data-dir".
  const Case cases[] = {
      {{"--help"}, true, false, ""},
      {{"-h", "--bogus"}, true, false, ""},
      {{"--data-dir", "a", "--version"}, false, true, ""},
      {{"--data-dir", "--help"}, false, false, ""},  // a folder named "--help"
      {{"--bogus", "--help"}, false, false, "unknown option '--bogus'"},
      {{"data"}, false, false, "unexpected argument 'data'"},
      {{"--data-dir"}, false, false, "option '--data-dir' needs a folder"},
      {{"--data-dir", ""}, false, false, "option '--data-dir' needs a folder, not an empty name"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> strings = {"prog"};
    strings.insert(strings.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    std::string error;
    // This argv has no closing null, so its own size is the number of arguments.
    const std::optional<ProgramOptions> options = ParseProgramOptions(
        static_cast<int>(argv.size()), argv.data(), "prog", EmptyDataDir::kRejected, &error);
    // Puts the whole line into the failure messages, since the rows have no labels.
    const std::string line = ::testing::PrintToString(c.arguments);
    ASSERT_EQ(options.has_value(), c.error.empty()) << line;
    // Checked for accepted lines too, where the message must stay empty.
    EXPECT_EQ(error, c.error) << line;
    if (!options) continue;
    EXPECT_EQ(options->help, c.help) << line;
    EXPECT_EQ(options->version, c.version) << line;
  }
}

// --hash-threads: a whole number 1..kMaxHashThreads, the last one wins; --help anywhere.
TEST(ProgramOptionsTest, HashThreadsAndHelp) {
  // The expected thread count and help flag; version and the error text are left to the test
  // above.
  struct Case {
    std::vector<std::string> arguments;
    std::optional<int> hash_threads;  // nullopt: rejected
    bool help;
  };
  // 0 is the value when the option is absent, yet a typed "0" is refused, so a caller can take 0
  // to mean that no number was given. The range includes both ends: 1024 passes and 1025 does not.
  // With the option given twice, 1 and then 8, the result is 8.
  const std::vector<Case> cases = {
      {{}, 0, false},
      {{"--hash-threads", "3"}, 3, false},
      {{"--hash-threads", "1", "--data-dir", "d", "--hash-threads", "8"}, 8, false},
      {{"--hash-threads", "1024"}, 1024, false},
      {{"--hash-threads", "0"}, std::nullopt, false},
      {{"--hash-threads", "1025"}, std::nullopt, false},
      {{"--hash-threads", "two"}, std::nullopt, false},
      {{"--hash-threads", "2.5"}, std::nullopt, false},
      {{"--hash-threads"}, std::nullopt, false},
      {{"--help"}, 0, true},
      {{"--data-dir", "d", "-h"}, 0, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> strings = {"prog"};
    strings.insert(strings.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const auto options = ParseProgramOptions(static_cast<int>(strings.size()), argv.data(), "prog",
                                             EmptyDataDir::kRejected);
    // Names the row in a failure by its first and last argument; the row without arguments has no
    // strings[1] and gets a text of its own.
    SCOPED_TRACE(strings.size() > 1 ? strings[1] + " " + strings.back() : "(nothing)");
    ASSERT_EQ(options.has_value(), c.hash_threads.has_value());
    if (!options) continue;
    EXPECT_EQ(options->hash_threads, *c.hash_threads);
    EXPECT_EQ(options->help, c.help);
  }
}

// --metrics HOST:PORT: an IPv4 address, or an IPv6 address in brackets, and a port 0..65535; no
// names, nothing around them; the last one wins.
TEST(ProgramOptionsTest, MetricsAddress) {
  // The address as it must come out of the parser, in two parts.
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> host;  // nullopt: rejected
    // The default lets the refused rows leave the port out, as it is not compared there.
    int port = 0;
  };
  // The host comes out without its brackets: "[::1]:65535" gives "::1" and 65535. IPv6 needs them,
  // because in "::1:9464" the last colon could belong to the address, and IPv4 may not have them.
  // Port 0 and port 65535 pass and 65536 does not. A name such as localhost is refused, and so is
  // a blank or a path around the address.
  const std::vector<Case> cases = {
      {{"--metrics", "127.0.0.1:9464"}, "127.0.0.1", 9464},
      {{"--metrics", "0.0.0.0:0"}, "0.0.0.0", 0},
      {{"--metrics", "[::1]:65535"}, "::1", 65535},
      {{"--metrics", "[::]:80"}, "::", 80},
      {{"--metrics", "10.0.0.1:1", "--metrics", "127.0.0.2:2"}, "127.0.0.2", 2},
      {{"--metrics", "127.0.0.1:65536"}, std::nullopt},
      {{"--metrics", "127.0.0.1:"}, std::nullopt},
      {{"--metrics", ":9464"}, std::nullopt},
      {{"--metrics", "9464"}, std::nullopt},
      {{"--metrics", "localhost:9464"}, std::nullopt},
      {{"--metrics", "::1:9464"}, std::nullopt},
      {{"--metrics", "[127.0.0.1]:9464"}, std::nullopt},
      {{"--metrics", "127.0.0.1 :9464"}, std::nullopt},
      {{"--metrics", "127.0.0.1:9464/metrics"}, std::nullopt},
      {{"--metrics"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<std::string> strings = {"prog"};
    strings.insert(strings.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::string error;
    const auto options = ParseProgramOptions(static_cast<int>(strings.size()), argv.data(), "prog",
                                             EmptyDataDir::kRejected, &error);
    SCOPED_TRACE(strings.back());
    ASSERT_EQ(options.has_value(), c.host.has_value());
    if (!options) {
      // Only the start of the message is fixed, so the explanation after it may change. It is the
      // same start whether the address is malformed or absent.
      EXPECT_TRUE(error.starts_with("option '--metrics' needs HOST:PORT")) << error;
      continue;
    }
    // Accepting the line is not enough: the address must be present before it is dereferenced
    // below.
    ASSERT_TRUE(options->metrics.has_value());
    EXPECT_EQ(options->metrics->host, *c.host);
    EXPECT_EQ(options->metrics->port, c.port);
  }
}

// The part of the usage line that the tests below have in common. It begins with a space because
// it is appended directly to the closing bracket of the option before it.
const std::string kDatabaseUsage =
    " [--bus nats://HOST:PORT] [--database URI [--lease-seconds N]] [--lobby NAME] "
    "[--import-accounts | --export-accounts DIR]";
// --bus and --lobby go together; the lobby's name becomes a token of the bus's subjects, so only
// letters, digits, '-' and '_' pass.
TEST(ProgramOptionsTest, BusAndLobby) {
  // Only the lobby is listed, because the bus must be present exactly when the lobby is.
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> lobby;  // nullopt: rejected
  };
  // The order of the two options does not matter, but one without the other is refused. In NATS
  // subjects a dot separates tokens and '*' is a wildcard, so "a.b" or "a*" would change the
  // meaning of a subject built from the name. The row of 65 letters is one beyond the longest name
  // allowed.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"--bus", "nats://127.0.0.1:4222", "--lobby", "eu-1"}, "eu-1"},
      {{"--lobby", "A_2", "--bus", "nats://h:1"}, "A_2"},
      {{"--bus", "nats://h:1"}, std::nullopt},
      {{"--lobby", "a"}, std::nullopt},
      {{"--bus", "nats://h:1", "--lobby", "a.b"}, std::nullopt},
      {{"--bus", "nats://h:1", "--lobby", "a*"}, std::nullopt},
      {{"--bus", "nats://h:1", "--lobby", "a b"}, std::nullopt},
      {{"--bus", "nats://h:1", "--lobby", ""}, std::nullopt},
      {{"--bus", "nats://h:1", "--lobby", std::string(65, 'x')}, std::nullopt},
      {{"--bus", "", "--lobby", "a"}, std::nullopt},
      {{"--bus", "nats://h:1", "--lobby"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<std::string> strings = {"prog"};
    strings.insert(strings.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::string error;
    const auto options = ParseProgramOptions(static_cast<int>(strings.size()), argv.data(), "prog",
                                             EmptyDataDir::kRejected, &error);
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    ASSERT_EQ(options.has_value(), c.lobby.has_value()) << error;
    if (!options) {
      // Any message will do here; the exact wording for a bad lobby name is checked in the
      // database test.
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(options->lobby, *c.lobby);
    // Both are empty when neither option was given, and both are filled otherwise.
    EXPECT_EQ(options->bus.empty(), c.lobby->empty());
  }
}

// The program's name is repeated as it was passed, including a path such as "./bin/".
TEST(ProgramUsageTest, NamesTheProgramAndItsOptions) {
  EXPECT_EQ(ProgramUsage("parlowen-server"),
            "usage: parlowen-server [--data-dir DIR] [--hash-threads N] [--control PATH] "
            "[--metrics HOST:PORT]" +
                kDatabaseUsage);
  EXPECT_EQ(ProgramUsage("./bin/parlowen-console"),
            "usage: ./bin/parlowen-console [--data-dir DIR] [--hash-threads N] [--control PATH] "
            "[--metrics HOST:PORT]" +
                kDatabaseUsage);
  const std::string help = ProgramHelp("parlowen-server", "The server.");
  // A match at position 0 means that the help opens with the complete usage line and its line
  // break.
  EXPECT_EQ(help.rfind(ProgramUsage("parlowen-server") + "\n", 0), 0u);
  // The two leading spaces tie the match to the list of options; in the usage line a bracket
  // stands directly before the flag.
  EXPECT_NE(help.find("  --hash-threads N "), std::string::npos);
  EXPECT_NE(help.find("  --help, -h "), std::string::npos);
}

// Spells the opening out in full instead of calling ProgramUsage, so a mistake shared by both
// functions would still show. The summary follows on a line of its own.
TEST(ProgramUsageTest, HelpAndVersionNameTheProgram) {
  const std::string help = ProgramHelp("parlowen-server", "The server.");
  EXPECT_TRUE(help.starts_with(
      "usage: parlowen-server [--data-dir DIR] [--hash-threads N] [--control PATH] "
      "[--metrics HOST:PORT]" +
      kDatabaseUsage + "\nThe server.\n"))
      << help;
  for (const char* option : {"--data-dir DIR", "--metrics HOST:PORT", "--help", "--version"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  // PARLOWEN_VERSION is a string literal, which the compiler joins to the one before it.
  EXPECT_EQ(ProgramVersion("parlowen-console"), "parlowen-console " PARLOWEN_VERSION);
}

// The database's options: a URI libpq reads, without a password, and the combinations that make
// sense. The message never repeats the URI.
TEST(ProgramOptionsTest, DatabaseLobbyLeaseAndTransfer) {
  // A line and the exact message it must give.
  struct Case {
    std::vector<std::string> arguments;
    std::string error;  // "": accepted
  };
  const std::string uri = "postgresql://parlowen@db.example/parlowen";
  // A lobby name may stand without a bus once a database is given, and a database needs that name
  // unless accounts are imported or exported. The two transfers exclude each other. Both the URI
  // form and the "host=... dbname=..." form are read, and a password is refused in either. The
  // lease runs from 1 to 86400, so 0 and 86401 are the nearest values outside.
  const Case cases[] = {
      {{"--database", uri, "--lobby", "east-1"}, ""},
      {{"--database", uri, "--lobby", "a", "--lease-seconds", "5"}, ""},
      {{"--database", uri, "--import-accounts"}, ""},
      {{"--database", "host=/run/pg dbname=p", "--export-accounts", "out"}, ""},
      {{"--database", uri},
       "option '--database' needs '--lobby NAME': the name this lobby's leases carry"},
      {{"--database", "postgresql://u:hunter2@db/p", "--lobby", "a"},
       "option '--database': the database URI holds a password: put it in ~/.pgpass or the file "
       "PGPASSFILE names"},
      {{"--database", "password=hunter2 host=db", "--lobby", "a"},
       "option '--database': the database URI holds a password: put it in ~/.pgpass or the file "
       "PGPASSFILE names"},
      {{"--database", "postgresql://[hunter2", "--lobby", "a"},
       "option '--database': the database URI is not one libpq can read"},
      {{"--database"}, "option '--database' needs a URI"},
      {{"--lobby", "a b"}, "option '--lobby' needs a name of 1 to 64 letters, digits, '-' and '_'"},
      {{"--lobby", std::string(65, 'x')},
       "option '--lobby' needs a name of 1 to 64 letters, digits, '-' and '_'"},
      {{"--lease-seconds", "0"}, "option '--lease-seconds' needs a whole number from 1 to 86400"},
      {{"--lease-seconds", "86401"},
       "option '--lease-seconds' needs a whole number from 1 to 86400"},
      {{"--import-accounts"}, "option '--import-accounts' needs '--database URI'"},
      {{"--export-accounts", "d"}, "option '--export-accounts' needs '--database URI'"},
      {{"--export-accounts", ""}, "option '--export-accounts' needs a folder"},
      {{"--database", uri, "--import-accounts", "--export-accounts", "d"},
       "options '--import-accounts' and '--export-accounts' go one at a time"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> strings = {"prog"};
    strings.insert(strings.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    std::string error;
    const std::optional<ProgramOptions> options = ParseProgramOptions(
        static_cast<int>(argv.size()), argv.data(), "prog", EmptyDataDir::kRejected, &error);
    const std::string line = ::testing::PrintToString(c.arguments);
    ASSERT_EQ(options.has_value(), c.error.empty()) << line;
    EXPECT_EQ(error, c.error) << line;
    // The rows with a password, or with an unreadable URI, carry this word. Looking for it
    // separately keeps the rule in force even if the expected messages are reworded.
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << line;
  }
  // The table above compares only messages, so this line checks that the values arrive in their
  // fields. Each string has its own variable because argv needs writable characters that stay
  // alive during the call.
  std::string a = "prog", b = "--database", c = uri, d = "--lobby", e = "west",
              f = "--lease-seconds", g = "7";
  char* argv[] = {a.data(), b.data(), c.data(), d.data(), e.data(), f.data(), g.data()};
  // 7 is the number of entries in argv, the program's name included.
  const auto options = ParseProgramOptions(7, argv, "prog", EmptyDataDir::kRejected);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->database, uri);
  EXPECT_EQ(options->lobby, "west");
  EXPECT_EQ(options->lease_seconds, 7);
}

// A program's own options join the usage line and the option lines, before --help.
TEST(ProgramUsageTest, OwnOptionsJoinTheUsageAndTheOptions) {
  // Both texts go in as they are, so the usage part brings its own leading space and the help part
  // its own line end.
  const OwnOptions own{" [--quiet]", "  --quiet           say less\n"};
  // The program's own part comes last, after the database options.
  EXPECT_EQ(ProgramUsage("p", own),
            "usage: p [--data-dir DIR] [--hash-threads N] [--control PATH] [--metrics "
            "HOST:PORT]" +
                kDatabaseUsage + " [--quiet]");
  const std::string help = ProgramHelp("p", "Summary.", own);
  EXPECT_TRUE(help.starts_with(ProgramUsage("p", own) + "\nSummary.\n")) << help;
  const std::size_t quiet = help.find("  --quiet           say less\n");
  // Stops here if the text is missing: npos is the largest value, so the comparison with --control
  // below would pass without proving anything.
  ASSERT_NE(quiet, std::string::npos) << help;
  // Smaller means earlier in the text: the program's own options follow the common ones, and
  // --help comes after them.
  EXPECT_LT(help.find("  --control PATH "), quiet);
  EXPECT_GT(help.find("  --help, -h "), quiet);
}

}  // namespace
}  // namespace parlowen
