/*
 * Checks how parlowen-ctl turns its arguments into one command line with options, and what it
 * reports when no server can be reached. Parsing and running are tested apart, so no server is
 * needed. The error texts are compared in full because they are what the user sees.
 */
#include "client/control.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace parlowen::client {
namespace {

// Builds an argument list as main receives it, with the program name first. The pointers borrow
// the strings in args, which live through the call. No null pointer ends the list, so the count
// alone bounds it.
std::optional<CtlOptions> Parse(const std::vector<std::string>& args,
                                std::string* error = nullptr) {
  std::vector<const char*> argv = {"parlowen-ctl"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return ParseCtlArguments(static_cast<int>(argv.size()), argv.data(), error);
}

TEST(CtlArgumentsTest, TheCommandIsTheRestOfTheLineJoinedBySpaces) {
  struct Case {
    std::vector<std::string> args;
    std::string control;
    std::string command;
  };
  // Joining drops the borders between arguments: "Big Bob" was one argument but is plain words in
  // the command.
  const Case cases[] = {
      {{"players"}, kDefaultControlPath, "players"},
      {{"--control", "/tmp/c", "access", "Big Bob", "4"}, "/tmp/c", "access Big Bob 4"},
      // A reason of one space is kept: "ban 3" and the two spaces after it.
      {{"ban", "3", " "}, kDefaultControlPath, "ban 3  "},
      // From the command on, and after "--", nothing is an option.
      {{"kick", "3", "--help"}, kDefaultControlPath, "kick 3 --help"},
      {{"--", "--control"}, kDefaultControlPath, "--control"},
  };
  for (const Case& c : cases) {
    const auto options = Parse(c.args);
    // Must be fatal, as the lines below read through the optional.
    ASSERT_TRUE(options) << ::testing::PrintToString(c.args);
    EXPECT_EQ(options->control, c.control);
    EXPECT_EQ(options->command, c.command);
    EXPECT_FALSE(options->help || options->version);
  }
  const auto timed = Parse({"--timeout", "2.5", "status"});
  ASSERT_TRUE(timed);
  // The seconds given may have a fraction; 2.5 becomes 2500 ms.
  EXPECT_EQ(timed->timeout, Duration(2500));
  EXPECT_TRUE(Parse({"--help", "players"})->help);
  // Asking for the version needs no command, although an empty line is an error.
  EXPECT_TRUE(Parse({"--version"})->version);
}

TEST(CtlArgumentsTest, BadLinesSayWhy) {
  // A missing value and an empty one get different reasons. The last row would otherwise reach the
  // server as two commands, "global hi" and "close".
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "no command given (try: parlowen-ctl help)"},
      {{"--control"}, "--control needs a value"},
      {{"--control", "", "players"}, "--control needs the path of a socket"},
      {{"--timeout", "0", "players"}, "--timeout needs seconds above 0 and below 86400"},
      {{"--frob", "players"}, "unknown option '--frob'"},
      {{"global", "hi\nclose"}, "a command is one line: it may not hold a line end"},
  };
  for (const auto& [args, why] : cases) {
    std::string error;
    EXPECT_FALSE(Parse(args, &error)) << ::testing::PrintToString(args);
    EXPECT_EQ(error, why);
  }
}

TEST(CtlRunTest, NoServerIsStatusTwoWithTheReason) {
  CtlOptions options;
  // The directory does not exist either, so the connection fails at once with the system's own
  // reason.
  options.control = "/nonexistent/parlowen-control";
  options.command = "players";
  std::ostringstream out, err;
  EXPECT_EQ(RunCtl(options, out, err), CtlOutcome::kNoServer);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(),
            "parlowen-ctl: no server answers on /nonexistent/parlowen-control: No such file or "
            "directory\n");
}

}  // namespace
}  // namespace parlowen::client
