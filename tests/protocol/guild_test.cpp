// The guild words over real connections: every refusal, every change, and a guild name that
// tries to add lines to the account file.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/ini.h"
#include "core/text.h"
#include "protocol/play_fixture.h"
#include "session/outgoing.h"

namespace parlowen::testing::play {
namespace {

struct Membership {
  std::string guild;  // as stored in the slot
  int rank = 0;
  bool operator==(const Membership&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Membership& m) {
  return out << "{\"" << m.guild << "\", " << m.rank << "}";
}

// Players Ann (slot 1), Anna (slot 2) and Bob (slot 3); Ann sends unless a case says otherwise.
struct GuildCase {
  std::string name;
  std::array<Membership, 3> before;
  std::vector<std::string> fields;
  std::vector<std::string> reply;  // what the sender receives; nobody else receives anything
  std::array<Membership, 3> after;
  std::size_t sender = 0;
};

const std::vector<GuildCase>& GuildCases() {
  static const std::vector<GuildCase> cases = {
      // Refusals: one reply, nothing changes.
      {"makeguild for nobody online",
       {},
       {"makeguild", "Zed", "Knights"},
       {"PLAYERMSG|Player is offline|15"},
       {}},
      {"makeguild for a player in a guild",
       {{{}, {}, {"Knights", 1}}},
       {"makeguild", "bob", "Rooks"},
       {"PLAYERMSG|Player is already in a guild|4"},
       {{{}, {}, {"Knights", 1}}}},
      {"guildtrainee for nobody online",
       {},
       {"guildtrainee", "Zed"},
       {"PLAYERMSG|Player is offline|15"},
       {}},
      {"guildtrainee for a player in a guild",
       {{{"Knights", 4}, {}, {"Rooks", 0}}},
       {"guildtrainee", "bob"},
       {"PLAYERMSG|Player is already in a guild|4"},
       {{{"Knights", 4}, {}, {"Rooks", 0}}}},
      {"guildmember for nobody online",
       {},
       {"guildmember", "Zed"},
       {"PLAYERMSG|Player is offline|15"},
       {}},
      {"guildmember across letter case",
       {{{"Knights", 4}, {}, {"knights", 0}}},
       {"guildmember", "bob"},
       {"PLAYERMSG|That player is not in your guild|4"},
       {{{"Knights", 4}, {}, {"knights", 0}}}},
      {"guildmember for a guildless player from a guild",
       {{{"Knights", 4}, {}, {}}},
       {"guildmember", "bob"},
       {"PLAYERMSG|That player is not in your guild|4"},
       {{{"Knights", 4}, {}, {}}}},
      {"guildmember for a player above rank 1",
       {{{"Knights", 4}, {}, {"Knights", 2}}},
       {"guildmember", "bob"},
       {"PLAYERMSG|That player has already been admitted|4"},
       {{{"Knights", 4}, {}, {"Knights", 2}}}},
      {"guildchangeaccess with an empty name",
       {},
       {"guildchangeaccess", "", "3"},
       {"PLAYERMSG|You must enter a player Name To proceed.|15"},
       {}},
      {"guildchangeaccess for nobody online",
       {},
       {"guildchangeaccess", "Zed", "3"},
       {"PLAYERMSG|Player Is offline|15"},
       {}},
      {"guildchangeaccess for another guild",
       {{{"Knights", 4}, {}, {"Rooks", 0}}},
       {"guildchangeaccess", "bob", "3"},
       {"PLAYERMSG|Player Is Not In your guild|4"},
       {{{"Knights", 4}, {}, {"Rooks", 0}}}},
      {"guilddisown for nobody online",
       {},
       {"guilddisown", "Zed"},
       {"PLAYERMSG|Player is offline|15"},
       {}},
      {"guilddisown for another guild",
       {{{"Knights", 4}, {}, {"Rooks", 0}}},
       {"guilddisown", "bob"},
       {"PLAYERMSG|Player is not in your guild|4"},
       {{{"Knights", 4}, {}, {"Rooks", 0}}}},
      {"guilddisown of a higher rank",
       {{{"Knights", 1}, {}, {"Knights", 4}}},
       {"guilddisown", "bob"},
       {"PLAYERMSG|Player has a higher guild level than you.|4"},
       {{{"Knights", 1}, {}, {"Knights", 4}}}},
      {"guildleave outside any guild",
       {{{"   ", 3}, {}, {}}},
       {"guildleave"},
       {"PLAYERMSG|You are not in a guild.|4"},
       {{{"   ", 3}, {}, {}}}},

      // Changes: no reply.
      {"makeguild founds a guild",
       {},
       {"makeguild", "bob", "Knights"},
       {},
       {{{}, {}, {"Knights", 4}}}},
      {"makeguild with an empty name leaves a guildless founder",
       {},
       {"makeguild", "bob", ""},
       {},
       {{{}, {}, {"", 4}}}},
      {"makeguild for oneself", {}, {"makeguild", "ann", "Mine"}, {}, {{{"Mine", 4}, {}, {}}}},
      {"a prefix names the lowest slot", {}, {"makeguild", "an", "X"}, {}, {{{"X", 4}, {}, {}}}},
      {"the whole name names the later slot",
       {},
       {"makeguild", "anna", "X"},
       {},
       {{{}, {"X", 4}, {}}}},
      {"guildtrainee takes the sender's guild at rank 0",
       {{{" Knights ", 4}, {}, {}}},
       {"guildtrainee", "bob"},
       {},
       {{{" Knights ", 4}, {}, {"Knights", 0}}}},
      {"guildtrainee from a guildless sender",
       {{{}, {}, {"", 7}}},
       {"guildtrainee", "bob"},
       {},
       {{{}, {}, {"", 0}}}},
      {"guildmember admits a trainee",
       {{{"Knights", 0}, {}, {"Knights", 0}}},
       {"guildmember", "bob"},
       {},
       {{{"Knights", 0}, {}, {"Knights", 1}}}},
      {"guildmember of names equal once trimmed",
       {{{"Knights  ", 4}, {}, {"  Knights", 0}}},
       {"guildmember", "bob"},
       {},
       {{{"Knights  ", 4}, {}, {"Knights", 1}}}},
      {"guildmember between guildless players",
       {},
       {"guildmember", "bob"},
       {},
       {{{}, {}, {"", 1}}}},
      {"guildchangeaccess sets any rank up to 255",
       {{{"Knights", 0}, {}, {"Knights", 1}}},
       {"guildchangeaccess", "bob", "255"},
       {},
       {{{"Knights", 0}, {}, {"Knights", 255}}}},
      {"guildchangeaccess of a guildless player",
       {},
       {"guildchangeaccess", "bob", "9"},
       {},
       {{{}, {}, {"", 9}}}},
      {"guildchangeaccess with a blank name acts on the lowest slot",
       {},
       {"guildchangeaccess", "   ", "6"},
       {},
       {{{"", 6}, {}, {}}},
       1},
      {"guilddisown of an equal rank",
       {{{"Knights", 2}, {}, {"Knights", 2}}},
       {"guilddisown", "bob"},
       {},
       {{{"Knights", 2}, {}, {"", 0}}}},
      {"guilddisown of a guildless player",
       {{{}, {}, {"", 0}}},
       {"guilddisown", "bob"},
       {},
       {{{}, {}, {"", 0}}}},
      {"guilddisown of oneself",
       {{{"Knights", 4}, {}, {}}},
       {"guilddisown", "ann"},
       {},
       {{{"", 0}, {}, {}}}},
      {"a founder who leaves leaves the members as they are",
       {{{"Knights", 4}, {"Knights", 1}, {}}},
       {"guildleave"},
       {},
       {{{"", 0}, {"Knights", 1}, {}}}},
  };
  return cases;
}

class GuildTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(world_.Start({{"Ann"}, {"Anna"}, {"Bob"}})); }

  void Set(const std::array<Membership, 3>& members) {
    world_.server().Run([&](Server& s) {
      for (int i = 0; i < 3; ++i) {
        s.state().SetSlotGuild(i + 1, members[i].guild);
        s.state().SetSlotGuildRank(i + 1, members[i].rank);
      }
    });
  }

  std::array<Membership, 3> Get() {
    return world_.server().Run([](Server& s) {
      std::array<Membership, 3> m;
      for (int i = 0; i < 3; ++i)
        m[i] = {s.state().SlotGuild(i + 1), s.state().SlotGuildRank(i + 1)};
      return m;
    });
  }

  std::vector<Received> Send(const std::vector<std::string>& fields, std::size_t sender) {
    switch (fields.size()) {
      case 1:
        return world_.Exchange(sender, {fields[0]});
      case 2:
        return world_.Exchange(sender, {fields[0], fields[1]});
      default:
        return world_.Exchange(sender, {fields[0], fields[1], fields[2]});
    }
  }

  PlayWorld world_;
};

TEST_F(GuildTest, RefusalsAndChanges) {
  for (const GuildCase& c : GuildCases()) {
    SCOPED_TRACE(c.name);
    Set(c.before);
    auto got = Send(c.fields, c.sender);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].messages, i == c.sender ? c.reply : Lines({})) << "client " << i;
      EXPECT_FALSE(got[i].closed);
    }
    std::array<Membership, 3> expected = c.after;
    for (Membership& m : expected) m.guild = std::string(TrimView(m.guild));
    EXPECT_EQ(Get(), expected);
  }
}

// A rank that is not a whole number 0..255 is refused and the rank is kept.
TEST_F(GuildTest, ChangeAccessRefusesRanksOutside0To255) {
  for (std::string rank : {"256", "-1", "abc", "", "1.5", "99999999999999999999"}) {
    SCOPED_TRACE("rank '" + rank + "'");
    Set({{{"Knights", 4}, {}, {"Knights", 1}}});
    auto got = world_.Exchange(0, {"guildchangeaccess", "bob", rank});
    EXPECT_EQ(got[0].messages,
              Lines({"PLAYERMSG|Guild rank must be a whole number from 0 to 255.|4"}));
    EXPECT_EQ(Get()[2], (Membership{"Knights", 1}));
  }
  Set({{{"Knights", 4}, {}, {"Knights", 1}}});
  world_.Exchange(0, {"guildchangeaccess", "bob", " 0 "});
  EXPECT_EQ(Get()[2], (Membership{"Knights", 0}));
}

// The composed PLAYERDATA text of a changed slot carries its new guild and rank.
TEST_F(GuildTest, PlayerDataShowsTheChange) {
  world_.Exchange(0, {"makeguild", "bob", "Knights"});
  const std::string data =
      world_.server().Run([](Server& s) { return BuildPlayerData(s.lobby(), 3); });
  EXPECT_EQ(data, Framed({"PLAYERDATA", "3", "Bob", "0", "Knights", "4"}));
}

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
