/*
 * Checks the ban list at two levels. The fixture tests work on a bare BanList over a temporary
 * folder and compare the text of banlist.txt with the answers of AddressBanned and Entries, so the
 * file format and the matching rule are pinned together. The later tests ban a logged-in client on
 * a running server and follow the ban through the notice, the alert to the banned client, the list
 * entry and the admin log. They rely on the fake clock for the log's time stamp and on loopback
 * clients for the stored address part.
 */
#include "store/ban_list.h"
#include "session/bans.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store_fixture.h"
#include "support/param_name.h"
#include "wire/notices.h"

namespace parlowen::testing::store {
namespace {

namespace fs = std::filesystem;

// The trailing dot stays in the part, where it marks the end of the last number when the part is
// compared with other addresses. Text without a dot gives an empty part.
TEST(BanAddressPart, KeepsTheAddressUpToItsLastDot) {
  EXPECT_EQ(BanAddressPart("10.0.0.7"), "10.0.0.");
  EXPECT_EQ(BanAddressPart("192.168.0.17"), "192.168.0.");
  EXPECT_EQ(BanAddressPart("1.2.3."), "1.2.3.");
  EXPECT_EQ(BanAddressPart("localhost"), "");
  EXPECT_EQ(BanAddressPart(""), "");
}

class BanListTest : public ::testing::Test {
 protected:
  std::string FileText() const {
    // A missing file reads as "(none)", so a test can tell it from a file that exists but is
    // empty.
    return dir_.Exists("banlist.txt") ? dir_.Read("banlist.txt") : "(none)";
  }

  // Declared before bans_, because members are initialised in this order and bans_ takes its path
  // from dir_.
  TempDir dir_;
  BanList bans_{DataFolder(dir_.path())};
};

TEST_F(BanListTest, BansEveryAddressSharingThePart) {
  ASSERT_TRUE(bans_.Append({BanAddressPart("10.1.2.3"), "Zed"}).ok());
  // This address gives the same part as the one before; Append adds a second line and does not
  // merge the two.
  ASSERT_TRUE(bans_.Append({BanAddressPart("10.1.2.99"), "Server"}).ok());
  EXPECT_EQ(FileText(), "10.1.2.,Zed\r\n10.1.2.,Server\r\n");
  struct {
    const char* address;
    bool banned;
  } cases[] = {{"10.1.2.50", true}, {"10.1.2.3", true},   {"10.1.22.5", false},
               {"10.1.3.2", false}, {"110.1.2.3", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(bans_.AddressBanned(c.address), c.banned) << c.address;
}

TEST_F(BanListTest, EachRoutineCreatesAMissingFileEmpty) {
  EXPECT_FALSE(bans_.AddressBanned("10.0.0.1"));
  EXPECT_EQ(FileText(), "");
  ASSERT_TRUE(bans_.Destroy().ok());
  EXPECT_EQ(FileText(), "(none)");
  EXPECT_TRUE(bans_.Entries().empty());
  EXPECT_EQ(FileText(), "");
  ASSERT_TRUE(bans_.Destroy().ok());
  EXPECT_TRUE(bans_.Destroy().ok());  // no file: not an error
  ASSERT_TRUE(bans_.Append({"1.2.3.", "Zed"}).ok());
  EXPECT_EQ(FileText(), "1.2.3.,Zed\r\n");
}

// The operator edits or deletes the file while the server runs: the next question sees it.
TEST_F(BanListTest, SeesTheOperatorsEditsAtOnce) {
  ASSERT_TRUE(bans_.Append({"10.1.2.", "Zed"}).ok());
  EXPECT_TRUE(bans_.AddressBanned("10.1.2.4"));
  dir_.Write("banlist.txt", "10.9.9.,Op\n");  // same length, LF only
  EXPECT_FALSE(bans_.AddressBanned("10.1.2.4"));
  EXPECT_TRUE(bans_.AddressBanned("10.9.9.4"));
  // Renaming another file into place changes what the name refers to; a list that kept the earlier
  // file open would go on reading old.txt.
  fs::rename(dir_ / "banlist.txt", dir_ / "old.txt");
  dir_.Write("new.txt", "10.1.2.,Op\r\n");
  fs::rename(dir_ / "new.txt", dir_ / "banlist.txt");
  EXPECT_TRUE(bans_.AddressBanned("10.1.2.4"));
  fs::remove(dir_ / "banlist.txt");
  EXPECT_FALSE(bans_.AddressBanned("10.1.2.4"));
  EXPECT_EQ(FileText(), "");
}

TEST_F(BanListTest, ReadsEntriesAsTwoFieldsAndAnEmptyPartBansNobody) {
  // Five lines, split at the first comma: an empty part, a second comma that stays in BannedBy, no
  // comma at all, a blank line that still counts as entry 3, and a last line without a line end.
  dir_.Write("banlist.txt", ",Zed\r\n10.0.0.,Ann,Extra\r\nno comma\r\n\r\n1.2.3.,Bo");
  auto entries = bans_.Entries();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].AddressPart, "");
  EXPECT_EQ(entries[0].BannedBy, "Zed");
  EXPECT_EQ(entries[1].AddressPart, "10.0.0.");
  EXPECT_EQ(entries[1].BannedBy, "Ann,Extra");
  EXPECT_EQ(entries[2].AddressPart, "no comma");
  EXPECT_EQ(entries[2].BannedBy, "");
  EXPECT_EQ(entries[4].AddressPart, "1.2.3.");
  EXPECT_EQ(entries[4].BannedBy, "Bo");
  // Entry 0 has an empty part, and any text begins with the empty string, so plain prefix matching
  // would ban everyone. "nodots" has an empty part of its own and must not match by equality
  // either.
  EXPECT_FALSE(bans_.AddressBanned("5.6.7.8"));
  EXPECT_FALSE(bans_.AddressBanned("nodots"));
  EXPECT_TRUE(bans_.AddressBanned("1.2.3.4"));
}

TEST_F(BanListTest, AppendKeepsTheLineOnOneLine) {
  // The carriage return and the line feed become one space each. Written as they are, they would
  // end the line early and turn the rest of the name into a separate ban on 4.5.6.
  ASSERT_TRUE(bans_.Append({"1.2.3.", "Zed\r\n4.5.6.,X"}).ok());
  EXPECT_EQ(FileText(), "1.2.3.,Zed  4.5.6.,X\r\n");
  EXPECT_FALSE(bans_.AddressBanned("4.5.6.7"));
}

// The bans over a real connection: the line, the announcement, the alert, the log line.
struct ServerBanCase {
  std::string reason;
  std::string notice;  // after "Bob has been banned from Parlowen by the server!"
  std::string alert;
  std::string log;
};

class BanByServerTexts : public ::testing::TestWithParam<ServerBanCase> {};

TEST_P(BanByServerTexts, AnnouncesAlertsAndLogsWithOrWithoutAReason) {
  const ServerBanCase& c = GetParam();
  ServerWorld world;
  WriteAccountFile(world.dir(), "Bob", "pw");
  WriteAccountFile(world.dir(), "Cy", "pw");
  ASSERT_TRUE(world.Start());
  int bob = 0;
  int cy = 0;
  auto bob_client = world.LogIn("Bob", "pw", bob);
  auto cy_client = world.LogIn("Cy", "pw", cy);
  // Slot 0 means the login failed, which would leave the ban without a client to act on.
  ASSERT_NE(bob, 0);
  world.Run([&](Server& s) { BanByServer(s.lobby(), bob, c.reason); });

  const std::string notice =
      GlobalNotice("Bob has been banned from Parlowen by the server!" + c.notice, 15);
  // Cy stays connected, so his read is bounded by time, while Bob's read below ends when the
  // server closes his connection.
  EXPECT_NE(cy_client.ReadUntilClosed(std::chrono::milliseconds(300)).find(notice),
            std::string::npos);
  std::string to_bob = bob_client.ReadUntilClosed();
  EXPECT_TRUE(bob_client.PeerClosed());
  // Searching for the two messages joined together shows that the alert follows the notice
  // directly.
  EXPECT_NE(to_bob.find(notice + AlertNotice(c.alert)), std::string::npos);
  EXPECT_EQ(world.FileText("banlist.txt"), "127.0.0.,Server\r\n");
  EXPECT_NE(world.FileText("logs/admin.txt").find("14:05:09: " + c.log + "\r\n"),
            std::string::npos);
  EXPECT_TRUE(world.Run([](Server& s) { return AddressBanned(s.lobby(), "127.0.0.9"); }));
}

// A reason of spaces alone counts as none, while " spam " keeps its outer spaces. The notice has
// one space before "Reason", the alert and the log line have two.
INSTANTIATE_TEST_SUITE_P(
    Reasons, BanByServerTexts,
    ::testing::Values(ServerBanCase{"", "", "You have been banned by the server!",
                                    "The server has banned Bob."},
                      ServerBanCase{"   ", "", "You have been banned by the server!",
                                    "The server has banned Bob."},
                      ServerBanCase{" spam ", " Reason( spam )",
                                    "You have been banned by the server!  Reason( spam )",
                                    "The server has banned Bob.  Reason( spam )"}),
    [](const auto& case_info) { return CaseName(case_info.index, case_info.param.reason); });

TEST(BanByPlayer, AnnouncesLogsThenAlerts) {
  ServerWorld world;
  WriteAccountFile(world.dir(), "Bob", "pw");
  WriteAccountFile(world.dir(), "Zed", "pw", 5);
  ASSERT_TRUE(world.Start());
  int bob = 0;
  int zed = 0;
  auto bob_client = world.LogIn("Bob", "pw", bob);
  auto zed_client = world.LogIn("Zed", "pw", zed);
  ASSERT_NE(bob, 0);
  ASSERT_NE(zed, 0);
  world.Run([&](Server& s) { BanByPlayer(s.lobby(), bob, zed); });
  const std::string notice = GlobalNotice("Bob has been banned from Parlowen by Zed!", 15);
  std::string to_bob = bob_client.ReadUntilClosed();
  EXPECT_NE(to_bob.find(notice + AlertNotice("You have been banned by Zed!")), std::string::npos);
  // The entry carries the banning player's name where a ban by the server writes "Server".
  EXPECT_EQ(world.FileText("banlist.txt"), "127.0.0.,Zed\r\n");
  EXPECT_NE(world.FileText("logs/admin.txt").find("14:05:09: Zed has banned Bob.\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace parlowen::testing::store
