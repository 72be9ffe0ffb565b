/*
 * Runs the client's command-line parser over tables of good and bad argument lists. Good lines go
 * through Parse and are compared field by field with options built by With; bad lines must return
 * nullopt and leave an exact message in the error string. The last test ties the help text to the
 * usage and command texts it is made from.
 */
#include "client/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/cli.h"

namespace parlowen::client {
namespace {

using namespace std::chrono_literals;

// ParseClientArguments of "parlowen-client" followed by `args`.
std::optional<ClientOptions> Parse(const std::vector<std::string>& args) {
  // The first entry stands for the program name, as in main. The pointers borrow from args, which
  // outlives the call. No null pointer ends the array, so the parser has to go by the count.
  std::vector<const char*> argv = {"parlowen-client"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return ParseClientArguments(static_cast<int>(argv.size()), argv.data());
}

// The two defaults let a row leave out the login file and the help flag. The values are given by
// position, so their order has to follow the members of ClientOptions.
ClientOptions With(std::string host, std::uint16_t port, std::string script, Duration timeout,
                   std::string auth_file = "", bool help = false) {
  return ClientOptions{std::move(host),      port, std::move(script), timeout,
                       std::move(auth_file), help};
}

TEST(ClientOptionsTest, GoodCommandLines) {
  struct Case {
    std::vector<std::string> args;
    ClientOptions expected;
  };
  const Case cases[] = {
      {{}, With("127.0.0.1", 16246, "", 5000ms)},
      {{"--host", "lobby.example", "--port", "1"}, With("lobby.example", 1, "", 5000ms)},
      {{"--port", "65535", "--script", "run.txt"}, With("127.0.0.1", 65535, "run.txt", 5000ms)},
      {{"--timeout", "0.25"}, With("127.0.0.1", 16246, "", 250ms)},
      {{"--timeout", "86399"}, With("127.0.0.1", 16246, "", 86'399'000ms)},
      {{"--port", "1000", "--port", "2000"}, With("127.0.0.1", 2000, "", 5000ms)},
      // A value is the next argument, whatever it looks like.
      {{"--script", "--help"}, With("127.0.0.1", 16246, "--help", 5000ms)},
      {{"--host", ""}, With("", 16246, "", 5000ms)},
      {{"2000"}, With("127.0.0.1", 2000, "", 5000ms)},
      {{"lobby.example:2000"}, With("lobby.example", 2000, "", 5000ms)},
      {{"10.0.0.1:1", "--timeout", "1"}, With("10.0.0.1", 1, "", 1000ms)},
      {{"2000", "--data-dir", "srv"}, With("127.0.0.1", 2000, "", 5000ms, "srv/auth.ini")},
      {{"--auth", "/etc/auth.ini", "2000"}, With("127.0.0.1", 2000, "", 5000ms, "/etc/auth.ini")},
      {{"--help"}, With("127.0.0.1", 16246, "", 5000ms, "", true)},
      {{"-h", "2000"}, With("127.0.0.1", 2000, "", 5000ms, "", true)},
  };
  for (const Case& c : cases) {
    const std::string line = ::testing::PrintToString(c.args);
    const std::optional<ClientOptions> parsed = Parse(c.args);
    // This has to be an ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(parsed.has_value()) << line;
    EXPECT_EQ(parsed->host, c.expected.host) << line;
    EXPECT_EQ(parsed->port, c.expected.port) << line;
    EXPECT_EQ(parsed->script, c.expected.script) << line;
    EXPECT_EQ(parsed->timeout, c.expected.timeout) << line;
    EXPECT_EQ(parsed->auth_file, c.expected.auth_file) << line;
    EXPECT_EQ(parsed->help, c.expected.help) << line;
  }
}

// Each bad line names what is wrong with it.
TEST(ClientOptionsTest, BadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The limits are tried from just outside: ports 0 and 65536, and a timeout of 86400 where 86399
  // is still good. The whole value must be a number, so "80x" is refused rather than read as 80.
  // Option names are case-sensitive. An address without a port is refused, and so is ":2000",
  // although --host accepts an empty value.
  const Case cases[] = {
      {{"--host"}, "--host needs a value"},
      {{"--port", "2000", "--timeout"}, "--timeout needs a value"},
      {{"--port", "0"}, "--port needs 1 to 65535"},
      {{"--port", "65536"}, "--port needs 1 to 65535"},
      {{"--port", "-1"}, "--port needs 1 to 65535"},
      {{"--port", "1.5"}, "--port needs 1 to 65535"},
      {{"--port", "80x"}, "--port needs 1 to 65535"},
      {{"--port", ""}, "--port needs 1 to 65535"},
      {{"--timeout", "0"}, "--timeout needs seconds above 0 and below 86400"},
      {{"--timeout", "-2"}, "--timeout needs seconds above 0 and below 86400"},
      {{"--timeout", "86400"}, "--timeout needs seconds above 0 and below 86400"},
      {{"--timeout", "soon"}, "--timeout needs seconds above 0 and below 86400"},
      {{"--verbose", "1"}, "unknown option '--verbose'"},
      {{"--HOST", "x"}, "unknown option '--HOST'"},
      {{"lobby.example"}, "not HOST:PORT or PORT: lobby.example"},
      {{":2000"}, "not HOST:PORT or PORT: :2000"},
      {{"host:0"}, "not HOST:PORT or PORT: host:0"},
      {{"2000", "3000"}, "a second address: 3000"},
      {{"--data-dir", "a", "--auth", "b"}, "give --data-dir or --auth, not both"},
  };
  for (const Case& c : cases) {
    // The argument array is built here because Parse does not pass on an error string.
    std::vector<const char*> argv = {"parlowen-client"};
    for (const std::string& arg : c.args) argv.push_back(arg.c_str());
    std::string error;
    EXPECT_EQ(ParseClientArguments(static_cast<int>(argv.size()), argv.data(), &error),
              std::nullopt)
        << ::testing::PrintToString(c.args);
    EXPECT_EQ(error, c.error) << ::testing::PrintToString(c.args);
  }
}

TEST(ClientOptionsTest, HelpIsTheUsageTheFlagsAndTheCommands) {
  const std::string help = ClientHelp();
  // The usage has to be the very start and the command list the very end, so text added before or
  // after them fails; the flags may stand anywhere.
  EXPECT_TRUE(help.starts_with(ClientUsage())) << help;
  for (const char* flag : {"--data-dir DIR", "--auth FILE", "--script FILE", "--timeout S"}) {
    EXPECT_NE(help.find(flag), std::string::npos) << flag;
  }
  EXPECT_TRUE(help.ends_with(CommandHelp())) << help;
}

}  // namespace
}  // namespace parlowen::client
