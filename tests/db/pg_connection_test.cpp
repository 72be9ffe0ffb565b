#include "db/pg_connection.h"

#include <gtest/gtest.h>

#include "db/migrations.h"
#include "db_fixture.h"

namespace parlowen::testing {
namespace {

TEST_F(DbTest, ParametersAndRowsRoundTripEveryByteAndNull) {
  std::string bytes;
  for (int c = 1; c < 256; ++c) bytes += static_cast<char>(c);
  PgResult result;
  Status s = conn_.Exec("SELECT $1::text, $2::text, $3::bigint, $4::boolean, length($1::text)",
                        {bytes, std::nullopt, std::int64_t{-9000000000}, true}, &result);
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_EQ(result.rows(), 1);
  EXPECT_EQ(result.Text(0, 0), bytes);
  EXPECT_TRUE(result.IsNull(0, 1));
  EXPECT_EQ(result.Number(0, 2), -9000000000);
  EXPECT_EQ(result.Text(0, 3), "t");
  EXPECT_EQ(result.Number(0, 4), 255);  // one character per byte
}

TEST_F(DbTest, AParameterIsNeverReadAsSql) {
  ASSERT_TRUE(conn_.Exec("CREATE TABLE t (v text)").ok());
  const std::string hostile = "x'); DROP TABLE t; --";
  ASSERT_TRUE(conn_.Exec("INSERT INTO t VALUES ($1)", {hostile}).ok());
  PgResult result;
  ASSERT_TRUE(conn_.Exec("SELECT v FROM t", {}, &result).ok());
  ASSERT_EQ(result.rows(), 1);
  EXPECT_EQ(result.Text(0, 0), hostile);
  EXPECT_EQ(conn_.Exec("SELECT $1::text", {std::string("a\0b", 3)}).code(), StatusCode::kInvalid);
}

TEST_F(DbTest, ARefusedStatementIsAStatusWithItsStateAndNoRowValues) {
  ASSERT_TRUE(Migrate(conn_).ok());
  ASSERT_TRUE(conn_.Exec("INSERT INTO accounts (name, password) VALUES ('Bob', 'x')").ok());
  // One name whatever its letter case.
  Status taken = conn_.Exec("INSERT INTO accounts (name) VALUES ($1)", {"bOB"});
  EXPECT_EQ(taken.code(), StatusCode::kIoError);
  EXPECT_EQ(conn_.LastSqlState(), "23505");
  // A row's values (a password hash among them) stay out of the message.
  Status bad =
      conn_.Exec("INSERT INTO accounts (name, password) VALUES ($1, $2)", {"Ann!", "secret-hash"});
  EXPECT_EQ(conn_.LastSqlState(), "23514");
  EXPECT_EQ(bad.message().find("secret-hash"), std::string::npos) << bad.message();
  // The connection is still good after an error.
  EXPECT_TRUE(conn_.Exec("SELECT 1").ok());
  EXPECT_TRUE(conn_.LastSqlState().empty());
}

TEST_F(DbTest, ATransactionThatFailsLeavesNothing) {
  ASSERT_TRUE(conn_.Exec("CREATE TABLE t (v integer PRIMARY KEY)").ok());
  Status s = conn_.InTransaction([&] {
    if (Status a = conn_.Exec("INSERT INTO t VALUES (1)"); !a) return a;
    return conn_.Exec("INSERT INTO t VALUES (1)");
  });
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(conn_.LastSqlState(), "23505");
  PgResult result;
  ASSERT_TRUE(conn_.Exec("SELECT count(*) FROM t", {}, &result).ok());
  EXPECT_EQ(result.Number(0, 0), 0);
}

TEST_F(DbTest, ALostServerIsUnavailableAndTheConnectionIsMadeAgain) {
  ASSERT_TRUE(pg().Stop());
  EXPECT_FALSE(conn_.Connected());
  EXPECT_EQ(conn_.Exec("SELECT 1").code(), StatusCode::kUnavailable);
  Status away = conn_.Reconnect();
  EXPECT_EQ(away.code(), StatusCode::kUnavailable);
  ASSERT_TRUE(pg().Start()) << pg().error();
  ASSERT_TRUE(conn_.Reconnect().ok());
  EXPECT_TRUE(conn_.Exec("SELECT 1").ok());
}

TEST(PgUri, APasswordInTheUriIsRefusedWithoutRepeatingIt) {
  struct Case {
    const char* uri;
    bool ok;
  } cases[] = {
      {"postgresql://lobby@db.example/parlowen", true},
      {"postgresql:///parlowen?host=/run/postgresql", true},
      {"host=db port=5432 dbname=parlowen", true},
      {"postgresql://lobby:hunter2@db.example/parlowen", false},
      {"postgresql://db.example/parlowen?password=hunter2", false},
      {"host=db password=hunter2", false},
      {"postgresql://db.example/?nonsense=hunter2", false},
  };
  for (const Case& c : cases) {
    Status s = PgConnection::CheckUri(c.uri);
    EXPECT_EQ(s.ok(), c.ok) << c.uri;
    EXPECT_EQ(s.message().find("hunter2"), std::string::npos) << s.message();
  }
}

}  // namespace
}  // namespace parlowen::testing
