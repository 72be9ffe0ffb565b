#include "db/account_transfer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/ini.h"
#include "core/text.h"
#include "db/account_rows.h"
#include "db/migrations.h"
#include "db_fixture.h"
#include "support/temp_dir.h"

namespace parlowen::testing {
namespace {

// What a reader of the file sees: section -> key -> value, names folded, first of each counting.
using Seen = std::map<std::string, std::map<std::string, std::string>>;
Seen SeenIn(const IniDocument& doc) {
  Seen seen;
  for (const std::string& section : doc.SectionNames()) {
    auto& keys = seen[ToLower(section)];
    for (const auto& [key, value] : doc.Section(section)) keys.emplace(ToLower(key), value);
  }
  return seen;
}
Seen SeenIn(const std::filesystem::path& file) {
  return SeenIn(IniDocument::Load(file));
}

// Account files of many shapes: plain, with friends, with keys and sections the server has no
// use for, numbers a load reads as 0, 8-bit texts, a friend list of another layout.
std::string AccountFile(int i) {
  std::string f = "[Account]\r\nName=Player " + std::to_string(i) + "\r\nPassword=pbkdf2$" +
                  std::to_string(i * 7919) + "\r\nRegistered=01/02/2026 10:11:12\r\n";
  switch (i % 6) {
    case 0:
      break;
    case 1:
      f += "Points=12\r\nAccess=300\r\nGuild=Caf\xE9 \xFF\r\nGuildAccess=abc\r\n";
      f += "[Friends]\r\nFriendCount=2\r\n1=Ann\r\n2=Bob\r\n";
      break;
    case 2:
      f += "Email=a@b.c\r\nFavourite=blue\r\n[Extra]\r\nK=V\r\nk2 = spaced value \r\n";
      break;
    case 3:
      f += "[Friends]\r\nFriendCount=3\r\n1=Ann\r\n3=Cid\r\n";  // a gap: kept key by key
      break;
    case 4:
      f += "Message=x=y;z\r\nWebsite=\r\n[friends]\r\n2=B\r\nFriendCount=2\r\n1=A\r\n";
      break;
    default:
      f += "Location=Far\r\nLocation=Near\r\n[Account]\r\nAvatar=ignored second section\r\n";
      break;
  }
  return f;
}

class TransferTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (HasFatalFailure()) return;
    Status migrated = Migrate(conn_);
    ASSERT_TRUE(migrated.ok()) << migrated.message();
  }
  TransferCounts Import(const std::filesystem::path& dir) {
    TransferCounts counts;
    lines_.clear();
    Status s = ImportAccounts(
        conn_, dir, [this](std::string_view line) { lines_.emplace_back(line); }, counts);
    EXPECT_TRUE(s.ok()) << s.message();
    return counts;
  }
  TransferCounts Export(const std::filesystem::path& dir) {
    TransferCounts counts;
    lines_.clear();
    Status s = ExportAccounts(
        conn_, dir, [this](std::string_view line) { lines_.emplace_back(line); }, counts);
    EXPECT_TRUE(s.ok()) << s.message();
    return counts;
  }
  std::vector<std::string> lines_;
};

TEST_F(TransferTest, TenThousandAccountsGoInAndComeBackWithEveryKeyAndValue) {
  constexpr int kAccounts = 10000;
  TempDir source;
  std::filesystem::create_directories(source / "accounts");
  for (int i = 0; i < kAccounts; ++i) {
    source.Write("accounts/Player " + std::to_string(i) + ".ini", AccountFile(i));
  }
  TransferCounts in = Import(source.path());
  EXPECT_EQ(in.moved, std::size_t{kAccounts});
  EXPECT_EQ(in.existing + in.refused, 0u);

  TempDir target;
  TransferCounts out = Export(target.path());
  EXPECT_EQ(out.moved, std::size_t{kAccounts});
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(source / "accounts")) {
    const auto exported = target / ("accounts/" + entry.path().filename().string());
    ASSERT_TRUE(std::filesystem::exists(exported)) << exported;
    ASSERT_EQ(SeenIn(exported), SeenIn(entry.path())) << entry.path().filename();
    ++compared;
  }
  EXPECT_EQ(compared, kAccounts);
  EXPECT_EQ(std::filesystem::status(target / "accounts/Player 1.ini").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(TransferTest, AgainItReportsWhatIsThereAndOverwritesNothing) {
  TempDir source;
  source.Write("accounts/Ann.ini", "[Account]\r\nPassword=one\r\n");
  source.Write("accounts/bad name!.ini", "[Account]\r\nPassword=x\r\n");
  source.Write("accounts/Nokeys.ini", "[Other]\r\nA=1\r\n");
  TransferCounts first = Import(source.path());
  EXPECT_EQ(first.moved, 1u);
  EXPECT_EQ(first.refused, 2u);
  EXPECT_EQ(lines_.size(), 2u);

  TempDir changed;
  changed.Write("accounts/ANN.ini", "[Account]\r\nPassword=two\r\n");
  TransferCounts second = Import(changed.path());
  EXPECT_EQ(second.moved, 0u);
  EXPECT_EQ(second.existing, 1u);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "ANN: exists in the database, left alone");
  AccountRecord ann;
  bool found = false;
  ASSERT_TRUE(SelectAccount(conn_, "ann", ann, found).ok());
  ASSERT_TRUE(found);
  EXPECT_EQ(ann.name, "Ann");
  EXPECT_EQ(ann.account[1], "one");

  // An export into a folder that holds the account in another letter case leaves the file.
  TransferCounts out = Export(changed.path());
  EXPECT_EQ(out.moved, 0u);
  EXPECT_EQ(out.existing, 1u);
  EXPECT_EQ(changed.Read("accounts/ANN.ini"), "[Account]\r\nPassword=two\r\n");
}

TEST_F(DbTest, AnEditIsBoundToTheVersionItLoadedAndANewRowIsAnotherAccount) {
  ASSERT_TRUE(Migrate(conn_).ok());
  AccountRecord record;
  ASSERT_TRUE(RecordFromDocument("Ann", IniDocument::Parse("[Account]\r\nPoints=1"), record).ok());
  bool exists = false;
  ASSERT_TRUE(InsertAccount(conn_, record, exists).ok());
  std::int64_t version = record.version;
  auto set_points = [](std::string points) {
    return [points](IniDocument& doc) {
      doc.Set("Account", "Points", points);
      return true;
    };
  };
  ASSERT_TRUE(EditAccountRow(conn_, record.id, version, 1 << 20, set_points("2")).ok());
  EXPECT_EQ(version, record.version + 1);
  std::int64_t stale = record.version;
  EXPECT_EQ(EditAccountRow(conn_, record.id, stale, 1 << 20, set_points("3")).code(),
            StatusCode::kInvalid);
  EXPECT_EQ(EditAccountRow(conn_, record.id, version, 10, set_points("12345678901")).code(),
            StatusCode::kInvalid);

  // Deleted and made again: the old holder's id names no row.
  ASSERT_TRUE(conn_.Exec("DELETE FROM accounts WHERE id = $1", {record.id}).ok());
  AccountRecord again = record;
  ASSERT_TRUE(InsertAccount(conn_, again, exists).ok());
  ASSERT_FALSE(exists);
  EXPECT_EQ(EditAccountRow(conn_, record.id, version, 1 << 20, set_points("4")).code(),
            StatusCode::kNotFound);
  AccountRecord now;
  bool found = false;
  ASSERT_TRUE(SelectAccount(conn_, "ANN", now, found).ok());
  EXPECT_EQ(now.account[2], "1");
}

}  // namespace
}  // namespace parlowen::testing
