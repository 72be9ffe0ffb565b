// The soak's own checks must fail when something is lost, repeated, reordered or damaged.
#include "soak_ledger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace parlowen::bench {
namespace {

TEST(SoakLedgerTest, TagReadsBackAfterTheServersPrefix) {
  const std::string text = TaggedText(12, 345, 6789, "hello");
  int stream = 0;
  std::int64_t seq = 0, ns = 0;
  ASSERT_TRUE(ParseTag(text, stream, seq, ns));
  EXPECT_EQ(stream, 12);
  EXPECT_EQ(seq, 345);
  EXPECT_EQ(ns, 6789);
  EXPECT_FALSE(ParseTag("h00001 has been booted for (Data Flooding)", stream, seq, ns));
}

TEST(SoakLedgerTest, CountsWhatASessionMustGetAndWhatWentWrong) {
  // SoakStream holds an atomic and can be neither copied nor moved, so the vector gets its full
  // size at once.
  std::vector<SoakStream> streams(1);
  streams[0].next = 5;
  ReceiverLedger ledger;
  ledger.AddStream(0);
  ChatTotals totals;
  ledger.Begin(streams);         // lo = 5
  // 3 is below lo, so it counts as extra, but it raises last to 3 all the same.
  ledger.Receive(0, 3, totals);  // sent before the login: allowed once
  ledger.Receive(0, 5, totals);
  ledger.Receive(0, 5, totals);  // twice
  ledger.Receive(0, 4, totals);  // behind one seen before
  streams[0].next = 8;
  ledger.Mark(streams, totals);  // hi = 8: 5, 6, 7 required
  EXPECT_FALSE(ledger.Complete());
  // 6 comes after Mark yet lies below hi, so it is still delivered; got is now 2 of 3.
  ledger.Receive(0, 6, totals);
  EXPECT_EQ(ledger.Finish(totals, true), 1);  // 7 never came
  EXPECT_EQ(totals.required, 3);
  EXPECT_EQ(totals.delivered, 2);
  EXPECT_EQ(totals.extra, 1);
  EXPECT_EQ(totals.duplicated, 1);
  EXPECT_EQ(totals.disordered, 1);
  EXPECT_EQ(totals.lost, 1);
  ledger.Receive(0, 7, totals);  // after the end: not counted
  EXPECT_EQ(totals.delivered, 2);

  ledger.Begin(streams);  // a new session: lo = 8, numbering goes on
  streams[0].next = 9;
  // Begin has reset last, and hi is still open, so 8 is delivered; Mark then fixes hi at 9, and 1
  // of 1 has come.
  ledger.Receive(0, 8, totals);
  ledger.Mark(streams, totals);
  EXPECT_TRUE(ledger.Complete());
  EXPECT_EQ(ledger.Finish(totals, true), 0);
}

class AccountFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    expected_.name = "h00001";
    expected_.password = "$hash$";
    expected_.access = 1;
    expected_.guild = "G7";
    expected_.guild_rank = 4;
    expected_.friends = {"h00002", "h00003"};
  }
  std::string Check(const std::string& content) {
    // The process id keeps test processes running side by side from using the same file.
    const std::string file =
        (std::filesystem::temp_directory_path() / ("soak-file-" + std::to_string(getpid())))
            .string();
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the check reads it.
    std::ofstream(file, std::ios::binary) << content;
    std::string why = CheckAccountFile(file, expected_);
    std::filesystem::remove(file);
    return why;
  }
  AccountExpectation expected_;
};

// Matches what SetUp expects; Email is accepted as a key, but its value is not compared.
const std::string kWhole =
    "[Account]\r\nName=h00001\r\nPassword=$hash$\r\nPoints=0\r\nAccess=1\r\nEmail=\r\n"
    "Guild=G7\r\nGuildAccess=4\r\n[Friends]\r\nFriendCount=2\r\n1=h00002\r\n2=h00003\r\n";

TEST_F(AccountFileTest, AWholeRightFilePasses) {
  EXPECT_EQ(Check(kWhole), "");
}

TEST_F(AccountFileTest, DamageAndWrongValuesAreFound) {
  // Leaves "2=h00" as the last line, without its CR LF.
  EXPECT_NE(Check(kWhole.substr(0, kWhole.size() - 5)), "");  // cut short
  EXPECT_NE(Check(kWhole + "2=h00004\r\n"), "");              // a key twice
  EXPECT_NE(Check(kWhole + "garbage\r\n"), "");               // a stray line
  EXPECT_NE(Check(""), "");
  std::string other_guild = kWhole;
  // The file stays well formed, so only the comparison of values can find this.
  other_guild.replace(other_guild.find("G7"), 2, "G8");
  EXPECT_NE(Check(other_guild), "");
  std::string swapped = kWhole;
  // The count and the set of names stay right, so only the check of each position can catch the
  // swap.
  swapped.replace(swapped.find("1=h00002"), 8, "1=h00003");
  swapped.replace(swapped.find("2=h00003"), 8, "2=h00002");
  EXPECT_NE(Check(swapped), "");
}

}  // namespace
}  // namespace parlowen::bench
