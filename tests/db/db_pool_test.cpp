#include "db/db_pool.h"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <string>
#include <thread>
#include <vector>

#include "db_fixture.h"

namespace parlowen::testing {
namespace {

// A pool on the test's database, and a way to run the server thread until answers are back.
class DbPoolTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(conn_.Exec("CREATE TABLE t (k text, v integer)").ok());
    pool_ = std::make_unique<DbPool>(io_, uri_, DbPoolOptions{.threads = 2});
  }
  void TearDown() override {
    pool_.reset();
    DbTest::TearDown();
  }

  // Queues an insert of (key, v); its answer is appended to `answers_`.
  void Insert(const std::string& key, int v, DbPatience patience) {
    pool_->Run<int>(
        key, patience,
        [key, v](PgConnection& conn, int& out) {
          out = v;
          return conn.Exec("INSERT INTO t VALUES ($1, $2)", {key, v});
        },
        [this](Status s, int stored) {
          answers_.push_back({std::move(s), stored});
        });
  }
  void RunUntil(std::size_t answers) {
    // Kept busy, so that a turn waits for work rather than returning at once.
    auto busy = asio::make_work_guard(io_);
    while (answers_.size() < answers) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(50));
    }
  }
  std::vector<int> Stored(const std::string& key) {
    PgResult result;
    EXPECT_TRUE(conn_.Exec("SELECT v FROM t WHERE k = $1 ORDER BY ctid", {key}, &result).ok());
    std::vector<int> values;
    for (int r = 0; r < result.rows(); ++r) values.push_back(int(result.Number(r, 0).value()));
    return values;
  }

  asio::io_context io_;
  std::unique_ptr<DbPool> pool_;
  std::vector<std::pair<Status, int>> answers_;
};

TEST_F(DbPoolTest, JobsOfOneKeyRunInOrderAndAnswerOnTheServerThread) {
  const auto server_thread = std::this_thread::get_id();
  pool_->Run<std::string>(
      "", DbPatience::kFailFast,
      [](PgConnection& conn, std::string& out) {
        PgResult r;
        Status s = conn.Exec("SELECT current_database()", {}, &r);
        out = r.Text(0, 0);
        return s;
      },
      [&](Status s, std::string name) {
        EXPECT_EQ(std::this_thread::get_id(), server_thread);
        answers_.push_back({std::move(s), name.empty() ? 0 : 1});
      });
  for (int i = 0; i < 50; ++i) Insert(i % 2 == 0 ? "ann" : "bob", i, DbPatience::kFailFast);
  RunUntil(51);
  for (const auto& [s, v] : answers_) EXPECT_TRUE(s.ok()) << s.message();
  std::vector<int> ann, bob;
  for (int i = 0; i < 50; ++i) (i % 2 == 0 ? ann : bob).push_back(i);
  EXPECT_EQ(Stored("ann"), ann);
  EXPECT_EQ(Stored("bob"), bob);
  EXPECT_EQ(pool_->Backlog(), 0u);
}

TEST_F(DbPoolTest, AQueryErrorIsAnsweredAsAStatus) {
  pool_->Run<int>(
      "k", DbPatience::kWaitOut,
      [](PgConnection& conn, int&) { return conn.Exec("SELECT * FROM no_such_table"); },
      [this](Status s, int v) {
        answers_.push_back({std::move(s), v});
      });
  RunUntil(1);
  EXPECT_EQ(answers_[0].first.code(), StatusCode::kIoError);
}

TEST_F(DbPoolTest, AConnectionCutByTheServerIsMadeAgainForTheNextJob) {
  Insert("ann", 1, DbPatience::kFailFast);
  Insert("bob", 2, DbPatience::kFailFast);
  RunUntil(2);
  ASSERT_TRUE(conn_
                  .Exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                        "WHERE datname = current_database() AND pid <> pg_backend_pid()")
                  .ok());
  Insert("ann", 3, DbPatience::kFailFast);
  Insert("bob", 4, DbPatience::kFailFast);
  RunUntil(4);
  EXPECT_TRUE(answers_[2].first.ok()) << answers_[2].first.message();
  EXPECT_TRUE(answers_[3].first.ok()) << answers_[3].first.message();
}

TEST_F(DbPoolTest, WhileTheServerIsAwayFailFastJobsFailAndWaitingJobsWaitItOut) {
  Insert("ann", 1, DbPatience::kFailFast);
  RunUntil(1);
  ASSERT_TRUE(pg().Stop());
  Insert("ann", 2, DbPatience::kFailFast);
  RunUntil(2);
  EXPECT_EQ(answers_[1].first.code(), StatusCode::kUnavailable);

  Insert("ann", 3, DbPatience::kWaitOut);
  Insert("ann", 4, DbPatience::kWaitOut);
  EXPECT_FALSE(pool_->Drain(std::chrono::milliseconds(300)));  // still waiting, not failed
  io_.restart();
  io_.run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(answers_.size(), 2u);

  ASSERT_TRUE(pg().Start()) << pg().error();
  RunUntil(4);
  EXPECT_TRUE(answers_[2].first.ok()) << answers_[2].first.message();
  EXPECT_TRUE(answers_[3].first.ok()) << answers_[3].first.message();
  ASSERT_TRUE(conn_.Reconnect().ok());
  EXPECT_EQ(Stored("ann"), (std::vector<int>{1, 3, 4}));
}

TEST_F(DbPoolTest, AFullBacklogIsAnsweredUnavailable) {
  pool_ = std::make_unique<DbPool>(io_, uri_, DbPoolOptions{.threads = 1, .max_backlog = 0});
  Insert("ann", 1, DbPatience::kWaitOut);
  RunUntil(1);
  EXPECT_EQ(answers_[0].first.code(), StatusCode::kUnavailable);
  EXPECT_TRUE(Stored("ann").empty());
}

TEST_F(DbPoolTest, AnswersNotYetDeliveredAreDroppedWithThePool) {
  Insert("ann", 1, DbPatience::kFailFast);
  ASSERT_TRUE(pool_->Drain(std::chrono::seconds(30)));
  pool_.reset();
  io_.restart();
  io_.run_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(answers_.empty());
}

}  // namespace
}  // namespace parlowen::testing
