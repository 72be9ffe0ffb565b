// The slot table's sets (session/slot_index.h) on the in-memory lobby: the fan-outs reach exactly
// the playing slots (the administrators among them for admin notices) in ascending slot order,
// the name and file look-ups follow logins and leaves, and an ending slot is no longer sent to.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/accounts.h"
#include "session/lobby.h"
#include "session/outgoing.h"
#include "session/server_state.h"
#include "session/slots.h"
#include "store/file_account_store.h"
#include "support/memory_lobby.h"
#include "support/running_server.h"
#include "wire/notices.h"

namespace parlowen::testing::memory {
namespace {

using Slots = std::vector<int>;

// The slots a broadcast reaches, in the order it was sent to them.
Slots BroadcastOrder(MemoryLobby& world) {
  world.transport().TakeSendOrder();
  SendToAllPlaying(world.lobby(), "x");
  return world.transport().TakeSendOrder();
}

// The operator's Set Access, its outcome awaited (the file is written on the store writer).
void SetAccess(MemoryLobby& world, const std::filesystem::path& file, std::uint8_t level) {
  Status written = Status::Error("no answer");
  SetAccountAccess(world.lobby(), FileAccountStore::IdOf(file), level,
                   [&written](const Status& s) { written = s; });
  world.RunUntilIdle();
  EXPECT_TRUE(written.ok()) << written.message();
}

Slots AdminNoticeOrder(MemoryLobby& world) {
  world.transport().TakeSendOrder();
  SendAdminNotice(world.lobby(), "x", kNoticeAdminChannel);
  return world.transport().TakeSendOrder();
}

// The peer closes and the lobby's sweep finishes the slot.
void Leave(MemoryLobby& world, int slot) {
  ASSERT_TRUE(world.transport().End(slot));
  world.RunUntilIdle();
}

TEST(SlotSets, FanOutsReachThePlayingSlotsInAscendingOrderWhateverTheOrderOfLoginsAndLeaves) {
  MemoryLobby world;
  WriteAccountFile(world.dir(), "Kim", std::string(kPassword));
  ASSERT_TRUE(world.Start());
  for (const int slot : {9, 3, 14, 1, 6}) world.Play(slot, "P" + std::to_string(slot));
  ASSERT_EQ(world.Login(11, "Kim"), Lines({"MAXINFO|Parlowen|16|3"}));
  ASSERT_TRUE(world.Connect(5));  // connected, never logged in
  EXPECT_EQ(BroadcastOrder(world), (Slots{1, 3, 6, 9, 11, 14}));

  Leave(world, 14);
  Leave(world, 3);
  Leave(world, 5);
  world.Play(16, "Pia");
  world.Play(3, "Dan");  // connected anew
  EXPECT_EQ(BroadcastOrder(world), (Slots{1, 3, 6, 9, 11, 16}));
  EXPECT_EQ(CountPlaying(world.lobby()), 6);
  EXPECT_EQ(FindPlayingByPrefix(world.lobby(), "p"), 1);
  EXPECT_EQ(FindPlayingByPrefix(world.lobby(), "pi"), 16);
  EXPECT_EQ(FindPlayingByPrefix(world.lobby(), "P14"), 0);
}

TEST(SlotSets, AdministratorNoticesFollowTheAccessLoadedAtLoginAndSetByTheOperator) {
  MemoryLobby world;
  WriteAccountFile(world.dir(), "Cat", std::string(kPassword), 2);
  ASSERT_TRUE(world.Start());
  world.Play(1, "Ann");
  world.Play(4, "Root", 5);
  ASSERT_EQ(world.Login(2, "Cat"), Lines({"MAXINFO|Parlowen|16|3"}));
  EXPECT_EQ(AdminNoticeOrder(world), (Slots{2, 4}));

  struct Step {
    const char* account;
    std::uint8_t level;
    Slots admins;
  };
  for (const Step& step : {Step{"Ann", 3, {1, 2, 4}}, Step{"Root", 0, {1, 2}},
                           Step{"Cat", 7, {1, 2}}, Step{"Cat", 0, {1}}}) {
    const auto file = world.accounts().FindAccountFile(step.account);
    ASSERT_TRUE(file.has_value()) << step.account;
    SetAccess(world, *file, step.level);
    EXPECT_EQ(AdminNoticeOrder(world), step.admins) << step.account << " " << int{step.level};
  }
  // An administrator who leaves gets no more notices; one who stays does.
  SetAccess(world, *world.accounts().FindAccountFile("Root"), 9);
  EXPECT_EQ(AdminNoticeOrder(world), (Slots{1, 4}));
  Leave(world, 1);
  EXPECT_EQ(AdminNoticeOrder(world), (Slots{4}));
}

// The account file of Ann names her "Annie": the name in play is Annie, the file is Ann's.
TEST(SlotSets, NamesAndAccountFilesInPlayFollowLeavesAndLoginsWhateverTheLetterCase) {
  MemoryLobby world;
  world.dir().Write("accounts/Ann.ini", "[Account]\r\nName=Annie\r\nPassword=pw\r\nAccess=0\r\n");
  ASSERT_TRUE(world.Start());
  ASSERT_EQ(world.Login(1, "ann"), Lines({"MAXINFO|Parlowen|16|3"}));
  EXPECT_TRUE(NameLoggedIn(world.lobby(), " ANNIE "));
  EXPECT_FALSE(NameLoggedIn(world.lobby(), "ann"));
  EXPECT_EQ(world.Login(2, "ANN"),
            Lines({"PLAINMSG|Multiple account logins is not authorized.|3"}));

  Leave(world, 1);
  EXPECT_FALSE(NameLoggedIn(world.lobby(), "annie"));
  EXPECT_EQ(world.Login(2, "Ann"), Lines({"MAXINFO|Parlowen|16|3"}));
  EXPECT_TRUE(NameLoggedIn(world.lobby(), "aNNIe"));
  EXPECT_EQ(world.Login(3, "aNn"),
            Lines({"PLAINMSG|Multiple account logins is not authorized.|3"}));
}

// Ending marks the slot at once; the sweep that saves and closes it runs at the end of the turn.
TEST(SlotSets, AnEndingSlotIsSentNothingAndFoundByNoLookUpButItsFileStaysInPlayUntilSaved) {
  MemoryLobby world;
  ASSERT_TRUE(world.Start());
  world.Play(1, "Ann");
  world.Play(2, "Bob", 1);
  world.Play(3, "Cat");
  const auto bob = world.accounts().FindAccountFile("Bob");
  ASSERT_TRUE(bob.has_value());

  ASSERT_TRUE(world.transport().End(2));  // the sweep is posted, not run
  ASSERT_TRUE(world.lobby().Ending(2));
  EXPECT_EQ(BroadcastOrder(world), (Slots{1, 3}));
  EXPECT_EQ(AdminNoticeOrder(world), (Slots{}));
  EXPECT_EQ(CountPlaying(world.lobby()), 2);
  EXPECT_EQ(FindPlayingByPrefix(world.lobby(), "b"), 0);
  EXPECT_FALSE(NameLoggedIn(world.lobby(), "Bob"));
  EXPECT_EQ(world.state().index().BoundToAccount(FileAccountStore::IdOf(*bob)).size(), 1u);

  world.RunUntilIdle();
  EXPECT_TRUE(world.state().index().BoundToAccount(FileAccountStore::IdOf(*bob)).empty());
  EXPECT_TRUE(world.Closed(2));
}

// A send that finds its receiver not reading ends that connection in the middle of the fan-out.
TEST(SlotSets, AReceiverEndedByItsOwnSendLeavesTheOthersServedOnceInOrder) {
  for (const int overflowing : {1, 3, 5}) {
    MemoryLobby world;
    ASSERT_TRUE(world.Start());
    for (int slot = 1; slot <= 5; ++slot) world.Play(slot, "P" + std::to_string(slot));
    world.transport().OverflowOnNextSend(overflowing);
    Slots others;
    for (int slot = 1; slot <= 5; ++slot) {
      if (slot != overflowing) others.push_back(slot);
    }
    EXPECT_EQ(BroadcastOrder(world), others) << "overflowing slot " << overflowing;
    EXPECT_EQ(CountPlaying(world.lobby()), 4);
    EXPECT_EQ(BroadcastOrder(world), others) << "overflowing slot " << overflowing;
  }
}

}  // namespace
}  // namespace parlowen::testing::memory
