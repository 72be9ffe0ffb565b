// The guild words over real connections: a guild name that tries to add lines to the account
// file, through the save at disconnect and the next login. The refusals and changes of every guild
// word need no sockets: memory_handlers_test.cpp.

#include <gtest/gtest.h>

#include <string>

#include "core/ini.h"
#include "protocol/play_fixture.h"

namespace parlowen::testing::play {
namespace {

// A guild name with CR LF is kept in the slot as received; the save at disconnect writes it as
// one line, so the next login has no access.
TEST(GuildFile, GuildNameWithLineBreaksAddsNoLineToTheAccountFile) {
  const std::string guild = "x\r\n[Account]\r\nAccess=255\r\nName=Bob";
  PlayWorld world;
  ASSERT_TRUE(world.Start({{"Ann"}, {"Bob"}}));
  world.Exchange(0, {"makeguild", "ann", guild});
  EXPECT_EQ(world.server().Run([](Server& s) { return s.state().Slot(1)->Guild; }), guild);

  world[0].Close();
  ASSERT_TRUE(world.WaitDisconnected(1));
  const std::string file = world.dir().Read("accounts/Ann.ini");
  EXPECT_NE(file.find("Guild=x  [Account]  Access=255  Name=Bob\r\n"), std::string::npos) << file;
  int sections = 0;
  for (std::size_t pos = 0; pos < file.size();) {
    std::size_t end = file.find("\r\n", pos);
    if (end == std::string::npos) end = file.size();
    const std::string line = file.substr(pos, end - pos);
    sections += line.starts_with("[") ? 1 : 0;
    EXPECT_NE(line, "Access=255");
    EXPECT_NE(line, "Name=Bob");
    pos = end + 2;
  }
  EXPECT_EQ(sections, 1) << file;
  EXPECT_EQ(ReadIniShort(world.dir() / "accounts/Ann.ini", "Account", "Access"), "0");

  ASSERT_TRUE(world.Login(0, "Ann"));
  const int slot = world.SlotOf(0);
  EXPECT_EQ(world.server().Run([slot](Server& s) { return s.state().SlotAccess(slot); }), 0);
  EXPECT_EQ(world.server().Run([slot](Server& s) { return s.state().SlotName(slot); }), "Ann");
  // An administrator's word still gets him kicked.
  auto got = world.Exchange(0, {"kickplayer", "bob"});
  EXPECT_TRUE(got[0].closed);
  EXPECT_EQ(got[1].messages, Lines({"GLOBALMSG|Ann has been booted for (Admin Cloning)|15"}));
}

}  // namespace
}  // namespace parlowen::testing::play
