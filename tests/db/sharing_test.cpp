// What lobbies on one database share besides the accounts: the leases of accounts in play and
// the ban list with each lobby's copy.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "db/account_rows.h"
#include "db/leases.h"
#include "db/migrations.h"
#include "db/pg_bans.h"
#include "db_fixture.h"

namespace parlowen::testing {
namespace {

class SharingTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (HasFatalFailure()) return;
    Status migrated = Migrate(conn_);
    ASSERT_TRUE(migrated.ok()) << migrated.message();
  }
  std::int64_t NewAccount(const std::string& name) {
    AccountRecord record;
    EXPECT_TRUE(RecordFromDocument(name, IniDocument::Parse("[Account]"), record).ok());
    bool exists = false;
    EXPECT_TRUE(InsertAccount(conn_, record, exists).ok());
    return record.id;
  }
};

TEST_F(SharingTest, ALeaseIsOneLobbysUntilItIsLetGoOrExpires) {
  const std::int64_t ann = NewAccount("Ann");
  const std::int64_t bob = NewAccount("Bob");
  bool taken = false;
  ASSERT_TRUE(TakeLease(conn_, ann, "east", 30, taken).ok());
  EXPECT_TRUE(taken);
  ASSERT_TRUE(TakeLease(conn_, ann, "west", 30, taken).ok());
  EXPECT_FALSE(taken);
  ASSERT_TRUE(TakeLease(conn_, ann, "east", 30, taken).ok());  // its own, again
  EXPECT_TRUE(taken);
  ASSERT_TRUE(TakeLease(conn_, bob, "east", 30, taken).ok());

  std::int64_t renewed = 0;
  ASSERT_TRUE(RenewLeases(conn_, "east", 30, &renewed).ok());
  EXPECT_EQ(renewed, 2);
  // Another lobby's release does nothing; the holder's frees the account.
  ASSERT_TRUE(ReleaseLease(conn_, ann, "west").ok());
  ASSERT_TRUE(TakeLease(conn_, ann, "west", 30, taken).ok());
  EXPECT_FALSE(taken);
  ASSERT_TRUE(ReleaseLease(conn_, ann, "east").ok());
  ASSERT_TRUE(TakeLease(conn_, ann, "west", 30, taken).ok());
  EXPECT_TRUE(taken);

  // East stops renewing: once its lease has run out, west may take the account.
  ASSERT_TRUE(conn_
                  .Exec("UPDATE leases SET expires_at = now() - interval '1 second' "
                        "WHERE lobby = 'east'")
                  .ok());
  ASSERT_TRUE(TakeLease(conn_, bob, "west", 30, taken).ok());
  EXPECT_TRUE(taken);
  ASSERT_TRUE(ReleaseAllLeases(conn_, "west").ok());
  PgResult left;
  ASSERT_TRUE(conn_.Exec("SELECT count(*) FROM leases", {}, &left).ok());
  EXPECT_EQ(left.Number(0, 0), 0);
}

// The lists a watcher hands over, and a wait for the next.
class Lists {
 public:
  void Add(std::vector<StoredBan> list) {
    std::lock_guard lock(mu_);
    lists_.push_back(std::move(list));
    arrived_.notify_all();
  }
  // The first list after the `seen` ones whose size is `size`; empty after 30 s.
  std::optional<std::vector<StoredBan>> Next(std::size_t& seen, std::size_t size) {
    std::unique_lock lock(mu_);
    std::optional<std::vector<StoredBan>> found;
    arrived_.wait_for(lock, std::chrono::seconds(30), [&] {
      while (seen < lists_.size()) {
        if (lists_[seen++].size() == size) {
          found = lists_[seen - 1];
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<std::vector<StoredBan>> lists_;
};

TEST_F(SharingTest, EachLobbysCopyOfTheBansFollowsEveryChangeAndADatabaseAwayAndBack) {
  Lists lists;
  BanWatcher watcher(
      uri_, [&](std::vector<StoredBan> list) { lists.Add(std::move(list)); },
      std::chrono::milliseconds(50));
  std::size_t seen = 0;
  ASSERT_TRUE(lists.Next(seen, 0));
  ASSERT_TRUE(InsertBan(conn_, BanEntry{"10.0.0.", "Ann"}).ok());
  ASSERT_TRUE(InsertBan(conn_, BanEntry{"10.0.1.", "Server"}).ok());
  auto two = lists.Next(seen, 2);
  ASSERT_TRUE(two);
  EXPECT_EQ((*two)[0].entry, (BanEntry{"10.0.0.", "Ann"}));
  EXPECT_EQ((*two)[1].entry, (BanEntry{"10.0.1.", "Server"}));

  // A lift names the ban it was listed as: one that changed meanwhile is left alone.
  StoredBan stale = (*two)[0];
  stale.entry.BannedBy = "Bob";
  EXPECT_EQ(DeleteBan(conn_, stale).code(), StatusCode::kNotFound);
  ASSERT_TRUE(DeleteBan(conn_, (*two)[0]).ok());
  auto one = lists.Next(seen, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)[0], (*two)[1]);

  // Away and back: the watcher connects again and reads the list as it is then.
  ASSERT_TRUE(pg().Stop());
  ASSERT_TRUE(pg().Start()) << pg().error();
  ASSERT_TRUE(conn_.Reconnect().ok());
  ASSERT_TRUE(DeleteAllBans(conn_).ok());
  EXPECT_TRUE(lists.Next(seen, 0));
}

}  // namespace
}  // namespace parlowen::testing
