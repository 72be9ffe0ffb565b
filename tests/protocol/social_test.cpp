// Friends, the games list and rooms over real connections, and the helpers behind them. The
// player statistics table needs no sockets: memory_handlers_test.cpp.

#include <gtest/gtest.h>

#include <chrono>

#include <string>
#include <vector>

#include "core/ini.h"
#include "protocol/play_fixture.h"
#include "protocol/play_util.h"
#include "store/account_sections.h"

namespace parlowen::testing::play {
namespace {

// Reads straight from Ann's account file, so the checks see what reached the disk and not what the
// server holds in memory. It serves only worlds that have an account Ann, and an absent key comes
// back as "".
std::string Friend(PlayWorld& world, std::string_view key) {
  return ReadIniShort(world.dir() / "accounts/Ann.ini", "Friends", key);
}

TEST(Friends, AddsInOrderAndAlertsOnADuplicate) {
  PlayWorld world;
  ASSERT_TRUE(world.Start({{"Ann"}, {"Bob"}}));
  // Logged in as "ann": the list goes into the file the login verified, Ann.ini.
  ASSERT_TRUE(world.Login(0, "ann"));

  // The two names differ only in case and both are stored, so the duplicate check tells case
  // apart. An add that succeeds sends nothing to either connection, which is why the file has to
  // be read to see it.
  for (std::string name : {"Bob", "bob"}) {
    auto got = world.Exchange(0, {"friendsrcool", name});
    EXPECT_EQ(got[0].messages, Lines({}));
    EXPECT_FALSE(got[0].closed);
    EXPECT_EQ(got[1].messages, Lines({}));
  }
  EXPECT_EQ(Friend(world, "FriendCount"), "2");
  EXPECT_EQ(Friend(world, "1"), "Bob");
  EXPECT_EQ(Friend(world, "2"), "bob");
  EXPECT_FALSE(world.dir().Exists("accounts/ann.ini"));

  auto got = world.Exchange(0, {"friendsrcool", "Bob"});
  EXPECT_EQ(got[0].messages, Lines({"ALERTMSG|Bob is already as friend."}));
  EXPECT_TRUE(got[0].closed);
  EXPECT_EQ(got[1].messages, Lines({}));
  // Without this wait the file could be read before the save at disconnect has touched it, and the
  // checks below would prove nothing about that save.
  ASSERT_TRUE(world.WaitDisconnected(1));
  // The save at disconnect keeps the list.
  EXPECT_EQ(Friend(world, "FriendCount"), "2");
  EXPECT_EQ(Friend(world, "3"), "");
}

TEST(Friends, StoredCounts) {
  // After the add, key names the one entry to look up and value_after is what it must hold: the
  // new name where the add went in, an old one where it did not.
  struct Case {
    std::string name;
    std::string friends;  // the account's [Friends] section, "" for none
    std::vector<std::string> reply;
    std::string count_after;
    std::string key, value_after;
  };
  std::string full = "[Friends]\r\nFriendCount=32767\r\n";
  // Every entry is distinct and none is "Cid", so the add is turned down for the full list and not
  // as a duplicate.
  for (int i = 1; i <= 32767; ++i) full += std::to_string(i) + "=f" + std::to_string(i) + "\r\n";
  // A new friend goes under the stored count plus one: " 1 " is read as 1, so Cid gets key 2 and
  // the count becomes 2. With "many" there is no number to add to, so neither the count nor key 1
  // changes.
  const std::vector<Case> cases = {
      {"a count of 0 gives key 1", "[Friends]\r\nFriendCount=0\r\n", {}, "1", "1", "Cid"},
      {"no count gives key 1", "", {}, "1", "1", "Cid"},
      {"a count with spaces", "[Friends]\r\nFriendCount= 1 \r\n1=Amy\r\n", {}, "2", "2", "Cid"},
      {"an unreadable count is left alone",
       "[Friends]\r\nFriendCount=many\r\n1=Amy\r\n",
       {},
       "many",
       "1",
       "Amy"},
      {"a full list takes no more",
       full,
       {"PLAYERMSG|Your friend list is full.|15"},
       "32767",
       "32767",
       "f32767"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayWorld world;
    // The list is in the file before Ann logs in: a file changed behind a player is not his.
    ASSERT_TRUE(world.Start({{"Ann", 0, c.friends}}));
    auto got = world.Exchange(0, {"friendsrcool", "Cid"});
    // The unreadable count is passed over without a message, just like a successful add, so only
    // the two file checks below tell them apart.
    EXPECT_EQ(got[0].messages, c.reply);
    EXPECT_FALSE(got[0].closed);
    EXPECT_EQ(Friend(world, "FriendCount"), c.count_after);
    EXPECT_EQ(Friend(world, c.key), c.value_after);
  }
}

TEST(GamesList, ReadAfreshForEveryRequest) {
  struct Case {
    std::string name;
    std::string file;  // games.ini, "" for no file
    std::vector<std::string> fields;
  };
  // The count decides how many names follow it. With MAX_GAMES=3 and no key 2, an empty name holds
  // the place so that Go stays third. Counts of "two" and -2 are answered as 0, and "01" goes out
  // as "1", so the parsed number is sent and not the stored text.
  const std::vector<Case> cases = {
      {"no games file", "", {"0"}},
      {"no games", "[Games]\r\nMAX_GAMES=0\r\n", {"0"}},
      {"two games",
       "[Games]\r\nMAX_GAMES=2\r\n1=Chess\r\n2=Checkers\r\n",
       {"2", "Chess", "Checkers"}},
      {"a missing key is an empty name",
       "[Games]\r\nMAX_GAMES=3\r\n1=Chess\r\n3=Go\r\n",
       {"3", "Chess", "", "Go"}},
      {"keys beyond the count are not sent",
       "[Games]\r\nMAX_GAMES=1\r\n1=Chess\r\n2=Go\r\n",
       {"1", "Chess"}},
      {"a count that is not a number", "[Games]\r\nMAX_GAMES=two\r\n1=Chess\r\n", {"0"}},
      {"a negative count", "[Games]\r\nMAX_GAMES=-2\r\n1=Chess\r\n", {"0"}},
      {"a count with leading zeros", "[games]\r\nmax_games=01\r\n1=Chess\r\n", {"1", "Chess"}},
  };
  // One world and one login serve all the cases, so a list cached at start-up or from an earlier
  // request would fail here.
  PlayWorld world;
  ASSERT_TRUE(world.Start({{"Ann"}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file.empty()) {
      // The file of an earlier case must not linger; remove returns false without throwing when
      // there is nothing to delete.
      std::filesystem::remove(world.dir() / "games.ini");
    } else {
      world.dir().Write("games.ini", c.file);
    }
    for (int twice = 0; twice < 2; ++twice) {
      world.NextFloodWindow();
      world[0].Send({"gameslist"});
      auto reply = world[0].ReadFrame();
      ASSERT_TRUE(reply.has_value());
      std::vector<std::string> expected = {"GAMESLIST"};
      expected.insert(expected.end(), c.fields.begin(), c.fields.end());
      // ReadFrame leaves off the closing 0xED byte, so it is put back before the comparison with a
      // whole frame.
      EXPECT_EQ(*reply + '\xED', wire::Frame(expected));
    }
  }
}

// The largest list "MAX_GAMES" allows, far over the 1 MiB output cap, goes out whole to the one
// who asked (DESIGN decision 16), and the chat that follows it reaches him too.
TEST(GamesList, ThirtyTwoThousandGamesAreAnsweredWhole) {
  PlayWorld world;
  ASSERT_TRUE(world.Start({{"Ann", 1}}));
  std::string file = "[Games]\r\nMAX_GAMES=32767\r\n";
  std::vector<std::string> expected = {"GAMESLIST", "32767"};
  for (int i = 1; i <= 32767; ++i) {
    // Each name is at least 107 bytes ("Game 1 " and 100 letters), so the names alone come to
    // 32767 * 107 = 3,506,069 bytes, above the 3 MiB (3,145,728) checked below.
    expected.push_back("Game " + std::to_string(i) + " " + std::string(100, 'g'));
    file += std::to_string(i) + "=" + expected.back() + "\r\n";
  }
  world.dir().Write("games.ini", file);
  world[0].Send({"gameslist"});
  // Sent without waiting for the list, so the chat has to come out behind a reply of several
  // megabytes.
  world[0].Send({"broadcastmsg", "after the list"});
  auto reply = world[0].ReadFrame(std::chrono::seconds(20));
  ASSERT_TRUE(reply.has_value()) << "closed: " << world[0].PeerClosed();
  EXPECT_GT(reply->size(), std::size_t{3} << 20);
  // A plain comparison under EXPECT_TRUE keeps a mismatch from printing both huge strings, as
  // EXPECT_EQ would.
  EXPECT_TRUE(*reply + '\xED' == wire::Frame(expected));
  auto chat = world[0].ReadMessage();
  ASSERT_TRUE(chat.has_value());
  EXPECT_EQ(Describe(*chat), "GLOBALMSG|Ann: after the list|15");
}

TEST(Rooms, RequestNewRoomIsAcceptedAndIgnored) {
  PlayWorld world;
  ASSERT_TRUE(world.Start({{"Ann"}, {"Bob"}}));
  // The request is tried bare and with arguments, and the inner loop also checks that Bob hears
  // nothing.
  for (const auto& got : {world.Exchange(0, {"requestnewroom"}),
                          world.Exchange(0, {"requestnewroom", "Lobby", "12"})}) {
    for (const Received& r : got) {
      EXPECT_EQ(r.messages, Lines({}));
      EXPECT_FALSE(r.closed);
    }
  }
}

// The one-pass reader gives what ReadIniShort gives key by key, on a file that uses the INI
// rules' corners.
TEST(ReadNumberedKeys, AgreesWithReadIniShort) {
  TempDir dir;
  const std::string long_value(300, 'v');
  // A reader that turned keys into numbers could take "01" and "+3" for 1 and 3. Key 7 stands only
  // under another section and key 8 nowhere.
  dir.Write("list.ini",
            "1=before any section\r\n[Other]\r\n2=other\r\n[ friends ]\r\n ; 1=comment\r\n"
            "\t1 \t=  first  \r\n1=second\r\n01=leading zero\r\n+3=sign\r\n3\r\n4=" +
                long_value +
                "\r\n5=a=b\n6=\r\n[Other]\r\n7=x\r\n[Friends]\r\n2=second section\r\n");
  const auto file = dir / "list.ini";
  const std::vector<std::string> values = ReadNumberedKeys(file, "Friends", 8);
  ASSERT_EQ(values.size(), 8u);
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(values[i - 1], ReadIniShort(file, "Friends", std::to_string(i))) << "key " << i;
  }
  // These fixed values catch a mistake that both readers share. "first" shows that the line before
  // any section is skipped, " friends " matches, blanks are trimmed and the first of two equal
  // keys wins.
  EXPECT_EQ(values[0], "first");
  EXPECT_EQ(values[3], long_value.substr(0, kIniShortLimit));
  EXPECT_EQ(values[4], "a=b");
  EXPECT_TRUE(ReadNumberedKeys(file, "Friends", 0).empty());
  // A missing file still yields one empty string per requested key, so callers can index up to the
  // count they asked for.
  EXPECT_EQ(ReadNumberedKeys(dir / "missing.ini", "Friends", 2), Lines({"", ""}));
}

TEST(RegisteredDateText, StoredFormsAndEverythingElse) {
  // An empty second value means the stored text is not accepted. Midnight is dropped, so 00:00:00
  // and 12:00:00 AM leave just the date, while 2:05:09 PM becomes 14:05:09 and 12:30:00 pm stays
  // 12:30:00. Month, day and hour may have one digit and are padded; minutes may not. With AM or
  // PM the hour must be 1 to 12, after a space.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"12/21/2026", "12/21/2026"},
      {"2026-12-21", "12/21/2026"},
      {"12/21/2026 14:05:09", "12/21/2026 14:05:09"},
      {"2026-12-21 00:00:00", "12/21/2026"},
      {"2024-02-29", "02/29/2024"},
      {"2023-02-29", ""},
      {"13/01/2026", ""},
      {"00/10/2026", ""},
      {"1/5/2024", "01/05/2024"},
      {"12/21/2023 2:05:09 PM", "12/21/2023 14:05:09"},
      {"1/5/2024 9:03:00", "01/05/2024 09:03:00"},
      {"1/5/2024 12:00:00 AM", "01/05/2024"},
      {"1/5/2024 12:30:00 pm", "01/05/2024 12:30:00"},
      {"1/5/2024 13:00:00 PM", ""},
      {"1/5/2024 0:00:01 AM", ""},
      {"1/5/2024 2:05:09PM", ""},
      {"1/5/2024 2:5:09", ""},
      {"001/5/2024", ""},
      {"1/5/24", ""},
      {"12/21/2026 24:00:00", ""},
      {"12/21/2026  14:05:09", ""},
      {"12/21/2026 14:05", ""},
      {"12/21/2026T14:05:09", ""},
      {"2026/12/21", ""},
      {"", ""},
      {"yesterday", ""},
  };
  for (const auto& [stored, sent] : cases) {
    // The quotes make an empty value or a doubled space visible in a failure message.
    EXPECT_EQ(RegisteredDateText(stored), sent) << "'" << stored << "'";
  }
}

}  // namespace
}  // namespace parlowen::testing::play
