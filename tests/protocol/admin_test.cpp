// The administration words over real connections: access levels, kicks, bans, the ban list.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "protocol/play_fixture.h"

namespace parlowen::testing::play {
namespace {

// Both refusal lines name the sender Adm, so a test that expects this text must start its
// administrator under that name.
const std::string kCloned = "GLOBALMSG|Adm has been booted for (Admin Cloning)|15";
const std::string kLostConnection = "ALERTMSG|You have lost your connection with Parlowen.";

// Just below its level each word gets the sender kicked for "Admin Cloning"; at its level it
// does what it does. Adm (slot 1) sends, Pat (slot 2, access 0) is the target.
TEST(AdminLevels, EachWordAtAndBelowItsLevel) {
  // The level is the lowest access at which the word works, so each case runs once at level - 1
  // and once at level: "banplayer" is tried at access 1, which is refused, and at access 2, which
  // bans.
  struct Case {
    std::string word;
    int level;
  };
  for (const Case& c :
       std::vector<Case>{{"kickplayer", 1}, {"banplayer", 2}, {"banlist", 3}, {"bandestroy", 4}}) {
    for (int access : {c.level - 1, c.level}) {
      SCOPED_TRACE(c.word + " at access " + std::to_string(access));
      // A new world for each pair, because a run leaves traces that would spoil the next one: a
      // refused sender is disconnected, and a ban stays in banlist.txt and turns away new
      // connections from the same address range.
      PlayWorld world;
      ASSERT_TRUE(world.Start({{"Adm", access}, {"Pat"}}));
      // Exchange takes the sender's index in the Start list, and got[i] holds what the player at
      // index i received. The target is sent with every word, although the replies to "banlist"
      // and "bandestroy" do not depend on it.
      auto got = world.Exchange(0, {c.word, "pat"});
      if (access < c.level) {
        // The sender gets the broadcast first and then his own alert before the connection closes;
        // Pat sees the broadcast alone.
        EXPECT_EQ(got[0].messages, Lines({kCloned, kLostConnection}));
        EXPECT_TRUE(got[0].closed);
        EXPECT_EQ(got[1].messages, Lines({kCloned}));
        // Passes when the log does not exist as well as when it exists without such a line; the
        // Exists test comes first so that Read is not asked for a missing file.
        EXPECT_FALSE(world.dir().Exists("logs/admin.txt") &&
                     world.dir().Read("logs/admin.txt").find("Adm has") != std::string::npos);
        continue;
      }
      EXPECT_FALSE(got[0].closed);
      if (c.word == "kickplayer") {
        const std::string kicked = "GLOBALMSG|Pat has been kicked from Parlowen by Adm!|15";
        EXPECT_EQ(got[0].messages, Lines({kicked}));
        EXPECT_EQ(got[1].messages, Lines({kicked, "ALERTMSG|You have been kicked by Adm!"}));
        EXPECT_TRUE(got[1].closed);
        EXPECT_EQ(world.FileText("logs/admin.txt"),
                  std::string(kLogTime) + "Adm has kicked Pat.\r\n");
      } else if (c.word == "banplayer") {
        const std::string banned = "GLOBALMSG|Pat has been banned from Parlowen by Adm!|15";
        EXPECT_EQ(got[0].messages, Lines({banned}));
        EXPECT_EQ(got[1].messages, Lines({banned, "ALERTMSG|You have been banned by Adm!"}));
        EXPECT_TRUE(got[1].closed);
        // A ban stores the first three parts of the address with the closing dot, then the name of
        // who banned. It thus covers all of 127.0.0.x, yet Adm's own open connection was found
        // still open above.
        EXPECT_EQ(world.FileText("banlist.txt"), "127.0.0.,Adm\r\n");
        EXPECT_EQ(world.FileText("logs/admin.txt"),
                  std::string(kLogTime) + "Adm has banned Pat.\r\n");
      } else if (c.word == "banlist") {
        EXPECT_EQ(got[0].messages, Lines({}));  // an empty list sends nothing
        EXPECT_EQ(got[1].messages, Lines({}));
      } else {
        EXPECT_EQ(got[0].messages, Lines({"PLAYERMSG|Ban list destroyed.|15"}));
        EXPECT_EQ(got[1].messages, Lines({}));
      }
    }
  }
}

// Adm (access 1, slot 1), Bobby (slot 2), Eve (access 2, slot 3), Bob (slot 4), Lev (access 1,
// slot 5).
TEST(AdminKick, TargetsAndRefusals) {
  PlayWorld world;
  ASSERT_TRUE(world.Start({{"Adm", 1}, {"Bobby"}, {"Eve", 2}, {"Bob"}, {"Lev", 1}}));
  // Index 3 is Bob, in slot 4. The "bob" case below needs him behind Bobby in slot 2, so a changed
  // slot order stops the test here.
  ASSERT_EQ(world.SlotOf(3), 4);
  struct Case {
    std::string name;
    std::string target;
    std::string reply;
  };
  for (const Case& c : std::vector<Case>{
           {"oneself by an empty name, the lowest slot", "", "You cannot kick yourself!"},
           {"oneself by name", " ADM ", "You cannot kick yourself!"},
           {"nobody online", "Zed", "Player is not online."},
           {"a higher administrator", "eve", "That is a higher access admin then you!"},
       }) {
    SCOPED_TRACE(c.name);
    auto got = world.Exchange(0, {"kickplayer", c.target});
    EXPECT_EQ(got[0].messages, Lines({"PLAYERMSG|" + c.reply + "|15"}));
    // A refusal is told to the sender alone; the other four must receive nothing.
    for (std::size_t i = 1; i < world.size(); ++i) EXPECT_EQ(got[i].messages, Lines({}));
  }
  EXPECT_EQ(world.FileText("logs/admin.txt"), "");

  // "bob" names Bobby, the lower slot; everybody hears of it, Bobby last of all.
  auto got = world.Exchange(0, {"kickplayer", "bob"});
  const std::string kicked = "GLOBALMSG|Bobby has been kicked from Parlowen by Adm!|15";
  // Everybody but Bobby, who is at index 1 and gets the alert after the same broadcast.
  for (std::size_t i : {0u, 2u, 3u, 4u}) EXPECT_EQ(got[i].messages, Lines({kicked}));
  EXPECT_EQ(got[1].messages, Lines({kicked, "ALERTMSG|You have been kicked by Adm!"}));
  EXPECT_TRUE(got[1].closed);
  // Bob keeps his connection although "bob" is his exact name: a name that merely begins with the
  // text wins if its slot is lower.
  EXPECT_FALSE(got[3].closed);

  // Equal levels pass.
  got = world.Exchange(0, {"kickplayer", "lev"});
  EXPECT_EQ(got[4].messages, Lines({"GLOBALMSG|Lev has been kicked from Parlowen by Adm!|15",
                                    "ALERTMSG|You have been kicked by Adm!"}));
  EXPECT_EQ(world.FileText("logs/admin.txt"), std::string(kLogTime) + "Adm has kicked Bobby.\r\n" +
                                                  std::string(kLogTime) +
                                                  "Adm has kicked Lev.\r\n");
}

TEST(AdminBan, RefusalsThenABanThatHoldsAtTheNextConnection) {
  PlayWorld world;
  ASSERT_TRUE(world.Start({{"Adm", 2}, {"Boss", 3}, {"Pat"}}));
  struct Case {
    std::string target;
    std::string reply;
  };
  // The empty target meets Adm himself in the lowest slot. "bo" is enough to find Boss, whose
  // access 3 is above Adm's 2.
  for (const Case& c : std::vector<Case>{{"", "You cannot ban yourself!"},
                                         {"nobody", "Player is not online."},
                                         {"bo", "That is a higher access admin then you!"}}) {
    SCOPED_TRACE(c.target);
    auto got = world.Exchange(0, {"banplayer", c.target});
    EXPECT_EQ(got[0].messages, Lines({"PLAYERMSG|" + c.reply + "|15"}));
    EXPECT_EQ(got[1].messages, Lines({}));
    EXPECT_EQ(got[2].messages, Lines({}));
  }
  EXPECT_EQ(world.FileText("banlist.txt"), "");

  auto got = world.Exchange(0, {"banplayer", "pa"});
  EXPECT_EQ(got[2].messages, Lines({"GLOBALMSG|Pat has been banned from Parlowen by Adm!|15",
                                    "ALERTMSG|You have been banned by Adm!"}));
  EXPECT_TRUE(got[2].closed);
  EXPECT_EQ(world.FileText("banlist.txt"), "127.0.0.,Adm\r\n");

  // The new connection comes from the banned range and sends nothing: the alert arrives before any
  // login, and then the server closes.
  auto again = world.Connect();
  ASSERT_TRUE(again.Ok());
  auto alert = again.connection.ReadMessage();
  ASSERT_TRUE(alert.has_value());
  EXPECT_EQ(Describe(*alert),
            "ALERTMSG|You have been banned from Parlowen, and can no longer play until it is "
            "lifted.");
  EXPECT_TRUE(again.connection.WaitClosed());
}

// A small tmpfs mounted on a folder for the scope (lazily unmounted at its end, so files the server
// still writes then go to the folder below).
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& folder, const char* options) : folder_(folder) {
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) == 0;
    // errno is copied at once, before another call can change it; the test shows it as the reason
    // for skipping.
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallDisk() {
    // The server may still hold files open here, which would make a plain unmount fail as busy;
    // MNT_DETACH takes the mount off the folder regardless.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

  // Writes `file` until the disk has no byte left.
  void FillWith(const std::filesystem::path& file) const {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(65536, 'f');
    // The size halves from 65536 down to 1. A short or failed write ends the inner loop, and the
    // smaller sizes then use up what is left, so at the end not even one byte fits.
    for (std::size_t size = chunk.size(); size > 0; size /= 2) {
      while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
      }
    }
    ::close(fd);
  }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string error_;
};

TEST(AdminBan, OnAFullDiskABanIsNotAnnouncedAndALaterOneIsALineOfItsOwn) {
  PlayWorld world;
  // Declared after the world, so it is unmounted before the world is destroyed; mounted before the
  // list is written and the server starts, so that their files land on the small disk.
  SmallDisk disk(world.dir().path(), "size=1m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
  // Earlier bans that fill the list's page but for 10 bytes: the next line fits only in part.
  std::string earlier;
  // Each of the 255 lines is 16 bytes, 4080 in all, and the 10 bytes of the last line make 4090.
  // In a page of 4096 bytes 6 are left, while "127.0.0.,Adm" with its line end needs 14.
  for (int i = 100; i < 355; ++i) earlier += "10.0.0.,Zed" + std::to_string(i) + "\r\n";
  earlier += "1.2.3.,Z\r\n";
  ASSERT_EQ(earlier.size(), 4090u);
  world.dir().Write("banlist.txt", earlier);
  ASSERT_TRUE(world.Start({{"Adm", 2}, {"Pat"}}));
  // Filled only after the start, so the server comes up with room for its own files and the ban is
  // what meets the full disk.
  disk.FillWith(world.dir() / "filler");

  auto got = world.Exchange(0, {"banplayer", "pat"});
  EXPECT_EQ(got[0].messages, Lines({"PLAYERMSG|Ban could not be saved.|15"}));
  EXPECT_EQ(got[1].messages, Lines({}));
  EXPECT_FALSE(got[1].closed);
  // The part of the line that did fit must be gone again, or the next ban would be joined to a
  // broken line.
  EXPECT_EQ(world.FileText("banlist.txt"), earlier);

  std::filesystem::remove(world.dir() / "filler");
  got = world.Exchange(0, {"banplayer", "pat"});
  EXPECT_EQ(got[1].messages, Lines({"GLOBALMSG|Pat has been banned from Parlowen by Adm!|15",
                                    "ALERTMSG|You have been banned by Adm!"}));
  EXPECT_TRUE(got[1].closed);
  EXPECT_EQ(world.FileText("banlist.txt"), earlier + "127.0.0.,Adm\r\n");
  auto again = world.Connect();
  ASSERT_TRUE(again.Ok());
  auto alert = again.connection.ReadMessage();
  ASSERT_TRUE(alert.has_value());
  EXPECT_EQ(alert->word, "ALERTMSG");
}

TEST(AdminBanList, NumberedInFileOrderAndDestroyed) {
  PlayWorld world;
  // The range 10.1.2. is listed twice under different names; both entries keep their own number,
  // as duplicates are not merged.
  world.dir().Write("banlist.txt", "192.168.0.,Zed\r\n10.1.2.,Server\r\n10.1.2.,Amy\r\n");
  ASSERT_TRUE(world.Start({{"Top", 4}, {"Pat"}}));

  auto got = world.Exchange(0, {"banlist"});
  EXPECT_EQ(got[0].messages, Lines({"PLAYERMSG|1: Banned IP 192.168.0. by Zed|15",
                                    "PLAYERMSG|2: Banned IP 10.1.2. by Server|15",
                                    "PLAYERMSG|3: Banned IP 10.1.2. by Amy|15"}));
  EXPECT_EQ(got[1].messages, Lines({}));

  // Destroyed, and again with no list at all: the same answer both times.
  for (int twice = 0; twice < 2; ++twice) {
    got = world.Exchange(0, {"bandestroy"});
    EXPECT_EQ(got[0].messages, Lines({"PLAYERMSG|Ban list destroyed.|15"}));
    // A missing file and an empty one both count as destroyed.
    EXPECT_FALSE(world.dir().Exists("banlist.txt") && !world.FileText("banlist.txt").empty());
  }
  got = world.Exchange(0, {"banlist"});
  EXPECT_EQ(got[0].messages, Lines({}));

  // The next ban starts a new list.
  world.Exchange(0, {"banplayer", "pat"});
  EXPECT_EQ(world.FileText("banlist.txt"), "127.0.0.,Top\r\n");
  // Top is still served although the new ban covers the local range: a ban is applied to new
  // connections, not to those already open.
  got = world.Exchange(0, {"banlist"});
  EXPECT_EQ(got[0].messages, Lines({"PLAYERMSG|1: Banned IP 127.0.0. by Top|15"}));
}

// A list that cannot be deleted is not reported as destroyed.
TEST(AdminBanList, DestroyThatFailsSaysSo) {
  PlayWorld world;
  ASSERT_TRUE(world.Start({{"Top", 4}}));
  std::filesystem::remove(world.dir() / "banlist.txt");
  // A folder with something in it takes the place of the list, and removing it as a single file
  // fails even for root. The regular file has to go first, since a folder cannot be created over
  // it.
  std::filesystem::create_directories(world.dir() / "banlist.txt" / "inside");
  auto got = world.Exchange(0, {"bandestroy"});
  EXPECT_EQ(got[0].messages, Lines({"PLAYERMSG|Ban list could not be destroyed.|15"}));
  EXPECT_FALSE(got[0].closed);
}

}  // namespace
}  // namespace parlowen::testing::play
