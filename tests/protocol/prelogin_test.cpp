// Connections that have not logged in: at most a few per address at a time, and none for longer
// than the login time-out. On the in-memory lobby with a fake clock; the loopback side is in
// login_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "session/lobby.h"
#include "session/slots.h"
#include "support/memory_lobby.h"
#include "support/running_server.h"

namespace parlowen::testing::memory {
namespace {

const std::string kTooMany = "ALERTMSG|Too many connections from your address are not logged in.";
const std::string kTimedOut = "ALERTMSG|You did not log in in time.";

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The attack: one address opens connections and sends nothing. Past its cap they are refused as
// they come; another address logs in and asks for the count as ever; and once the time-out has
// passed the silent ones are closed, and the address may connect again.
TEST(BeforeLogin, SilentConnectionsAreCappedPerAddressAndClosedAfterTheTimeOut) {
  MemoryLobby world;
  world.dir().Write(
      "Data.ini",
      "[CONFIG]\r\nGameName=Parlowen\r\nWebSite=\r\nPort=0\r\n[MAX]\r\nMAX_PLAYERS=16\r\n"
      "MAX_ROOMS=3\r\nMAX_ROOM_MEMBERS=50\r\nMAX_GUILDS=20\r\nMAX_GUILD_MEMBERS=25\r\n"
      "MAX_POINTS=10000\r\nMAX_PRELOGIN_PER_ADDRESS=4\r\n");
  ASSERT_TRUE(world.Start());
  for (int slot = 1; slot <= 4; ++slot) ASSERT_TRUE(world.Connect(slot, "10.0.0.1"));
  for (int slot = 5; slot <= 8; ++slot) {
    ASSERT_TRUE(world.Connect(slot, "10.0.0.1"));
    EXPECT_EQ(world.Take(slot), Lines({kTooMany}));
    EXPECT_TRUE(world.Closed(slot));
  }
  const std::string refused =
      "Connections from 10.0.0.1 are refused: 4 of them have not logged in.";
  EXPECT_EQ(Count(world.PaneText(Pane::Main), refused), 1);
  EXPECT_EQ(Count(world.PaneText(Pane::Main), "Received connection from 10.0.0.1."), 4);
  EXPECT_EQ(world.PaneText(Pane::Main).find("has been terminated"), std::string::npos);

  testing::WriteAccountFile(world.dir(), "Ann", kPassword);
  ASSERT_TRUE(world.Connect(6, "10.0.0.2"));
  EXPECT_EQ(world.Login(6, "Ann"), Lines({"MAXINFO|Parlowen|16|3"}));
  ASSERT_TRUE(world.Connect(7, "10.0.0.2"));
  world.SendRaw(7, "top");
  EXPECT_EQ(world.TakeRaw(7), " 1 ");

  // Not yet: the time-out counts from each connection's arrival.
  world.clock().AdvanceMs(Lobby::kLoginTimeoutMs - 2000);  // the login moved it by a second
  world.lobby().SweepIdle();
  world.RunUntilIdle();
  for (int slot = 1; slot <= 4; ++slot) EXPECT_FALSE(world.Closed(slot));
  world.clock().AdvanceMs(1000);
  world.lobby().SweepIdle();
  world.RunUntilIdle();
  for (int slot = 1; slot <= 4; ++slot) {
    EXPECT_EQ(world.Take(slot), Lines({kTimedOut}));
    EXPECT_TRUE(world.Closed(slot));
  }
  EXPECT_TRUE(SlotPlaying(world.lobby(), 6));  // a player is never timed out
  ASSERT_TRUE(world.Connect(1, "10.0.0.1"));
  EXPECT_FALSE(world.Closed(1));
  EXPECT_TRUE(world.Take(1).empty());
}

// The cap counts only connections that have not logged in: players from one address (a family, a
// café) are as many as the slots.
TEST(BeforeLogin, PlayersFromOneAddressDoNotCountAgainstItsCap) {
  MemoryLobby world;
  world.dir().Write(
      "Data.ini",
      "[CONFIG]\r\nGameName=Parlowen\r\nWebSite=\r\nPort=0\r\n[MAX]\r\nMAX_PLAYERS=16\r\n"
      "MAX_ROOMS=3\r\nMAX_ROOM_MEMBERS=50\r\nMAX_GUILDS=20\r\nMAX_GUILD_MEMBERS=25\r\n"
      "MAX_POINTS=10000\r\nMAX_PRELOGIN_PER_ADDRESS=2\r\n");
  ASSERT_TRUE(world.Start());
  for (int slot = 1; slot <= 6; ++slot) {
    const std::string name = "P" + std::to_string(slot);
    testing::WriteAccountFile(world.dir(), name, kPassword);
    EXPECT_EQ(world.Login(slot, name), Lines({"MAXINFO|Parlowen|16|3"})) << name;
  }
  world.clock().AdvanceMs(2 * Lobby::kLoginTimeoutMs);
  world.lobby().SweepIdle();
  world.RunUntilIdle();
  for (int slot = 1; slot <= 6; ++slot) EXPECT_TRUE(SlotPlaying(world.lobby(), slot));
}

}  // namespace
}  // namespace parlowen::testing::memory
