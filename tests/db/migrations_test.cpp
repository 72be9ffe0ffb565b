#include "db/migrations.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "db_fixture.h"

namespace parlowen::testing {
namespace {

int Count(PgConnection& conn, const std::string& sql) {
  PgResult result;
  Status s = conn.Exec(sql, {}, &result);
  EXPECT_TRUE(s.ok()) << s.message();
  return static_cast<int>(result.Number(0, 0).value_or(-1));
}

TEST(Migrations, AreNumberedFromOneWithoutGaps) {
  int expected = 1;
  for (const Migration& m : Migrations()) {
    EXPECT_EQ(m.version, expected++);
    EXPECT_FALSE(m.sql.empty());
  }
  EXPECT_EQ(LatestSchemaVersion(), expected - 1);
  EXPECT_GE(LatestSchemaVersion(), 1);
}

TEST_F(DbTest, MigratesFromNothingOnceAndThenDoesNothing) {
  int applied = -1;
  Status first = Migrate(conn_, &applied);
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_EQ(applied, LatestSchemaVersion());
  for (const char* table : {"accounts", "account_keys", "friends", "bans", "leases"}) {
    EXPECT_EQ(Count(conn_, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  ASSERT_TRUE(conn_.Exec("INSERT INTO accounts (name) VALUES ('Ann')").ok());

  Status again = Migrate(conn_, &applied);
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(applied, 0);
  EXPECT_EQ(Count(conn_, "SELECT count(*) FROM schema_version"), LatestSchemaVersion());
  EXPECT_EQ(Count(conn_, "SELECT count(*) FROM accounts"), 1);
}

TEST_F(DbTest, MigratorsStartingAtOnceApplyEachMigrationOnce) {
  // Hold the schema lock so that every migrator is provably waiting for it, then let go.
  PgConnection holder;
  ASSERT_TRUE(holder.Connect(uri_).ok());
  ASSERT_TRUE(holder.Exec("BEGIN").ok());
  ASSERT_TRUE(holder.Exec("SELECT pg_advisory_xact_lock($1)", {kSchemaLockKey}).ok());

  constexpr int kMigrators = 4;
  std::vector<Status> outcomes(kMigrators, Status::Ok());
  std::vector<int> applied(kMigrators, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kMigrators; ++i) {
    threads.emplace_back([&, i] {
      PgConnection conn;
      outcomes[i] = conn.Connect(uri_);
      if (outcomes[i]) outcomes[i] = Migrate(conn, &applied[i]);
    });
  }
  while (Count(conn_, "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted") <
         kMigrators) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(holder.Exec("COMMIT").ok());
  for (auto& t : threads) t.join();

  int total = 0;
  for (int i = 0; i < kMigrators; ++i) {
    EXPECT_TRUE(outcomes[i].ok()) << outcomes[i].message();
    total += applied[i];
  }
  EXPECT_EQ(total, LatestSchemaVersion());
  EXPECT_EQ(Count(conn_, "SELECT count(*) FROM schema_version"), LatestSchemaVersion());
}

TEST_F(DbTest, ADatabaseOfANewerServerIsRefusedAndLeftAlone) {
  ASSERT_TRUE(Migrate(conn_).ok());
  ASSERT_TRUE(conn_
                  .Exec("INSERT INTO schema_version (version, name) VALUES ($1, 'later')",
                        {LatestSchemaVersion() + 1})
                  .ok());
  Status s = Migrate(conn_);
  EXPECT_EQ(s.code(), StatusCode::kInvalid);
  EXPECT_NE(s.message().find("newer"), std::string::npos) << s.message();
  EXPECT_EQ(Count(conn_, "SELECT count(*) FROM schema_version"), LatestSchemaVersion() + 1);
}

TEST_F(DbTest, AFailingMigrationLeavesNoTableBehind) {
  // A table in the way of the first migration: the whole transaction is undone.
  ASSERT_TRUE(conn_.Exec("CREATE TABLE bans (x integer)").ok());
  Status s = Migrate(conn_);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(Count(conn_,
                  "SELECT count(*) FROM pg_tables WHERE tablename IN "
                  "('schema_version', 'accounts')"),
            0);
}

}  // namespace
}  // namespace parlowen::testing
