// Faults that must fail closed, on the in-memory transport: a ban whose line does not fit on the
// disk is not made, and the one who banned is told; a burst of input does not shut out the other
// connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "net/framing.h"
#include "session/bans.h"
#include "support/file_size_limit.h"
#include "support/memory_lobby.h"
#include "support/running_server.h"

namespace parlowen::testing::memory {
namespace {

constexpr std::string_view kEarlierBans = "10.9.8.,Zed\r\n192.168.0.,Server\r\n";

struct BanCase {
  const char* name;
  int notified_slot;  // who hears "Ban could not be saved." (0: the operator alone)
  std::string line;   // the ban line once it is stored
  std::vector<std::string> target_gets;
};

class BanThatDoesNotFit : public ::testing::TestWithParam<BanCase> {};

TEST_P(BanThatDoesNotFit, IsNotAnnouncedLeavesTheListWholeAndALaterBanIsALineOfItsOwn) {
  const BanCase& c = GetParam();
  MemoryLobby world;
  world.dir().Write("banlist.txt", std::string(kEarlierBans));
  ASSERT_TRUE(world.Start());
  world.Play(1, "Adm", 2);
  ASSERT_TRUE(world.Connect(2, "10.1.2.3"));
  world.Play(2, "Pat");
  world.TakeAll();
  const auto ban = [&] {
    if (c.notified_slot != 0) {
      world.Send(1, {"banplayer", "Pat"});
    } else {
      BanByServer(world.lobby(), 2, " ");
      world.RunUntilIdle();
    }
  };
  const std::size_t events_before = world.observer().events().size();
  {
    // The disk has room for a few bytes of the line, not for all of it.
    FileSizeLimit full_disk(std::filesystem::file_size(world.dir() / "banlist.txt") + 4);
    ban();
  }
  EXPECT_EQ(world.FileText("banlist.txt"), kEarlierBans);
  EXPECT_EQ(world.FileText("logs/admin.txt"), "");
  EXPECT_EQ(world.Take(1),
            c.notified_slot == 1 ? Lines({"PLAYERMSG|Ban could not be saved.|15"}) : Lines({}));
  EXPECT_EQ(world.Take(2), Lines({}));
  EXPECT_FALSE(world.Closed(2));
  const std::vector<std::string> told(
      world.observer().events().begin() + static_cast<std::ptrdiff_t>(events_before),
      world.observer().events().end());
  const std::string why = "The ban of Pat (10.1.2.3) could not be saved: cannot write " +
                          (world.dir() / "banlist.txt").string() + ": File too large";
  EXPECT_EQ(told, Lines({"server error " + why, "pane Main: " + why}));

  ban();
  EXPECT_EQ(world.FileText("banlist.txt"), std::string(kEarlierBans) + c.line);
  EXPECT_EQ(world.Take(2), c.target_gets);
  EXPECT_TRUE(world.Closed(2));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BanThatDoesNotFit,
    ::testing::Values(BanCase{"ByAnAdministrator", 1, "10.1.2.,Adm\r\n",
                              Lines({"GLOBALMSG|Pat has been banned from Parlowen by Adm!|15",
                                     "ALERTMSG|You have been banned by Adm!"})},
                      BanCase{
                          "ByTheOperator", 0, "10.1.2.,Server\r\n",
                          Lines({"GLOBALMSG|Pat has been banned from Parlowen by the server!|15",
                                 "ALERTMSG|You have been banned by the server!"})}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Burst, OtherConnectionsAreServedBetweenTheBatchesOfOneDelivery) {
  MemoryLobby world;
  ASSERT_TRUE(world.Start());
  world.Play(1, "Adm", 1);
  world.Play(2, "Bob", 1);
  world.Play(3, "Rec");
  world.TakeAll();
  std::string burst;
  for (int i = 0; i < 100; ++i) burst += Framed({"broadcastmsg", "a" + std::to_string(i)});
  ASSERT_TRUE(world.transport().Deliver(1, burst));
  // Read while the burst is being handled: served before the burst's next batch.
  ASSERT_TRUE(world.transport().Deliver(2, Framed({"broadcastmsg", "b"})));
  world.RunUntilIdle();
  std::vector<std::string> expected;
  for (int i = 0; i < 100; ++i) {
    if (i == kMessagesPerBatch) expected.push_back("GLOBALMSG|Bob: b|15");
    expected.push_back("GLOBALMSG|Adm: a" + std::to_string(i) + "|15");
  }
  EXPECT_EQ(world.Take(3), expected);
  EXPECT_FALSE(world.transport().Paused(1)) << "reads on once the burst is done";
}

}  // namespace
}  // namespace parlowen::testing::memory
