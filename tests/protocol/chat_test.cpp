// The chat words over real connections: the screening kicks, who receives each channel's relay,
// and what the panes and the event logs show.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/play_fixture.h"
#include "session/server_state.h"

namespace parlowen::testing::play {
namespace {

// Every chat word with a text that is not printable ASCII gets its sender kicked with the word's
// reason; the text goes nowhere.
TEST(ChatScreening, UnprintableTextKicksTheSenderWithTheWordsReason) {
  struct Word {
    std::string word;
    std::string reason;
  };
  const std::vector<Word> words = {
      {"saymsg", "Say Text Modification"},
      {"emotemsg", "Emote Text Modification"},
      {"broadcastmsg", "Broadcast Text Modification"},
      {"globalmsg", "Global Text Modification"},
      {"adminmsg", "Admin Text Modification"},
      {"playermsg", "Player Msg Text Modification"},
  };
  const std::vector<std::string> texts = {"a\tb", "line\rend", "caf\xE9", "del\x7F"};

  PlayWorld world;
  ASSERT_TRUE(world.Start({{"Ann", 4}, {"Bob"}}));
  const Trace before = Observe(world);
  for (const Word& w : words) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(w.word + " with " + Describe({text, {}, false}));
      auto got = w.word == "playermsg" ? world.Exchange(0, {w.word, "Bob", text})
                                       : world.Exchange(0, {w.word, text});
      const std::string booted = "GLOBALMSG|Ann has been booted for (" + w.reason + ")|15";
      EXPECT_EQ(got[0].messages,
                Lines({booted, "ALERTMSG|You have lost your connection with Parlowen."}));
      EXPECT_TRUE(got[0].closed);
      EXPECT_EQ(got[1].messages, Lines({booted}));
      EXPECT_FALSE(got[1].closed);
      ASSERT_TRUE(world.WaitDisconnected(1));
      ASSERT_TRUE(world.Login(0, "Ann"));
    }
  }
  // Only the connection lines of the kicks and the new logins reached the panes; no log line but
  // the logins.
  const Trace added = Growth(before, Observe(world));
  for (Pane pane : {Pane::Broadcast, Pane::Global, Pane::Admin}) {
    EXPECT_EQ(added.panes[static_cast<int>(pane)], "");
  }
  EXPECT_EQ(added.admin_log, "");
  EXPECT_EQ(added.player_log.find("Modification"), std::string::npos);
  EXPECT_EQ(added.player_log.find(": a"), std::string::npos);
}

// Players: Ann (access 1, slot 1), Bob (access 0, slot 2), Cid (access 2, slot 3).
struct RelayCase {
  std::string name;
  std::size_t sender;
  std::vector<std::string> fields;
  bool muted = false;
  std::vector<std::vector<std::string>> received = {};  // per client
  std::string main_pane = {};                           // what each pane and log gained
  std::string broadcast_pane = {};
  std::string global_pane = {};
  std::string admin_pane = {};
  std::string player_log = {};
  std::string admin_log = {};
};

TEST(ChatRelays, EachChannelReachesExactlyItsReceivers) {
  const std::string t = std::string(kLogTime);
  const std::vector<RelayCase> cases = {
      {"room talk from a player is refused",
       1,
       {"saymsg", "hello"},
       false,
       {{}, {"PLAYERMSG|Room messages have been disabled by the server!|12"}, {}}},
      {"room talk from an administrator is dropped", 0, {"saymsg", "hello"}, false, {{}, {}, {}}},
      {"emote from a player is refused",
       1,
       {"emotemsg", "waves"},
       false,
       {{}, {"PLAYERMSG|Emote messages have been disabled by the server!|12"}, {}}},
      {"emote from an administrator is dropped", 2, {"emotemsg", "waves"}, false, {{}, {}, {}}},
      {"broadcast from a player is refused",
       1,
       {"broadcastmsg", "hello"},
       false,
       {{}, {"PLAYERMSG|Broadcast messages have been disabled by the server!|12"}, {}}},
      {"broadcast from an administrator reaches everybody",
       0,
       {"broadcastmsg", "hello all"},
       false,
       {{"GLOBALMSG|Ann: hello all|15"},
        {"GLOBALMSG|Ann: hello all|15"},
        {"GLOBALMSG|Ann: hello all|15"}},
       "\r\nAnn: hello all",
       "\r\nAnn: hello all",
       "",
       "",
       t + "Ann: hello all\r\n",
       ""},
      {"an empty broadcast is the name and a colon",
       2,
       {"broadcastmsg", ""},
       false,
       {{"GLOBALMSG|Cid: |15"}, {"GLOBALMSG|Cid: |15"}, {"GLOBALMSG|Cid: |15"}},
       "\r\nCid: ",
       "\r\nCid: ",
       "",
       "",
       t + "Cid: \r\n",
       ""},
      {"a muted administrator's broadcast is dropped",
       0,
       {"broadcastmsg", "hi"},
       true,
       {{}, {}, {}}},
      {"global message from a player is refused",
       1,
       {"globalmsg", "hey"},
       false,
       {{}, {"PLAYERMSG|Global messages have been disabled by the server!|12"}, {}}},
      {"global message from an administrator reaches everybody",
       2,
       {"globalmsg", "hey"},
       false,
       {{"GLOBALMSG|(global) Cid: hey|2"},
        {"GLOBALMSG|(global) Cid: hey|2"},
        {"GLOBALMSG|(global) Cid: hey|2"}},
       "\r\n(global) Cid: hey",
       "",
       "\r\nCid: hey",
       "",
       "",
       t + "(global) Cid: hey\r\n"},
      {"a muted administrator's global message is dropped",
       2,
       {"globalmsg", "hey"},
       true,
       {{}, {}, {}}},
      {"admin message reaches the administrators only, the sender included",
       0,
       {"adminmsg", "psst"},
       false,
       {{"ADMINMSG|(admin Ann) psst|11"}, {}, {"ADMINMSG|(admin Ann) psst|11"}},
       "",
       "",
       "",
       "\r\nAnn: psst",
       "",
       t + "(admin Ann) psst\r\n"},
      {"a muted administrator still reaches the admin channel",
       2,
       {"adminmsg", "still here"},
       true,
       {{"ADMINMSG|(admin Cid) still here|11"}, {}, {"ADMINMSG|(admin Cid) still here|11"}},
       "",
       "",
       "",
       "\r\nCid: still here",
       "",
       t + "(admin Cid) still here\r\n"},
      {"admin message from a player shows on the Admin pane only",
       1,
       {"adminmsg", "let me in"},
       false,
       {{}, {}, {}},
       "",
       "",
       "",
       "\r\nBob: let me in"},
  };

  PlayWorld world;
  ASSERT_TRUE(world.Start({{"Ann", 1}, {"Bob", 0}, {"Cid", 2}}));
  for (const RelayCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int slot = world.SlotOf(c.sender);
    world.server().Run([&](Server& s) { s.state().Slot(slot)->Muted = c.muted ? kTrue : kFalse; });
    const Trace before = Observe(world);
    auto got = c.fields.size() == 2 ? world.Exchange(c.sender, {c.fields[0], c.fields[1]})
                                    : world.Exchange(c.sender, {c.fields[0]});
    const Trace added = Growth(before, Observe(world));
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].messages, c.received[i]) << "client " << i;
      EXPECT_FALSE(got[i].closed) << "client " << i;
    }
    EXPECT_EQ(added.panes[static_cast<int>(Pane::Main)], c.main_pane);
    EXPECT_EQ(added.panes[static_cast<int>(Pane::Broadcast)], c.broadcast_pane);
    EXPECT_EQ(added.panes[static_cast<int>(Pane::Global)], c.global_pane);
    EXPECT_EQ(added.panes[static_cast<int>(Pane::Admin)], c.admin_pane);
    for (Pane quiet : {Pane::Room, Pane::Private, Pane::Emote}) {
      EXPECT_EQ(added.panes[static_cast<int>(quiet)], "");
    }
    EXPECT_EQ(added.player_log, c.player_log);
    EXPECT_EQ(added.admin_log, c.admin_log);
    world.server().Run([&](Server& s) { s.state().Slot(slot)->Muted = kFalse; });
  }
}

// Alice (slot 1), Bobby (slot 2) and Bob (slot 3): a name prefix picks the lowest slot.
TEST(ChatPrivate, PrefixPicksTheLowestSlotAndAllThreeTextsAreExact) {
  PlayWorld world;
  ASSERT_TRUE(world.Start({{"Alice"}, {"Bobby"}, {"Bob"}}));
  ASSERT_EQ(world.SlotOf(1), 2);
  ASSERT_EQ(world.SlotOf(2), 3);

  Trace before = Observe(world);
  auto got = world.Exchange(0, {"playermsg", "bo", "hi"});
  EXPECT_EQ(got[0].messages, Lines({"PLAYERMSG|You tell Bobby, 'hi'|15"}));
  EXPECT_EQ(got[1].messages, Lines({"PLAYERMSG|Alice tells you, 'hi'|15"}));
  EXPECT_EQ(got[2].messages, Lines({}));
  Trace added = Growth(before, Observe(world));
  EXPECT_EQ(added.player_log, std::string(kLogTime) + "Alice tells Bobby, 'hi'\r\n");
  EXPECT_EQ(added.panes[static_cast<int>(Pane::Private)], "");

  // Once Bobby has gone, Bob is the first match for his own name.
  world[1].Close();
  ASSERT_TRUE(world.WaitDisconnected(2));
  before = Observe(world);
  got = world.Exchange(0, {"playermsg", "Bob", "hi"});
  EXPECT_EQ(got[0].messages, Lines({"PLAYERMSG|You tell Bob, 'hi'|15"}));
  EXPECT_EQ(got[2].messages, Lines({"PLAYERMSG|Alice tells you, 'hi'|15"}));
  added = Growth(before, Observe(world));
  EXPECT_EQ(added.player_log, std::string(kLogTime) + "Alice tells Bob, 'hi'\r\n");
}

TEST(ChatPrivate, NobodyOnlineAndSelfAndMissingFields) {
  PlayWorld world;
  ASSERT_TRUE(world.Start({{"Alice"}, {"Bob"}}));
  struct Case {
    std::string name;
    std::size_t sender;
    std::vector<std::string> fields;
    std::vector<std::string> to_sender;
    std::vector<std::string> to_other;
  };
  const std::vector<Case> cases = {
      {"nobody of that name",
       0,
       {"playermsg", "Zed", "hi"},
       {"PLAYERMSG|Player is not online.|15"},
       {}},
      {"a prefix longer than every name",
       0,
       {"playermsg", "Alicea", "x"},
       {"PLAYERMSG|Player is not online.|15"},
       {}},
      {"the sender's own name is ignored", 0, {"playermsg", " ali ", "me"}, {}, {}},
      {"an empty name from the lowest slot is its own", 0, {"playermsg", "", "x"}, {}, {}},
      {"an empty name from another slot reaches the lowest",
       1,
       {"playermsg", "", "x"},
       {"PLAYERMSG|You tell Alice, 'x'|15"},
       {"PLAYERMSG|Bob tells you, 'x'|15"}},
      {"no text field sends an empty text",
       1,
       {"playermsg", "alice"},
       {"PLAYERMSG|You tell Alice, ''|15"},
       {"PLAYERMSG|Bob tells you, ''|15"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.fields.size() == 3
                   ? world.Exchange(c.sender, {c.fields[0], c.fields[1], c.fields[2]})
                   : world.Exchange(c.sender, {c.fields[0], c.fields[1]});
    EXPECT_EQ(got[c.sender].messages, c.to_sender);
    EXPECT_EQ(got[1 - c.sender].messages, c.to_other);
  }
}

}  // namespace
}  // namespace parlowen::testing::play
