// The database's account storage keeps the account-storage contract (account_storage_contract.h)
// on the throwaway PostgreSQL, a fresh database per test.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "account_storage_contract.h"
#include "db/db_pool.h"
#include "db/migrations.h"
#include "db/pg_account_store.h"
#include "store/hash_pool.h"
#include "store/password_checks.h"
#include "support/throwaway_postgres.h"

namespace parlowen::testing::storage {
namespace {

constexpr int kIterations = 1000;

std::string MigratedDatabase() {
  ThrowawayPostgres& pg = ThrowawayPostgres::Shared();
  std::string uri = pg.ok() ? pg.FreshDatabase() : std::string();
  PgConnection conn;
  if (uri.empty() || !conn.Connect(uri) || !Migrate(conn)) return {};
  return uri;
}

class PgWorld final : public StorageWorld {
 public:
  PgWorld()
      : uri_(MigratedDatabase()),
        pool_(io_, 2),
        checks_(pool_, kIterations),
        fast_(io_, uri_),
        saves_(io_, uri_),
        store_(io_, fast_, saves_, checks_, PgAccountStore::Options{uri_, "contract", 30}, {}) {
    (void)conn_.Connect(uri_);
  }
  ~PgWorld() override { saves_.Drain(std::chrono::seconds(30)); }

  AccountStorage& storage() override { return store_; }

  bool RunUntil(const std::function<bool()>& done) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto guard = asio::make_work_guard(io_);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      io_.restart();
      io_.run_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Another lobby's write, or the operator's by hand: the row one version on.
  bool ChangeBehind(std::string_view name, std::string_view points) override {
    saves_.Drain(std::chrono::seconds(30));
    PgResult changed;
    return conn_.Exec(
               "UPDATE accounts SET points = $2, version = version + 1 "
               "WHERE lower(name) = lower($1)",
               {name, points}, &changed) &&
           changed.affected() == 1;
  }

  // The index knows names, not versions: a change elsewhere shows at the next write.
  bool SeesChangesAtOnce() const override { return false; }

  // A schema the store cannot read its rows from: every read and write of them fails.
  bool MakeUnreadable(std::string_view) override {
    saves_.Drain(std::chrono::seconds(30));
    return static_cast<bool>(conn_.Exec("ALTER TABLE accounts RENAME COLUMN points TO lost"));
  }

 private:
  std::string uri_;
  PgConnection conn_;
  asio::io_context io_;
  HashPool pool_;
  PasswordChecks checks_;
  DbPool fast_;
  DbPool saves_;
  PgAccountStore store_;
};

INSTANTIATE_TEST_SUITE_P(Database, AccountStorageContract,
                         ::testing::Values(StorageFactory{
                             "postgresql", [] { return std::make_unique<PgWorld>(); }}),
                         StorageFactoryName);

}  // namespace
}  // namespace parlowen::testing::storage
