// Lifting one ban line of banlist.txt (store/ban_list.h), with the list numbered as "banlist"
// numbers it; the operator's "unban N" and the Bans dialog's Lift run on it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/data_folder.h"
#include "store/ban_list.h"
#include "support/temp_dir.h"

namespace parlowen {
namespace {

// One lift: the file before, the line number counted from 1, the exact bytes expected after, and
// the entry handed back. The label also becomes the test's name, so it has to differ from the
// other labels even after its punctuation is replaced.
struct LiftCase {
  const char* label;
  std::string before;
  std::size_t number;
  std::string after;
  BanEntry lifted;
};

class BanLiftTest : public ::testing::TestWithParam<LiftCase> {};

// Each row gets its own folder, so no case sees a list that another one changed.
TEST_P(BanLiftTest, RemovesOnlyThatLine) {
  const LiftCase& c = GetParam();
  testing::TempDir dir;
  dir.Write(kBanList, c.before);
  BanList bans{DataFolder(dir.path())};
  // The count is taken before the lift, since afterwards Entries already leaves the line out.
  const std::size_t listed = bans.Entries().size();
  BanEntry lifted;
  // With a null second argument the number alone picks the line; no expected entry is compared.
  ASSERT_TRUE(bans.Lift(c.number, nullptr, lifted).ok()) << c.label;
  EXPECT_EQ(dir.Read(kBanList), c.after) << c.label;
  EXPECT_EQ(lifted, c.lifted) << c.label;
  // The list as the server sees it at once, and no temporary file left beside it.
  EXPECT_EQ(bans.Entries().size(), listed - 1) << c.label;
  // Names are counted by prefix, so a leftover copy named after the list with a suffix would make
  // the total 2.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    files += entry.path().filename().string().starts_with("banlist") ? 1 : 0;
  }
  EXPECT_EQ(files, 1u) << c.label;
}

// The remaining lines keep their bytes, including LF-only ends. An empty line has a number of its
// own, so in that row number 2 is the blank line and 127.0.0. would be 3. Lifting the only line
// leaves an empty file.
INSTANTIATE_TEST_SUITE_P(
    Lines, BanLiftTest,
    ::testing::Values(LiftCase{"the second of three",
                               "10.0.0.,Ann\r\n127.0.0.,Server\r\n192.168.1.,Bob\r\n",
                               2,
                               "10.0.0.,Ann\r\n192.168.1.,Bob\r\n",
                               {"127.0.0.", "Server"}},
                      LiftCase{"the first",
                               "10.0.0.,Ann\r\n127.0.0.,Server\r\n",
                               1,
                               "127.0.0.,Server\r\n",
                               {"10.0.0.", "Ann"}},
                      LiftCase{"the last, without a line end",
                               "10.0.0.,Ann\r\n127.0.0.,Server",
                               2,
                               "10.0.0.,Ann\r\n",
                               {"127.0.0.", "Server"}},
                      LiftCase{"others keep their LF-only ends",
                               "a.,x\n10.0.0.,Ann\r\nb.,y\n",
                               2,
                               "a.,x\nb.,y\n",
                               {"10.0.0.", "Ann"}},
                      LiftCase{"an empty line counts",
                               "10.0.0.,Ann\r\n\r\n127.0.0.,Server\r\n",
                               2,
                               "10.0.0.,Ann\r\n127.0.0.,Server\r\n",
                               {"", ""}},
                      LiftCase{"the only one", "10.0.0.,Ann\r\n", 1, "", {"10.0.0.", "Ann"}}),
    [](const ::testing::TestParamInfo<LiftCase>& p) {
      // GoogleTest allows only letters, digits and underscores here, so "the second of three"
      // becomes "the_second_of_three".
      std::string name;
      for (const char ch : std::string(p.param.label)) name += std::isalnum(ch) ? ch : '_';
      return name;
    });

TEST(BanLiftTest, LiftedAddressIsNoLongerBanned) {
  testing::TempDir dir;
  dir.Write(kBanList, "10.0.0.,Ann\r\n127.0.0.,Server\r\n");
  BanList bans{DataFolder(dir.path())};
  // An entry is a prefix of the address: "127.0.0." covers 127.0.0.1.
  EXPECT_TRUE(bans.AddressBanned("127.0.0.1"));
  BanEntry lifted;
  ASSERT_TRUE(bans.Lift(2, nullptr, lifted).ok());
  // The same BanList object answers before and after, so the lift must take effect without
  // building a new one.
  EXPECT_FALSE(bans.AddressBanned("127.0.0.1"));
  EXPECT_TRUE(bans.AddressBanned("10.0.0.9"));
}

TEST(BanLiftTest, KeepsTheFileMode) {
  testing::TempDir dir;
  dir.Write(kBanList, "10.0.0.,Ann\r\n127.0.0.,Server\r\n");
  const auto file = dir.path() / std::string(kBanList);
  // 0640 differs from the 0644 a new file usually gets, so a rewrite that did not carry the mode
  // over would show.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  BanList bans{DataFolder(dir.path())};
  BanEntry lifted;
  ASSERT_TRUE(bans.Lift(1, nullptr, lifted).ok());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(BanLiftTest, NoSuchLineOrAnotherLineChangesNothing) {
  testing::TempDir dir;
  const std::string text = "10.0.0.,Ann\r\n127.0.0.,Server\r\n";
  dir.Write(kBanList, text);
  BanList bans{DataFolder(dir.path())};
  // These marker values show that a failed lift leaves the output entry alone.
  BanEntry lifted{"untouched", "untouched"};
  // The list has two lines, so 0 and 3 are the nearest numbers outside it.
  EXPECT_EQ(bans.Lift(0, nullptr, lifted).code(), StatusCode::kNotFound);
  EXPECT_EQ(bans.Lift(3, nullptr, lifted).code(), StatusCode::kNotFound);
  const BanEntry other{"10.0.0.", "Ann"};
  EXPECT_EQ(bans.Lift(2, &other, lifted).code(), StatusCode::kInvalid);
  EXPECT_EQ(dir.Read(kBanList), text);
  EXPECT_EQ(lifted, (BanEntry{"untouched", "untouched"}));
  // A missing list has no lines, and lifting creates none.
  std::filesystem::remove(dir.path() / std::string(kBanList));
  // The object was made while the file still had two lines, so the result shows that Lift goes by
  // the file as it is now.
  EXPECT_EQ(bans.Lift(1, nullptr, lifted).code(), StatusCode::kNotFound);
  EXPECT_FALSE(dir.Exists(kBanList));
}

TEST(BanListingLineTest, NumbersAsBanlistDoes) {
  // The number is printed as given, without looking at a list.
  EXPECT_EQ(BanListingLine(3, {"10.0.0.", "Ann"}), "3: Banned IP 10.0.0. by Ann");
}

}  // namespace
}  // namespace parlowen
