/*
 * Runs the operator's commands against a started server and checks what reached the clients, the
 * panes, the logs and the data files. Tests that need a server build a ConsoleWorld, call the
 * function under test inside Run, which hands it the Server, and then read the effects back with
 * Drain and FileText. Slots count from 1 but Drain counts clients from 0, so slot 2 is Drain(1).
 * Account edits answer through a callback, so a test calls Settle, directly or through Answer,
 * before it reads the file. The parsers and the fixed texts are checked without a server.
 */
#include "console/operator_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console_world.h"
#include "core/data_folder.h"
#include "core/ini.h"
#include "core/settings.h"
#include "session/accounts.h"
#include "session/slots.h"
#include "store/file_account_store.h"
#include "support/param_name.h"

namespace parlowen {
namespace {

using testing::ConsoleWorld;
using testing::Framed;

// The name or number goes into the question as it is: an empty name leaves a bare space before the
// question mark, and -1 is printed rather than refused.
TEST(OperatorTextsTest, QuestionsAndAbout) {
  EXPECT_EQ(KickQuestion("Bob"), "Why do you want to kick Bob?");
  EXPECT_EQ(KickQuestion(""), "Why do you want to kick ?");
  EXPECT_EQ(BanQuestion(3), "Why do you want to ban 3?");
  EXPECT_EQ(BanQuestion(-1), "Why do you want to ban -1?");
  EXPECT_EQ(PointsQuestion(), "What would you like to change the score to?");
  EXPECT_EQ(QuestionTitle("Kick", "Bob", 3), "Kick Bob, slot 3");
  const std::string about = AboutText();
  // Searching backwards from position 0 can only match at the very start, so this is a test for
  // the prefix.
  EXPECT_EQ(about.rfind("Parlowen\r\nBy:\r\n", 0), 0u) << about;
  EXPECT_NE(about.find("\r\n\r\n"), std::string::npos);
  // The six lines, then an empty one and the version.
  EXPECT_NE(about.find("\r\nfor connection code.\r\n\r\nVersion "), std::string::npos) << about;
  // Starts at 1 because breaks stand between lines: 7 breaks make the 8 lines expected below, six
  // of text, one empty and the version.
  int lines = 1;
  // Each step moves 2 characters on, past the CR LF just found, so the two adjacent breaks around
  // the empty line count as two.
  for (std::size_t at = about.find("\r\n"); at != std::string::npos;
       at = about.find("\r\n", at + 2)) {
    ++lines;
  }
  EXPECT_EQ(lines, 8);
}

// One message with its expected effects. The two client strings are compared byte for byte, so an
// empty one says that this client must receive nothing.
struct SendCase {
  const char* label;
  Channel channel;
  std::string text;
  int slot;
  int room;
  std::string to_ann;                                // Ann: slot 1, an administrator
  std::string to_bob;                                // Bob: slot 2, a player
  int sent;                                          // the players in play it reached
  // Left empty when no pane may change, which is the case for a private or room message without a
  // valid target.
  std::optional<std::pair<Pane, std::string>> pane;  // the line on the pane of its channel
};

// Copies the text of the panes within one Run call, so the copies belong to the same moment. The
// position in the result is the Pane's numeric value, which lets a caller index it with a cast
// Pane.
std::vector<std::string> PaneLines(ConsoleWorld& world) {
  return world.server().Run([](Server& s) {
    std::vector<std::string> texts;
    for (int p = 0; p < kPaneCount; ++p) texts.push_back(s.panes().Text(static_cast<Pane>(p)));
    return texts;
  });
}

// Keeps the rows below short; the pair converts to the optional field of SendCase.
std::pair<Pane, std::string> On(Pane pane, std::string line) {
  return {pane, std::move(line)};
}

class OperatorSendTest : public ::testing::TestWithParam<SendCase> {};

// Takes the panes before the send, adds the one expected line to that copy and compares the whole
// set afterwards. A line on the wrong pane therefore fails as surely as a missing one.
TEST_P(OperatorSendTest, ReachesWhomTheChannelNames) {
  const SendCase& c = GetParam();
  ConsoleWorld world;
  ASSERT_TRUE(world.Start({{"Ann", 1}, {"Bob", 0}}));
  // Taken after Start, so that whatever the start itself put on the panes is part of the baseline
  // and not mistaken for an effect of the send.
  std::vector<std::string> panes = PaneLines(world);
  // The player log may already hold text by now, so it is compared with this copy; the admin log
  // is simply expected to be empty.
  const std::string player_log = world.FileText(kPlayerLog);
  const int sent = world.server().Run(
      [&](Server& s) { return OperatorSend(s, c.channel, c.text, c.slot, c.room); });
  EXPECT_EQ(world.Drain(0).bytes, c.to_ann) << c.label;
  EXPECT_EQ(world.Drain(1).bytes, c.to_bob) << c.label;
  EXPECT_EQ(sent, c.sent) << c.label;
  // The operator sees his message on the pane of its channel; the logs stay as they were.
  if (c.pane) panes[static_cast<std::size_t>(c.pane->first)] += "\r\n" + c.pane->second;
  // The line was appended above with CR LF in front, because a pane's text separates its lines
  // that way and has no break at the end.
  EXPECT_EQ(PaneLines(world), panes) << c.label;
  EXPECT_EQ(world.FileText(kPlayerLog), player_log);
  EXPECT_EQ(world.FileText(kAdminLog), "");
}

// The frames expected from the two channels that several rows or clients share. The last field is
// a number written as text, and it differs by channel: 11 here, 2 for the global one and 0 in the
// private row.
const std::string kAdminHi = Framed({"ADMINMSG", "hi", "11"});
const std::string kGlobalHi = Framed({"GLOBALMSG", "hi", "2"});

// Rooms are passed from 0 but shown from 1, so room 0 appears as "(room 1)". That row reaches no
// player and still leaves its line on the pane, whereas a room of -1 leaves none. Private messages
// to slots -1, 0 and 17 do nothing at all. Broadcast and emote send the text unframed with its
// outer spaces kept, and an empty global message still goes out. The last row has a valid slot and
// room, which shows that the channel alone decides.
INSTANTIATE_TEST_SUITE_P(
    Channels, OperatorSendTest,
    ::testing::Values(
        SendCase{"admin", Channel::kAdmin, "hi", -1, -1, kAdminHi, "", 1,
                 On(Pane::Admin, "(admin) Server: hi")},
        SendCase{"private", Channel::kPrivate, "hi", 2, -1, "", Framed({"PLAYERMSG", "hi", "0"}), 1,
                 On(Pane::Private, "(private to Bob) Server: hi")},
        SendCase{"private, nothing selected", Channel::kPrivate, "hi", -1, -1, "", "", 0, {}},
        SendCase{"private, the list's own entry", Channel::kPrivate, "hi", 0, -1, "", "", 0, {}},
        SendCase{"private, beyond the slots", Channel::kPrivate, "hi", 17, -1, "", "", 0, {}},
        SendCase{"room", Channel::kRoom, "hi", 1, 0, "", "", 0,
                 On(Pane::Room, "(room 1) Server: hi")},
        SendCase{"room, none selected", Channel::kRoom, "hi", 1, -1, "", "", 0, {}},
        SendCase{"global", Channel::kGlobal, "hi", -1, -1, kGlobalHi, kGlobalHi, 2,
                 On(Pane::Global, "(global) Server: hi")},
        SendCase{"global, empty", Channel::kGlobal, "", -1, -1, Framed({"GLOBALMSG", "", "2"}),
                 Framed({"GLOBALMSG", "", "2"}), 2, On(Pane::Global, "(global) Server: ")},
        SendCase{"broadcast", Channel::kBroadcast, " raw text ", -1, -1, " raw text ", " raw text ",
                 2, On(Pane::Broadcast, "(broadcast) Server:  raw text ")},
        SendCase{"emote", Channel::kEmote, " raw text ", -1, -1, " raw text ", " raw text ", 2,
                 On(Pane::Emote, "(emote) Server:  raw text ")},
        SendCase{"none", Channel::kNone, "hi", 2, 0, "", "", 0, {}}),
    [](const auto& case_info) { return testing::CaseName(case_info.param.label); });

// A kick goes ahead without a reason, unlike a ban, where an empty answer calls it off. The others
// then read empty parentheses, and the kicked player gets an alert before the connection closes.
TEST(OperatorKickTest, AnEmptyReasonStillKicks) {
  ConsoleWorld world;
  ASSERT_TRUE(world.Start({{"Ann", 0}, {"Bob", 0}}));
  world.server().Run([](Server& s) { OperatorKick(s, 2, ""); });
  EXPECT_EQ(world.Drain(0).bytes, Framed({"GLOBALMSG", "Bob has been booted for ()", "15"}));
  const auto bob = world.Drain(1);
  EXPECT_TRUE(bob.closed);
  EXPECT_NE(bob.bytes.find("ALERTMSG"), std::string::npos) << bob.bytes;
}

// The operator's kicks are logged as the administrators' are.
TEST(OperatorKickTest, IsLoggedInTheAdminLog) {
  // Two kicks cover both forms of the log line: "spam" is added as Reason(spam), while a reason of
  // one space counts as none and leaves that part out.
  ConsoleWorld world;
  ASSERT_TRUE(world.Start({{"Ann", 0}, {"Bob", 0}}));
  world.server().Run([](Server& s) {
    OperatorKick(s, 2, "spam");
    OperatorKick(s, 1, " ");
  });
  const std::string log = world.FileText(kAdminLog);
  EXPECT_NE(log.find(": The server has kicked Bob.  Reason(spam)\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": The server has kicked Ann.\r\n"), std::string::npos) << log;
}

// Tries the values on either side of the slots: 0 and -1 below the first one and 17 beyond the
// last. Ann, in slot 1, must neither lose her connection nor receive a byte.
TEST(OperatorKickTest, NoPlayerSlotKicksNobody) {
  ConsoleWorld world;
  ASSERT_TRUE(world.Start({{"Ann", 0}}));
  world.server().Run([](Server& s) {
    OperatorKick(s, 0, "x");
    OperatorKick(s, -1, "x");
    OperatorKick(s, 17, "x");
  });
  const auto ann = world.Drain(0);
  EXPECT_FALSE(ann.closed);
  EXPECT_EQ(ann.bytes, "");
}

// The first call has a good slot but an empty reason, the other three a good reason but no valid
// slot. Each fault alone must be enough to stop the ban.
TEST(OperatorBanTest, EmptyAnswerOrNoSlotBansNobody) {
  ConsoleWorld world;
  ASSERT_TRUE(world.Start({{"Ann", 0}, {"Bob", 0}}));
  world.server().Run([](Server& s) {
    OperatorBan(s, 2, "");
    OperatorBan(s, 0, "reason");
    OperatorBan(s, -1, "reason");
    OperatorBan(s, 17, "reason");
  });
  // Neither client may hear of an abandoned ban, not even through a message to the whole server.
  EXPECT_EQ(world.Drain(0).bytes, "");
  EXPECT_EQ(world.Drain(1).bytes, "");
  EXPECT_EQ(world.FileText(kBanList), "");
  EXPECT_EQ(world.server().Run([](Server& s) { return SlotPlaying(s.lobby(), 2); }), true);
}

// Only a truly empty answer cancels. Two spaces are an answer, so Bob is banned and disconnected,
// just without a reason.
TEST(OperatorBanTest, AnswerOfSpacesBansWithoutAReason) {
  ConsoleWorld world;
  ASSERT_TRUE(world.Start({{"Ann", 0}, {"Bob", 0}}));
  world.server().Run([](Server& s) { OperatorBan(s, 2, "  "); });
  EXPECT_TRUE(world.Drain(1).closed);
  // The clients connect over the loopback address, and the ban entry holds its first three numbers
  // with the dot after them, so that is the text to look for.
  EXPECT_NE(world.FileText(kBanList).find("127.0.0."), std::string::npos);
  EXPECT_FALSE(world.server().Run([](Server& s) { return SlotPlaying(s.lobby(), 2); }));
}

// Runs an operator's edit on the server thread and waits for its answer, which comes once the
// store writer has written the file.
template <typename Edit>
Status Answer(ConsoleWorld& world, Edit edit) {
  // Shared with the callback, which holds its own reference: the answer may come after Run has
  // returned, so a callback that referred to a local of the lambda would be left dangling.
  auto answer = std::make_shared<std::optional<Status>>();
  world.server().Run([&](Server& s) { edit(s, [answer](const Status& st) { *answer = st; }); });
  // Must come before the answer is read, since Run returns once the edit is started, not once its
  // file is written.
  world.server().Settle();
  EXPECT_TRUE(answer->has_value()) << "no answer once the writer is done";
  // The fallback keeps a missing answer an ordinary test failure; dereferencing the empty optional
  // would be undefined.
  return answer->value_or(Status::Error("no answer"));
}

// The score lives in two places, the account file and the slot of the player in play, and the edit
// has to change both.
TEST(OperatorAddPointsTest, SetsTheFileAndThePlayingSlot) {
  ConsoleWorld world;
  ASSERT_TRUE(world.Start({{"Ann", 0}}));
  EXPECT_TRUE(
      Answer(world, [](Server& s, auto done) { OperatorAddPoints(s, "Ann", 250, done); }).ok());
  const auto file = world.dir() / "accounts/Ann.ini";
  EXPECT_EQ(ReadIniValue(file, "Account", "Points"), "250");
  // If only the file had changed, the save below would write the slot's old score over the new
  // one.
  EXPECT_EQ(world.server().Run([](Server& s) { return s.state().Slot(1)->Points; }), 250);
  // The next save of the playing slot keeps the operator's score.
  world.server().Run([](Server& s) { SaveAllAccounts(s.lobby()); });
  EXPECT_EQ(ReadIniValue(file, "Account", "Points"), "250");
  EXPECT_NE(world.FileText(kAdminLog).find(": The server has set the points of Ann to 250.\r\n"),
            std::string::npos);
  // No account, no file: nothing is written and the operator hears why.
  const Status missing =
      Answer(world, [](Server& s, auto done) { OperatorAddPoints(s, "Nobody", 5, done); });
  // The code is checked and not the text, and the next line makes sure that the failed edit did
  // not create an account file by writing to it.
  EXPECT_EQ(missing.code(), StatusCode::kNotFound);
  EXPECT_FALSE(world.dir().Exists("accounts/Nobody.ini"));
}

// An answer as typed and the score it gives; no value means that the answer is refused.
struct ScoreCase {
  const char* answer;
  std::optional<int> score;
};

class ParseScoreTest : public ::testing::TestWithParam<ScoreCase> {};

// The limit is set here, so the rows do not depend on the default of the settings.
TEST_P(ParseScoreTest, AcceptsWholeNumbersWithinMaxPoints) {
  Settings settings;
  settings.MAX_POINTS = 10000;
  const auto score = ParseScore(settings, GetParam().answer);
  // ParseScore gives a narrower integer type, so the value is widened to match the row; a refusal
  // stays an empty optional on both sides.
  EXPECT_EQ(score ? std::optional<int>(*score) : std::nullopt, GetParam().score);
}

// Both limits are included: 10000 and -10000 pass, 10001 and -10001 do not. Spaces around the
// number are dropped, but the rest must be a number to its last character, so "12a" and "1.5"
// fail. The 20-digit row does not fit 64 bits and must be refused, not wrapped into range. The
// tests are named by index, because signs, dots and blanks may not stand in a test name.
INSTANTIATE_TEST_SUITE_P(
    Answers, ParseScoreTest,
    ::testing::Values(ScoreCase{"120", 120}, ScoreCase{" 120 ", 120}, ScoreCase{"-10000", -10000},
                      ScoreCase{"10000", 10000}, ScoreCase{"0", 0}, ScoreCase{"10001", {}},
                      ScoreCase{"-10001", {}}, ScoreCase{"lots", {}}, ScoreCase{"", {}},
                      ScoreCase{"1.5", {}}, ScoreCase{"12a", {}},
                      ScoreCase{"99999999999999999999", {}}),
    [](const ::testing::TestParamInfo<ScoreCase>& p) { return "Case" + std::to_string(p.index); });

// The score is kept in 16 bits, so a MAX_POINTS of 100000 cannot take effect in full: 32767 passes
// and 32768 is refused. The lower end mirrors the upper one at -32767, although the type could
// hold -32768. ScoreRule must state these narrowed limits, since it is the wording for the
// operator.
TEST(ParseScoreTest, TheFieldBoundsALargeMaxPoints) {
  Settings settings;
  settings.MAX_POINTS = 100000;
  EXPECT_EQ(ParseScore(settings, "32767"), std::optional<std::int16_t>(32767));
  EXPECT_EQ(ParseScore(settings, "32768"), std::nullopt);
  EXPECT_EQ(ScoreRule(settings), "a whole number from -32767 to 32767");
}

// Set Access writes the file and the playing slot, so the level acts at once and survives the
// save at the end of the connection; it is logged.
TEST(OperatorSetAccessTest, SetsTheFileAndThePlayingSlot) {
  ConsoleWorld world;
  ASSERT_TRUE(world.Start({{"Ann", 0}}));
  const auto file = world.dir() / "accounts/Ann.ini";
  const std::string before = world.FileText("accounts/Ann.ini");
  // Any letter case and spaces around name the same account.
  EXPECT_TRUE(
      Answer(world, [](Server& s, auto done) { OperatorSetAccess(s, " ann ", 255, done); }).ok());
  EXPECT_EQ(ReadIniValue(file, "Account", "Access"), "255");
  EXPECT_EQ(ReadIniValue(file, "Account", "Password"),
            ReadIniValue(world.dir() / "accounts/Ann.ini", "Account", "Password"));
  // The level of the playing slot changes without a new login.
  EXPECT_EQ(world.server().Run([](Server& s) { return s.state().SlotAccess(1); }), 255);
  // Writes the slot back to the file. An edit that had skipped the slot would show here as the old
  // level returning.
  world.server().Run([](Server& s) { SaveAllAccounts(s.lobby()); });
  EXPECT_EQ(ReadIniValue(file, "Account", "Access"), "255");
  // The log has the name as the operator typed it, without the outer spaces: "ann", though the
  // file is Ann.ini.
  EXPECT_NE(world.FileText(kAdminLog).find(": The server has set the access of ann to 255.\r\n"),
            std::string::npos)
      << world.FileText(kAdminLog);

  const Status missing =
      Answer(world, [](Server& s, auto done) { OperatorSetAccess(s, "Nobody", 1, done); });
  // As with points, an unknown name gives an error and must not bring an account into being.
  EXPECT_EQ(missing.code(), StatusCode::kNotFound);
  EXPECT_FALSE(world.dir().Exists("accounts/Nobody.ini"));
}

// An account that is not in play: only the file changes.
TEST(OperatorSetAccessTest, ReachesAnAccountNotInPlay) {
  ConsoleWorld world;
  // Writes the account by hand with access 0, so the 4 read below can only come from the edit.
  testing::WriteAccountFile(world.dir(), "Zed", "pw", 0);
  ASSERT_TRUE(world.Start({{"Ann", 0}}));
  EXPECT_TRUE(
      Answer(world, [](Server& s, auto done) { OperatorSetAccess(s, "ZED", 4, done); }).ok());
  EXPECT_EQ(ReadIniValue(world.dir() / "accounts/Zed.ini", "Account", "Access"), "4");
  // Ann is the one in play; her level must stay 0 when another account is edited.
  EXPECT_EQ(world.server().Run([](Server& s) { return s.state().SlotAccess(1); }), 0);
}

// The level fits one byte, so 256 and -1 are the first values outside it. Spaces around the number
// are accepted, but "2.0" is refused although its value is whole.
TEST(ParseAccessLevelTest, WholeNumbersFrom0To255) {
  EXPECT_EQ(ParseAccessLevel("0"), std::optional<std::uint8_t>(0));
  EXPECT_EQ(ParseAccessLevel("255"), std::optional<std::uint8_t>(255));
  EXPECT_EQ(ParseAccessLevel(" 7 "), std::optional<std::uint8_t>(7));
  for (const char* bad : {"256", "-1", "", "admin", "2.0"}) {
    EXPECT_EQ(ParseAccessLevel(bad), std::nullopt) << bad;
  }
}

// The answers of RunOperatorCommand, kept.
struct Recorded final : CommandReplies {
  // Stores a copy, because a string_view does not keep the text it points to alive.
  void Out(std::string_view line) override { out.emplace_back(line); }
  void Err(std::string_view line) override { err.emplace_back(line); }
  std::vector<std::string> out;
  std::vector<std::string> err;
};

// One kick command and its outcome. In each row exactly one of kicked and told is true: either the
// player goes, or the operator gets one error line.
struct TargetCase {
  const char* label;
  int slot;
  // An empty string differs from nullopt: it stands for a list in which nothing is selected, not
  // for a typed line.
  std::optional<std::string> entry_text;  // nullopt: a typed line
  bool kicked;
  bool told;  // the operator hears why nothing happened
};

class RunOperatorCommandTest : public ::testing::TestWithParam<TargetCase> {};

// Bob plays in slot 2, nobody in slot 3.
TEST_P(RunOperatorCommandTest, KickFindsItsSlot) {
  const TargetCase& c = GetParam();
  ConsoleWorld world;
  ASSERT_TRUE(world.Start({{"Ann", 0}, {"Bob", 0}}));
  ConsoleCommand kick;
  kick.verb = ConsoleVerb::kKick;
  kick.number = c.slot;
  kick.text = "spam";
  kick.entry_text = c.entry_text;
  Recorded replies;
  world.server().Run([&](Server& s) { RunOperatorCommand(s, kick, &replies); });
  EXPECT_EQ(world.Drain(1).closed, c.kicked) << c.label;
  // Only the number of error lines is fixed, not their wording.
  EXPECT_EQ(replies.err.size(), c.told ? 1u : 0u) << c.label;
  // A kick is confirmed with the slot and the name; nothing else is.
  EXPECT_EQ(replies.out,
            c.kicked ? std::vector<std::string>{"kicked 2 Bob"} : std::vector<std::string>{})
      << c.label;
}

// A typed line names a slot and nothing more. An entry also carries the name it showed, and the
// kick needs that name to match the player now in the slot, ignoring letter case. So "BOB" on slot
// 2 works, while "Carl" on slot 2 spares Bob, who may have taken the slot after the list was
// drawn.
INSTANTIATE_TEST_SUITE_P(
    Targets, RunOperatorCommandTest,
    ::testing::Values(TargetCase{"typed slot of a player", 2, std::nullopt, true, false},
                      TargetCase{"typed empty slot", 3, std::nullopt, false, true},
                      TargetCase{"typed -1", -1, std::nullopt, false, true},
                      TargetCase{"entry of the slot's player", 2, "Bob", true, false},
                      TargetCase{"entry in another letter case", 2, "BOB", true, false},
                      TargetCase{"entry of a player no longer there", 2, "Carl", false, true},
                      TargetCase{"entry on an empty slot", 3, "Bob", false, true},
                      TargetCase{"nothing selected", -1, "", false, true}),
    [](const auto& case_info) { return testing::CaseName(case_info.param.label); });

// Add Points on an entry sets the entry's account, whichever slot the entry named.
TEST(RunOperatorCommandPointsTest, EntrySetsItsAccountWithoutASlot) {
  ConsoleWorld world;
  ASSERT_TRUE(world.Start({{"Ann", 0}}));
  ConsoleCommand points;
  points.verb = ConsoleVerb::kPoints;
  // Names no slot, so only the entry's text can lead to the account.
  points.number = -1;
  points.text = "250";
  points.entry_text = "Ann";
  world.server().Run([&](Server& s) { RunOperatorCommand(s, points); });
  // The command gives the file to the store writer, so the write has to be finished before the
  // file is read.
  world.server().Settle();
  EXPECT_EQ(ReadIniValue(world.dir() / "accounts/Ann.ini", "Account", "Points"), "250");
}

// A score that is not a whole number within MAX_POINTS is refused with the reason, and nothing is
// written: no more "Points=lots".
TEST(RunOperatorCommandPointsTest, RefusesWhatIsNoScore) {
  // Each answer is tried with a valid slot, so that the score is the only reason to refuse.
  // "10001" is one above the limit, and "1e3" would be 1000 if exponents were read.
  ConsoleWorld world;
  ASSERT_TRUE(world.Start({{"Ann", 0}}));
  const std::string before = world.FileText("accounts/Ann.ini");
  for (const char* answer : {"lots", "", "10001", "1e3"}) {
    ConsoleCommand points;
    points.verb = ConsoleVerb::kPoints;
    points.number = 1;
    points.text = answer;
    Recorded replies;
    world.server().Run([&](Server& s) { RunOperatorCommand(s, points, &replies); });
    // The message quotes the answer as typed, so the empty one appears as a pair of quotes with
    // nothing between them.
    EXPECT_EQ(replies.err,
              std::vector<std::string>{"Score not changed: \"" + std::string(answer) +
                                       "\" is not a whole number from -10000 to 10000."});
    EXPECT_TRUE(replies.out.empty());
  }
  // The whole file is compared, not just the score, to catch a rewrite that changes anything else.
  EXPECT_EQ(world.FileText("accounts/Ann.ini"), before);
  EXPECT_EQ(world.FileText(kAdminLog), "");
}

// The Bans dialog names the line as it listed it: a list that changed meanwhile lifts nothing.
TEST(RunOperatorCommandUnbanTest, AnEntryLiftsOnlyTheLineItListed) {
  ConsoleWorld world;
  ASSERT_TRUE(world.Start({}));
  world.dir().Write("banlist.txt", "10.0.0.,Ann\r\n127.0.0.,Server\r\n");
  ConsoleCommand unban;
  unban.verb = ConsoleVerb::kUnban;
  unban.number = 2;
  unban.entry_text = "2: Banned IP 10.0.0. by Ann";  // line 1 now, not 2
  Recorded replies;
  world.server().Run([&](Server& s) { RunOperatorCommand(s, unban, &replies); });
  EXPECT_EQ(replies.err.size(), 1u);
  EXPECT_EQ(world.FileText(kBanList), "10.0.0.,Ann\r\n127.0.0.,Server\r\n");
  unban.entry_text = "2: Banned IP 127.0.0. by Server";
  // Clears the first command's error, so the replies belong to the second command alone.
  replies = {};
  world.server().Run([&](Server& s) { RunOperatorCommand(s, unban, &replies); });
  EXPECT_EQ(replies.out, std::vector<std::string>{"unbanned 2: Banned IP 127.0.0. by Server"});
  EXPECT_EQ(world.FileText(kBanList), "10.0.0.,Ann\r\n");
}

}  // namespace
}  // namespace parlowen

namespace parlowen::testing {
namespace {

// "status" counts the players in play against MAX_PLAYERS and the uptime on the server's clock.
TEST(ServerStatusTest, PlayersAndUptime) {
  ConsoleWorld world;
  ASSERT_TRUE(world.Start({{"Ann"}, {"Bob"}}));
  // Advances the clock and reads the status in one call on the server. The steps add up, since the
  // argument is a distance and not a time of day.
  const auto at = [&world](std::int64_t ms) {
    return world.server().Run([&world, ms](Server& s) {
      world.clock().AdvanceMs(ms);
      return ServerStatusLines(s);
    });
  };
  std::vector<std::string> lines = at(0);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5], "store lost: 0 log lines, 0 writes refused");
  // Cuts the line before " / ", so the test does not depend on the configured maximum.
  EXPECT_EQ(lines[0].substr(0, lines[0].find(" / ")), "players in play: 2");
  EXPECT_EQ(lines[2], "uptime: 00:00:00");
  // 3,723,000 ms are 3723 s, that is 3600 + 120 + 3. The two steps after it add 86,400 s each, so
  // the time of day stays 01:02:03 while the days go from none to "1 day" and then to the plural.
  EXPECT_EQ(at(3'723'000)[2], "uptime: 01:02:03");
  EXPECT_EQ(at(86'400'000)[2], "uptime: 1 day, 01:02:03");
  EXPECT_EQ(at(86'400'000)[2], "uptime: 2 days, 01:02:03");
}

}  // namespace
}  // namespace parlowen::testing
