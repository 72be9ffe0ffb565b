// What lobbies on one database share besides the accounts: the leases of accounts in play and
// the ban list with each lobby's copy.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <functional>
#include <memory>

#include "db/account_rows.h"
#include "db/db_pool.h"
#include "db/leases.h"
#include "db/migrations.h"
#include "db/pg_account_store.h"
#include "db/pg_bans.h"
#include "db_fixture.h"
#include "store/hash_pool.h"
#include "store/password_checks.h"
#include "store/password_hash.h"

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

namespace parlowen::testing {
namespace {

// While the database is away the saves wait, at most PgAccountStore::kMaxQueuedSaves of them; one
// past that is refused at once, and the ones that waited are written once it is back.
TEST_F(SharingTest, SavesWaitOutTheDatabaseUpToTheirBound) {
  AccountRecord record;
  ASSERT_TRUE(RecordFromDocument("Ann", IniDocument::Parse("[Account]\r\nPoints=0"), record).ok());
  bool exists = false;
  ASSERT_TRUE(InsertAccount(conn_, record, exists).ok());

  asio::io_context io;
  HashPool hashes(io, 1);
  PasswordChecks checks(hashes, 1000);
  DbPool fast(io, uri_);
  DbPool saves(io, uri_);
  auto store = std::make_unique<PgAccountStore>(io, fast, saves, checks,
                                                PgAccountStore::Options{uri_, "east", 30},
                                                std::vector<std::string>{"Ann"});
  AccountFields fields;
  fields.Password = HashPassword("pw", 1000);
  ASSERT_TRUE(pg().Stop());
  std::vector<Status> answers;
  // One session's save, then saves that find the row at another version (each is a session's
  // end); all wait, in order, until the bound.
  for (std::size_t i = 0; i <= PgAccountStore::kMaxQueuedSaves; ++i) {
    fields.Points = static_cast<std::int16_t>(i % 100 + 1);
    store->Save(AccountId{"Ann"}, PgAccountStore::VersionOf(record.id, record.version), fields,
                [&answers](Status s, AccountVersion) { answers.push_back(std::move(s)); });
  }
  auto run_until = [&io](const std::function<bool()>& done) {
    auto guard = asio::make_work_guard(io);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      io.restart();
      io.run_for(std::chrono::milliseconds(10));
    }
    return done();
  };
  ASSERT_TRUE(run_until([&] { return answers.size() == 1; }));
  EXPECT_NE(answers[0].message().find("too many saves are waiting"), std::string::npos)
      << answers[0].message();
  EXPECT_EQ(store->QueuedSaves(), PgAccountStore::kMaxQueuedSaves);

  ASSERT_TRUE(pg().Start()) << pg().error();
  ASSERT_TRUE(run_until([&] { return answers.size() == PgAccountStore::kMaxQueuedSaves + 1; }));
  // The first was written; the others found the row one version on, and wrote nothing.
  EXPECT_TRUE(answers[1].ok()) << answers[1].message();
  ASSERT_TRUE(conn_.Reconnect().ok());
  PgResult row;
  ASSERT_TRUE(
      conn_.Exec("SELECT points, version FROM accounts WHERE id = $1", {record.id}, &row).ok());
  EXPECT_EQ(row.Text(0, 0), "1");
  EXPECT_EQ(row.Number(0, 1), record.version + 1);
  store.reset();
}

}  // namespace
}  // namespace parlowen::testing
