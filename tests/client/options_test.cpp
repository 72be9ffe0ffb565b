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
  std::vector<const char*> argv = {"parlowen-client"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return ParseClientArguments(static_cast<int>(argv.size()), argv.data());
}

ClientOptions With(std::string host, std::uint16_t port, std::string script, Duration timeout) {
  return ClientOptions{std::move(host), port, std::move(script), timeout};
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
  };
  for (const Case& c : cases) {
    const std::string line = ::testing::PrintToString(c.args);
    const std::optional<ClientOptions> parsed = Parse(c.args);
    ASSERT_TRUE(parsed.has_value()) << line;
    EXPECT_EQ(parsed->host, c.expected.host) << line;
    EXPECT_EQ(parsed->port, c.expected.port) << line;
    EXPECT_EQ(parsed->script, c.expected.script) << line;
    EXPECT_EQ(parsed->timeout, c.expected.timeout) << line;
  }
}

TEST(ClientOptionsTest, BadCommandLines) {
  const std::vector<std::string> cases[] = {
      {"--host"},
      {"--port", "2000", "--timeout"},
      {"--port", "0"},
      {"--port", "65536"},
      {"--port", "-1"},
      {"--port", "1.5"},
      {"--port", "80x"},
      {"--port", ""},
      {"--timeout", "0"},
      {"--timeout", "-2"},
      {"--timeout", "86400"},
      {"--timeout", "soon"},
      {"--verbose", "1"},
      {"lobby.example"},
      {"--HOST", "x"},
  };
  for (const std::vector<std::string>& args : cases) {
    EXPECT_EQ(Parse(args), std::nullopt) << ::testing::PrintToString(args);
  }
}

TEST(ClientOptionsTest, HelpAndVersionEndTheLine) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"-h", "--bogus"},
        std::vector<std::string>{"--port", "2000", "--help"}}) {
    const std::optional<ClientOptions> parsed = Parse(args);
    ASSERT_TRUE(parsed.has_value()) << ::testing::PrintToString(args);
    EXPECT_TRUE(parsed->help);
    EXPECT_FALSE(parsed->version);
  }
  const std::optional<ClientOptions> parsed = Parse({"--version"});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->version);
  EXPECT_EQ(ClientVersion(), "parlowen-client " PARLOWEN_VERSION);
}

TEST(ClientOptionsTest, ErrorsNameTheArgument) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--verbose", "1"}, "unknown option '--verbose'"},
      {{"lobby.example"}, "unexpected argument 'lobby.example'"},
      {{"--port", "2000", "--timeout"}, "option '--timeout' needs a value"},
      {{"--port", "80x"}, "bad value '80x' for --port"},
  };
  for (const auto& [args, expected] : cases) {
    std::vector<const char*> argv = {"parlowen-client"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::string error;
    EXPECT_EQ(ParseClientArguments(static_cast<int>(argv.size()), argv.data(), &error),
              std::nullopt);
    EXPECT_EQ(error, expected);
  }
}

TEST(ClientOptionsTest, UsageIsTheFlagsThenTheLineSyntax) {
  EXPECT_EQ(ClientUsage(),
            "usage: parlowen-client [--host H] [--port P] [--script FILE] [--timeout S]\n" +
                std::string(LineSyntaxHelp()));
}

}  // namespace
}  // namespace parlowen::client
