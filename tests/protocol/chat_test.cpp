// The chat words over real connections: the screening kicks with the closes and new logins, and
// the private messages. Who receives each channel's relay, and what the panes and the event logs
// show, needs no sockets: memory_handlers_test.cpp.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/play_fixture.h"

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
