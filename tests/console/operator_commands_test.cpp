#include "console/operator_commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console_world.h"
#include "core/data_folder.h"
#include "core/ini.h"
#include "session/accounts.h"
#include "session/slots.h"
#include "store/account_store.h"
#include "support/param_name.h"

namespace parlowen {
namespace {

using testing::ConsoleWorld;
using testing::Framed;

TEST(OperatorTextsTest, QuestionsAndAbout) {
  EXPECT_EQ(KickQuestion("Bob"), "Why do you want to kick Bob?");
  EXPECT_EQ(KickQuestion(""), "Why do you want to kick ?");
  EXPECT_EQ(BanQuestion(3), "Why do you want to ban 3?");
  EXPECT_EQ(BanQuestion(-1), "Why do you want to ban -1?");
  EXPECT_EQ(PointsQuestion(), "What would you like to change the score to?");
  const std::string about = AboutText();
  EXPECT_EQ(about.rfind("Parlowen\r\nBy:\r\n", 0), 0u) << about;
  EXPECT_NE(about.find("\r\n\r\n"), std::string::npos);
  EXPECT_EQ(about.substr(about.size() - 22), "\r\nfor connection code.");
  int lines = 1;
  for (std::size_t at = about.find("\r\n"); at != std::string::npos;
       at = about.find("\r\n", at + 2)) {
    ++lines;
  }
  EXPECT_EQ(lines, 6);
}

struct SendCase {
  const char* label;
  Channel channel;
  std::string text;
  int slot;
  int room;
  std::string to_ann;  // Ann: slot 1, an administrator
  std::string to_bob;  // Bob: slot 2, a player
};

class OperatorSendTest : public ::testing::TestWithParam<SendCase> {};

TEST_P(OperatorSendTest, ReachesWhomTheChannelNames) {
  const SendCase& c = GetParam();
  ConsoleWorld world;
  ASSERT_TRUE(world.Start({{"Ann", 1}, {"Bob", 0}}));
  const std::string panes = world.PaneTexts();
  const std::string player_log = world.FileText(kPlayerLog);
  world.server().Run([&](Server& s) { OperatorSend(s, c.channel, c.text, c.slot, c.room); });
  EXPECT_EQ(world.Drain(0).bytes, c.to_ann) << c.label;
  EXPECT_EQ(world.Drain(1).bytes, c.to_bob) << c.label;
  // Send writes nothing to the panes or the logs.
  EXPECT_EQ(world.PaneTexts(), panes);
  EXPECT_EQ(world.FileText(kPlayerLog), player_log);
  EXPECT_EQ(world.FileText(kAdminLog), "");
}

const std::string kAdminHi = Framed({"ADMINMSG", "hi", "11"});
const std::string kGlobalHi = Framed({"GLOBALMSG", "hi", "2"});

INSTANTIATE_TEST_SUITE_P(
    Channels, OperatorSendTest,
    ::testing::Values(
        SendCase{"admin", Channel::kAdmin, "hi", -1, -1, kAdminHi, ""},
        SendCase{"private", Channel::kPrivate, "hi", 2, -1, "", Framed({"PLAYERMSG", "hi", "0"})},
        SendCase{"private, nothing selected", Channel::kPrivate, "hi", -1, -1, "", ""},
        SendCase{"private, the list's own entry", Channel::kPrivate, "hi", 0, -1, "", ""},
        SendCase{"private, beyond the slots", Channel::kPrivate, "hi", 17, -1, "", ""},
        SendCase{"room", Channel::kRoom, "hi", 1, 0, "", ""},
        SendCase{"global", Channel::kGlobal, "hi", -1, -1, kGlobalHi, kGlobalHi},
        SendCase{"global, empty", Channel::kGlobal, "", -1, -1, Framed({"GLOBALMSG", "", "2"}),
                 Framed({"GLOBALMSG", "", "2"})},
        SendCase{"broadcast", Channel::kBroadcast, " raw text ", -1, -1, " raw text ",
                 " raw text "},
        SendCase{"emote", Channel::kEmote, " raw text ", -1, -1, " raw text ", " raw text "},
        SendCase{"none", Channel::kNone, "hi", 2, 0, "", ""}),
    [](const auto& case_info) { return testing::CaseName(case_info.param.label); });

TEST(OperatorKickTest, AnEmptyReasonStillKicks) {
  ConsoleWorld world;
  ASSERT_TRUE(world.Start({{"Ann", 0}, {"Bob", 0}}));
  world.server().Run([](Server& s) { OperatorKick(s, 2, ""); });
  EXPECT_EQ(world.Drain(0).bytes, Framed({"GLOBALMSG", "Bob has been booted for ()", "15"}));
  const auto bob = world.Drain(1);
  EXPECT_TRUE(bob.closed);
  EXPECT_NE(bob.bytes.find("ALERTMSG"), std::string::npos) << bob.bytes;
}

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

TEST(OperatorBanTest, EmptyAnswerOrNoSlotBansNobody) {
  ConsoleWorld world;
  ASSERT_TRUE(world.Start({{"Ann", 0}, {"Bob", 0}}));
  world.server().Run([](Server& s) {
    OperatorBan(s, 2, "");
    OperatorBan(s, 0, "reason");
    OperatorBan(s, -1, "reason");
    OperatorBan(s, 17, "reason");
  });
  EXPECT_EQ(world.Drain(0).bytes, "");
  EXPECT_EQ(world.Drain(1).bytes, "");
  EXPECT_EQ(world.FileText(kBanList), "");
  EXPECT_EQ(world.server().Run([](Server& s) { return SlotPlaying(s.lobby(), 2); }), true);
}

TEST(OperatorBanTest, AnswerOfSpacesBansWithoutAReason) {
  ConsoleWorld world;
  ASSERT_TRUE(world.Start({{"Ann", 0}, {"Bob", 0}}));
  world.server().Run([](Server& s) { OperatorBan(s, 2, "  "); });
  EXPECT_TRUE(world.Drain(1).closed);
  EXPECT_NE(world.FileText(kBanList).find("127.0.0."), std::string::npos);
  EXPECT_FALSE(world.server().Run([](Server& s) { return SlotPlaying(s.lobby(), 2); }));
}

TEST(OperatorAddPointsTest, SetsTheFileAndThePlayingSlot) {
  ConsoleWorld world;
  ASSERT_TRUE(world.Start({{"Ann", 0}}));
  world.server().Run([](Server& s) { OperatorAddPoints(s, "Ann", "250"); });
  const auto file = world.dir() / "accounts/Ann.ini";
  EXPECT_EQ(ReadIniValue(file, "Account", "Points"), "250");
  EXPECT_EQ(world.server().Run([](Server& s) { return s.state().Slot(1)->Points; }), 250);
  // The next save of the playing slot keeps the operator's score.
  world.server().Run([](Server& s) { SaveAllAccounts(s.lobby()); });
  EXPECT_EQ(ReadIniValue(file, "Account", "Points"), "250");
}

// The answers of RunOperatorCommand, kept.
struct Recorded final : CommandReplies {
  void Out(std::string_view line) override { out.emplace_back(line); }
  void Err(std::string_view line) override { err.emplace_back(line); }
  std::vector<std::string> out;
  std::vector<std::string> err;
};

struct TargetCase {
  const char* label;
  int slot;
  std::optional<std::string> entry_name;  // nullopt: a typed line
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
  kick.entry_name = c.entry_name;
  Recorded replies;
  world.server().Run([&](Server& s) { RunOperatorCommand(s, kick, &replies); });
  EXPECT_EQ(world.Drain(1).closed, c.kicked) << c.label;
  EXPECT_EQ(replies.err.size(), c.told ? 1u : 0u) << c.label;
  EXPECT_TRUE(replies.out.empty()) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RunOperatorCommandTest,
    ::testing::Values(TargetCase{"typed slot of a player", 2, std::nullopt, true, false},
                      TargetCase{"typed empty slot", 3, std::nullopt, false, true},
                      TargetCase{"typed -1", -1, std::nullopt, false, true},
                      TargetCase{"entry of the slot's player", 2, "Bob", true, false},
                      TargetCase{"entry in another letter case", 2, "BOB", true, false},
                      TargetCase{"entry of a player no longer there", 2, "Carl", false, false},
                      TargetCase{"entry on an empty slot", 3, "Bob", false, false},
                      TargetCase{"nothing selected", -1, "", false, false}),
    [](const auto& case_info) { return testing::CaseName(case_info.param.label); });

// Add Points on an entry sets the entry's account, whichever slot the entry named.
TEST(RunOperatorCommandPointsTest, EntrySetsItsAccountWithoutASlot) {
  ConsoleWorld world;
  ASSERT_TRUE(world.Start({{"Ann", 0}}));
  ConsoleCommand points;
  points.verb = ConsoleVerb::kPoints;
  points.number = -1;
  points.text = "250";
  points.entry_name = "Ann";
  world.server().Run([&](Server& s) { RunOperatorCommand(s, points); });
  EXPECT_EQ(ReadIniValue(world.dir() / "accounts/Ann.ini", "Account", "Points"), "250");
}

}  // namespace
}  // namespace parlowen
