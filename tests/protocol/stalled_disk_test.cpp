// The server thread never waits for the disk: with the store writer stalled (a frozen disk), chat
// and status queries are answered at once, while friend adds, a create, the operator's edits and
// the saves of players who leave wait for the writer and are answered, in order, once it goes on.
// Requests that write count towards the flood window, and a player whose messages make log lines
// too fast is kicked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/ini.h"
#include "net/framing.h"
#include "session/accounts.h"
#include "session/lobby.h"
#include "session/slots.h"
#include "store/file_account_store.h"
#include "store/password_hash.h"
#include "store/store_writer.h"
#include "support/memory_lobby.h"
#include "support/running_server.h"
#include "wire/notices.h"

namespace parlowen::testing::memory {
namespace {

// A world whose store writer can be stalled. While it is, nothing settles: the steps are
// delivered and run until idle, and what waits for the writer stays waiting.
class StalledDisk : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(world_.Start()); }

  void Deliver(int slot, const std::string& bytes) {
    ASSERT_TRUE(world_.transport().Deliver(slot, bytes));
    world_.RunUntilIdle();
  }
  // The writer goes on: what waited is written and answered.
  void Unstall() {
    world_.writer().EndStall();
    world_.Settle();
  }
  std::string FriendCount(std::string_view account) {
    return ReadIniValue(world_.dir() / "accounts" / (std::string(account) + ".ini"), "Friends",
                        "FriendCount");
  }

  MemoryLobby world_;
};

TEST_F(StalledDisk, ChatAndStatusFlowWhileAddsAndACreateWaitAndTheirRepliesFollowInOrder) {
  constexpr int kAdders = 8;
  for (int slot = 1; slot <= kAdders; ++slot) world_.Play(slot, "P" + std::to_string(slot));
  world_.Play(9, "Ann");
  world_.Play(10, "Bob");
  ASSERT_TRUE(world_.Connect(11));
  world_.TakeAll();
  world_.writer().Stall();

  // Each adder: an add, the same add again (refused with the alert once the first is in), then
  // a tell that waits behind them.
  for (int slot = 1; slot <= kAdders; ++slot) {
    Deliver(slot, Framed({"friendsrcool", "Zed"}) + Framed({"friendsrcool", "Zed"}) +
                      Framed({"playermsg", "Bob", "after " + std::to_string(slot)}));
  }
  world_.clock().AdvanceMs(kFloodWindowMs);
  Deliver(11, world_.CodedMessage("newfaccountied", "Newbie", "pw"));
  const auto newbie = world_.dir() / "accounts" / "Newbie.ini";
  ASSERT_TRUE(world_.RunUntil([&] { return world_.writer().Pending(newbie); }))
      << "the create's write reaches the writer once its hash is made";

  // The others' chat and a status query are answered while all of that waits.
  Deliver(9, Framed({"playermsg", "Bob", "hello"}));
  EXPECT_EQ(world_.Take(10), Lines({"PLAYERMSG|Ann tells you, 'hello'|15"}));
  ASSERT_TRUE(world_.Connect(12));
  Deliver(12, "top");
  EXPECT_EQ(world_.TakeRaw(12), StatusReply(10));
  for (int slot = 1; slot <= kAdders; ++slot) {
    EXPECT_EQ(world_.Take(slot), Lines({})) << slot;
    EXPECT_FALSE(world_.Closed(slot)) << slot;
    EXPECT_EQ(FriendCount("P" + std::to_string(slot)), "")
        << "nothing written on the server thread";
  }
  EXPECT_EQ(world_.Take(11), Lines({}));
  EXPECT_FALSE(world_.dir().Exists("accounts/Newbie.ini"));

  Unstall();
  for (int slot = 1; slot <= kAdders; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(FriendCount("P" + std::to_string(slot)), "1");
    EXPECT_EQ(world_.Take(slot), Lines({"ALERTMSG|Zed is already as friend."}));
    EXPECT_TRUE(world_.Closed(slot));  // the tell after the alert is never handled
  }
  EXPECT_EQ(world_.Take(10), Lines({}));
  EXPECT_EQ(world_.Take(11), Lines({"PLAINMSG|Your account has been created!|1"}));
  EXPECT_TRUE(world_.accounts().PasswordMatches("Newbie", "pw"));
}

// The input after an add waits for its outcome, in order, and the slot then reads on.
TEST_F(StalledDisk, InputAfterAnAddWaitsForItsOutcome) {
  world_.Play(1, "Ann");
  world_.Play(2, "Bob");
  world_.TakeAll();
  world_.writer().Stall();
  Deliver(1, Framed({"friendsrcool", "Zed"}) + Framed({"playermsg", "Bob", "one"}));
  Deliver(1, Framed({"playermsg", "Bob", "two"}));
  EXPECT_EQ(world_.Take(2), Lines({}));
  Unstall();
  EXPECT_EQ(world_.Take(2),
            Lines({"PLAYERMSG|Ann tells you, 'one'|15", "PLAYERMSG|Ann tells you, 'two'|15"}));
  EXPECT_EQ(FriendCount("Ann"), "1");
  EXPECT_FALSE(world_.transport().Paused(1));
}

// A player who leaves while his add waits: the add and then his save are written, both.
TEST_F(StalledDisk, ASaveQueuedBehindAnAddOfTheSameFileIsStillWritten) {
  world_.Play(1, "Ann");
  world_.TakeAll();
  world_.writer().Stall();
  Deliver(1, Framed({"friendsrcool", "Zed"}));
  world_.state().Slot(1)->Points = 42;
  ASSERT_TRUE(world_.transport().End(1));
  world_.RunUntilIdle();
  Unstall();
  EXPECT_EQ(FriendCount("Ann"), "1");
  EXPECT_EQ(ReadIniValue(world_.dir() / "accounts/Ann.ini", "Account", "Points"), "42");
  EXPECT_TRUE(world_.Closed(1));
}

// What a player sent after an add and before he closed the connection is still handled once the
// add is written (the input was read, only its turn had not come): the tell reaches Bob, the
// second add and the guild he left are in his file.
TEST_F(StalledDisk, InputAfterAnAddIsHandledWhenThePlayerClosesBeforeItsOutcome) {
  world_.Play(1, "Ann");
  world_.Play(2, "Bob");
  world_.state().SetSlotGuild(1, "Guild");
  world_.TakeAll();
  world_.writer().Stall();
  Deliver(1, Framed({"friendsrcool", "Zed"}) + Framed({"friendsrcool", "Max"}));
  world_.clock().AdvanceMs(kFloodWindowMs);
  Deliver(1, Framed({"playermsg", "Bob", "bye"}) + Framed({"guildleave"}));
  ASSERT_TRUE(world_.transport().End(1));
  world_.RunUntilIdle();
  EXPECT_FALSE(world_.Closed(1)) << "the connection ends once its input is handled";
  Unstall();
  EXPECT_EQ(world_.Take(2), Lines({"PLAYERMSG|Ann tells you, 'bye'|15"}));
  EXPECT_EQ(FriendCount("Ann"), "2");
  EXPECT_EQ(ReadIniValue(world_.dir() / "accounts/Ann.ini", "Account", "Guild"), "");
  EXPECT_TRUE(world_.Closed(1));
}

// A closed connection waits for its input's turn no longer than a slot waits for its save: with
// the disk stalled for good, the slot ends after the bound and the rest of its input is dropped.
TEST_F(StalledDisk, AClosedConnectionWaitsForItsInputNoLongerThanTheBound) {
  world_.lobby().SetSaveWaitLimitMs(50);
  world_.Play(1, "Ann");
  world_.Play(2, "Bob");
  world_.TakeAll();
  world_.writer().Stall();
  Deliver(1, Framed({"friendsrcool", "Zed"}) + Framed({"playermsg", "Bob", "late"}));
  ASSERT_TRUE(world_.transport().End(1));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(world_.RunUntil([&] { return world_.Closed(1); }));
  ::testing::internal::GetCapturedStderr();
  world_.writer().EndStall();
  world_.Settle();
  EXPECT_EQ(FriendCount("Ann"), "1");
  EXPECT_EQ(world_.Take(2), Lines({}));
}

// The disk does not answer: the slot of a player who left is free at once and the front end is
// told, while his connection waits for the save and is closed after the bound; the save is still
// written once the disk answers. Until then the account stays held: a login of it waits, and then
// loads what was saved.
TEST_F(StalledDisk, AConnectionWaitingForItsSaveIsClosedAfterTheBoundAndTheSaveIsNotLost) {
  world_.lobby().SetSaveWaitLimitMs(50);
  world_.Play(1, "Ann");
  world_.TakeAll();
  world_.writer().Stall();
  world_.state().Slot(1)->Points = 77;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(world_.transport().End(1));
  world_.RunUntilIdle();
  EXPECT_FALSE(world_.Closed(1)) << "the connection waits for the save first";
  EXPECT_FALSE(world_.transport().Connected(1)) << "the slot is free at once";
  EXPECT_EQ(world_.observer().TakePlayerEvents().back(), "left 1");
  const bool closed = world_.RunUntil([&] { return world_.Closed(1); }, std::chrono::seconds(5));
  const std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(closed);
  EXPECT_NE(errors.find("The account of Ann is not saved after 50 ms (the disk does not answer): "
                        "the connection of slot 1 is closed, and the save stays queued."),
            std::string::npos)
      << errors;

  // The freed slot takes a new connection; a login of the held account waits for the save.
  ASSERT_TRUE(world_.Connect(1));
  world_.clock().AdvanceMs(kFloodWindowMs);
  Deliver(1, world_.LoginMessage("Ann", kPassword));
  // It holds no hash worker while it waits: another login (the world has one worker) goes on.
  world_.dir().Write("accounts/Bob.ini",
                     "[Account]\r\nName=Bob\r\nPassword=" + HashPassword(kPassword, 1000) + "\r\n");
  ASSERT_TRUE(world_.Connect(2, "10.0.0.2"));
  Deliver(2, world_.LoginMessage("Bob", kPassword));
  EXPECT_TRUE(world_.RunUntil([&] { return SlotPlaying(world_.lobby(), 2); }))
      << "a login waits for a hash worker that another login's wait holds";
  EXPECT_EQ(world_.Take(1), Lines({}));
  EXPECT_FALSE(SlotPlaying(world_.lobby(), 1));

  Unstall();
  EXPECT_EQ(world_.Take(1), Lines({"MAXINFO|Parlowen|16|3"}));
  EXPECT_EQ(world_.state().Slot(1)->Points, 77);
  EXPECT_EQ(ReadIniValue(world_.dir() / "accounts/Ann.ini", "Account", "Points"), "77");
}

// The operator's edits wait for the writer too: the call returns at once, and the slot and the
// operator hear the outcome once the file is written.
TEST_F(StalledDisk, TheOperatorsEditsDoNotWaitOnTheServerThread) {
  world_.Play(1, "Ann");
  world_.Play(2, "Bob");
  world_.TakeAll();
  world_.writer().Stall();
  std::vector<std::string> answers;
  SetAccountPoints(world_.lobby(), "Ann", "300",
                   [&answers](const Status& s) { answers.push_back("points " + s.message()); });
  SetAccountAccess(world_.lobby(), *world_.accounts().Find("Ann"), 2,
                   [&answers](const Status& s) { answers.push_back("access " + s.message()); });
  world_.RunUntilIdle();
  Deliver(2, Framed({"playermsg", "Ann", "still here"}));
  EXPECT_EQ(world_.Take(1), Lines({"PLAYERMSG|Bob tells you, 'still here'|15"}));
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(ReadIniValue(world_.dir() / "accounts/Ann.ini", "Account", "Points"), "");

  Unstall();
  EXPECT_EQ(answers, Lines({"points ", "access "}));
  EXPECT_EQ(world_.state().Slot(1)->Points, 300);
  EXPECT_EQ(world_.state().SlotAccess(1), 2);
  EXPECT_EQ(ReadIniValue(world_.dir() / "accounts/Ann.ini", "Account", "Points"), "300");
  EXPECT_EQ(ReadIniValue(world_.dir() / "accounts/Ann.ini", "Account", "Access"), "2");
}

// One delivery of many adds opens a flood window but does not shelter the adds that follow its
// first: each add waits for the disk, and what comes after it counts as a delivery of its own.
TEST(FloodWindow, FriendAddsOfOneDeliveryCountLikeAnyMessage) {
  MemoryLobby world;
  ASSERT_TRUE(world.Start());
  world.Play(1, "Pat");
  world.Play(2, "Ann");
  world.TakeAll();
  std::string adds;
  for (int i = 0; i < 100; ++i) adds += Framed({"friendsrcool", "F" + std::to_string(i)});
  world.clock().AdvanceMs(kFloodWindowMs);
  world.SendRaw(1, adds);
  EXPECT_TRUE(world.Closed(1));
  EXPECT_EQ(world.Take(2), Lines({"GLOBALMSG|Pat has been booted for (Packet Flooding)|15"}));
  const auto count = ReadIniValue(world.dir() / "accounts/Pat.ini", "Friends", "FriendCount");
  EXPECT_LE(std::stoi(count), kFloodMessageLimit + 2);
}

struct LogFloodCase {
  const char* name;
  int access;
  bool kicked;
};

class LogLineFlood : public ::testing::TestWithParam<LogFloodCase> {};

// Tells are logged: one delivery of 500 of them opens the flood window uncounted, but its log
// lines are bounded per second all the same. Administrators pass, as they pass the flood window.
TEST_P(LogLineFlood, APlayerWhoseMessagesLogTooFastIsKicked) {
  const LogFloodCase& c = GetParam();
  MemoryLobby world;
  ASSERT_TRUE(world.Start());
  world.Play(1, "Pat", c.access);
  world.Play(2, "Ann");
  world.TakeAll();
  std::string tells;
  for (int i = 0; i < 500; ++i) tells += Framed({"playermsg", "Ann", std::to_string(i)});
  world.clock().AdvanceMs(kFloodWindowMs);
  world.SendRaw(1, tells);
  const std::string log = world.FileText("logs/player.txt");
  const auto lines = static_cast<int>(std::count(log.begin(), log.end(), '\n'));
  EXPECT_EQ(world.Closed(1), c.kicked);
  if (c.kicked) {
    EXPECT_EQ(lines, Lobby::kMaxLogLinesPerWindow + 1);
    EXPECT_EQ(world.Take(2).back(), "GLOBALMSG|Pat has been booted for (Data Flooding)|15");
  } else {
    EXPECT_EQ(lines, 500);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LogLineFlood,
                         ::testing::Values(LogFloodCase{"Player", 0, true},
                                           LogFloodCase{"Administrator", 1, false}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace parlowen::testing::memory
