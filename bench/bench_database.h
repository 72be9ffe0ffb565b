// The accounts of a scenario in PostgreSQL: a throwaway server that the bench starts itself (the
// tests' own: initdb in a temporary folder, a Unix socket, a password file), or a database given
// with --database.
#ifndef PARLOWEN_BENCH_BENCH_DATABASE_H_
#define PARLOWEN_BENCH_BENCH_DATABASE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bench_folder.h"
#include "bench_options.h"
#include "db/pg_connection.h"

namespace parlowen::testing {
class ThrowawayPostgres;
}  // namespace parlowen::testing

namespace parlowen::bench {

class BenchDatabase {
 public:
  // Starts the throwaway server unless options.database names one. With options.database_cores
  // the throwaway server and every backend it forks run on those cores.
  explicit BenchDatabase(const BenchOptions& options);
  ~BenchDatabase();
  BenchDatabase(const BenchDatabase&) = delete;
  BenchDatabase& operator=(const BenchDatabase&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // A database for one measurement: a new, empty one on the throwaway server; the given one
  // otherwise. Empty on failure (error() says why).
  std::string Database();

 private:
  std::unique_ptr<testing::ThrowawayPostgres> server_;
  std::string given_;
  std::string error_;
};

// Copies the folder's account files into the database: parlowen-server --import-accounts (rows
// already there are reported by it and kept).
bool ImportAccounts(const BenchOptions& options, const BenchFolder& folder, const std::string& uri,
                    std::string& error);

// Counts the saves of the accounts prefix1..prefixN since Start(): the rows whose version went up.
class SaveCounter {
 public:
  SaveCounter(std::string uri, std::string prefix, int count)
      : uri_(std::move(uri)), prefix_(std::move(prefix)), count_(count) {}
  // Connects and reads every row's version.
  bool Start(std::string& error);
  // The accounts written since Start(); -1 when the database could not be read.
  int Saved();

 private:
  bool Read(std::unordered_map<std::string, std::int64_t>& versions);

  std::string uri_;
  std::string prefix_;
  int count_;
  PgConnection conn_;
  std::unordered_map<std::string, std::int64_t> before_;
};

}  // namespace parlowen::bench

#endif  // PARLOWEN_BENCH_BENCH_DATABASE_H_
