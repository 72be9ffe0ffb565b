/*
 * Feeds lines to ParseConsoleLine and compares what comes back: a command with its verb and
 * arguments, nothing to do, or an error. Each table row runs as a test case of its own through one
 * shared body, which checks the kind first and then only what that kind carries. A separate test
 * looks for the command forms in the help text. No command is executed, so no server is needed.
 */
#include "console/console_line.h"
#include "support/param_name.h"

#include <gtest/gtest.h>

namespace parlowen {
namespace {

using Kind = ParsedLine::Kind;

// The defaults are expectations too: a row that stops after kHelp demands number 0 and empty text
// and name. The views do not own their characters, so a row needs strings that outlive the test
// run, such as literals.
struct LineCase {
  std::string_view line;
  Kind kind;
  ConsoleVerb verb = ConsoleVerb::kHelp;
  int number = 0;
  std::string_view text{};
  std::string_view name{};
};

class ConsoleLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ConsoleLineTest, Parses) {
  const LineCase& c = GetParam();
  const ParsedLine parsed = ParseConsoleLine(c.line);
  // A wrong kind ends the case here, as the later checks fit only the expected one; the parser's
  // error is printed to show why a line was refused.
  ASSERT_EQ(parsed.kind, c.kind) << parsed.error;
  // The wording of an error is left open; it only has to exist and fit on one line.
  if (c.kind == Kind::kError) {
    EXPECT_FALSE(parsed.error.empty());
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
    return;
  }
  // What remains besides a command is an empty line, which has no fields to compare.
  if (c.kind != Kind::kCommand) return;
  EXPECT_EQ(parsed.command.verb, c.verb);
  EXPECT_EQ(parsed.command.number, c.number);
  EXPECT_EQ(parsed.command.text, c.text);
  EXPECT_EQ(parsed.command.name, c.name);
}

// Spaces decide many rows. In "ban 3  " the first space after 3 separates and the second is the
// text, while in "kick  3" the second space stands where the number must begin, so the line is
// refused. Arguments held as text are not checked as numbers here: "points 4  25x" still parses,
// with " 25x" as its text. gtest needs distinct case names, and the index helps where lines differ
// only in spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleLineTest,
    ::testing::Values(
        // Words without arguments, in any letter case; trailing spaces are harmless.
        LineCase{"help", Kind::kCommand, ConsoleVerb::kHelp},
        LineCase{"HeLp", Kind::kCommand, ConsoleVerb::kHelp},
        LineCase{"players  ", Kind::kCommand, ConsoleVerb::kPlayers},
        LineCase{"close", Kind::kCommand, ConsoleVerb::kClose},
        LineCase{"CLOSESERVER", Kind::kCommand, ConsoleVerb::kCloseServer},
        LineCase{"close now", Kind::kError}, LineCase{"closeservers", Kind::kError},
        // TEXT: the rest after the single space that follows the word, exactly as typed.
        LineCase{"admin hello there", Kind::kCommand, ConsoleVerb::kAdmin, 0, "hello there"},
        LineCase{"Global  two  spaces ", Kind::kCommand, ConsoleVerb::kGlobal, 0, " two  spaces "},
        LineCase{"broadcast", Kind::kCommand, ConsoleVerb::kBroadcast, 0, ""},
        LineCase{"broadcast ", Kind::kCommand, ConsoleVerb::kBroadcast, 0, ""},
        LineCase{"emote waves", Kind::kCommand, ConsoleVerb::kEmote, 0, "waves"},
        LineCase{"global a\r", Kind::kCommand, ConsoleVerb::kGlobal, 0, "a"},
        // A number after exactly one space, then the text after the single space that follows.
        LineCase{"room 2 hi all", Kind::kCommand, ConsoleVerb::kRoom, 2, "hi all"},
        LineCase{"private 7 psst", Kind::kCommand, ConsoleVerb::kPrivate, 7, "psst"},
        LineCase{"private 7", Kind::kCommand, ConsoleVerb::kPrivate, 7, ""},
        LineCase{"kick 3", Kind::kCommand, ConsoleVerb::kKick, 3, ""},
        LineCase{"KICK 3 spamming  a lot", Kind::kCommand, ConsoleVerb::kKick, 3,
                 "spamming  a lot"},
        LineCase{"ban 3", Kind::kCommand, ConsoleVerb::kBan, 3, ""},
        LineCase{"ban 3 ", Kind::kCommand, ConsoleVerb::kBan, 3, ""},
        LineCase{"ban 3  ", Kind::kCommand, ConsoleVerb::kBan, 3, " "},
        LineCase{"ban -1 x", Kind::kCommand, ConsoleVerb::kBan, -1, "x"},
        LineCase{"points 4 250", Kind::kCommand, ConsoleVerb::kPoints, 4, "250"},
        LineCase{"points 4  25x", Kind::kCommand, ConsoleVerb::kPoints, 4, " 25x"},
        LineCase{"points 4", Kind::kCommand, ConsoleVerb::kPoints, 4, ""},
        // access NAME LEVEL: the level is the last word, the name all before it.
        LineCase{"access Bob 255", Kind::kCommand, ConsoleVerb::kAccess, 0, "255", "Bob"},
        LineCase{"Access Big Bob 2 ", Kind::kCommand, ConsoleVerb::kAccess, 0, "2", "Big Bob"},
        LineCase{"access Bob x", Kind::kCommand, ConsoleVerb::kAccess, 0, "x", "Bob"},
        LineCase{"access Bob", Kind::kError}, LineCase{"access", Kind::kError},
        LineCase{"access  ", Kind::kError},
        // bans; unban N and nothing after it.
        LineCase{"bans", Kind::kCommand, ConsoleVerb::kBans},
        LineCase{"BANS ", Kind::kCommand, ConsoleVerb::kBans},
        LineCase{"unban 2", Kind::kCommand, ConsoleVerb::kUnban, 2},
        LineCase{"unban 2 ", Kind::kCommand, ConsoleVerb::kUnban, 2},
        LineCase{"unban 2 3", Kind::kError}, LineCase{"unban", Kind::kError},
        LineCase{"unban two", Kind::kError}, LineCase{"bans 2", Kind::kError},
        // Numbers that are missing, not numbers, or too large; words that are not commands.
        LineCase{"kick", Kind::kError}, LineCase{"kick ", Kind::kError},
        LineCase{"kick  3", Kind::kError}, LineCase{"kick x3", Kind::kError},
        LineCase{"kick 3x reason", Kind::kError}, LineCase{"room 99999999999 x", Kind::kError},
        LineCase{"say hello", Kind::kError}, LineCase{" help", Kind::kError},
        // Nothing to do.
        LineCase{"", Kind::kEmpty}, LineCase{"   ", Kind::kEmpty}, LineCase{"\r", Kind::kEmpty}),
    [](const auto& case_info) { return testing::CaseName(case_info.index, case_info.param.line); });

TEST(ConsoleHelpTest, NamesEveryCommand) {
  const std::string help = ConsoleHelpText();
  // This list is kept by hand, so a new command needs its form added here. Arguments are part of
  // the searched text, and a failed search does not stop the loop, so one run reports each missing
  // form.
  for (const char* word :
       {"help", "players", "admin TEXT", "global TEXT", "broadcast TEXT", "emote TEXT",
        "room N TEXT", "private SLOT TEXT", "kick SLOT [REASON]", "ban SLOT [REASON]",
        "points SLOT SCORE", "access NAME LEVEL", "bans", "unban N", "close", "closeserver"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace parlowen
