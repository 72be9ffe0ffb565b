/*
 * Supplies a measurement with a PostgreSQL database, fills it with a folder's accounts by running
 * the server as an importer, and counts the rows that were saved during the run. The steps depend
 * on each other: Database() gives the URI, ImportAccounts() puts the rows there,
 * SaveCounter::Start() notes their versions before the load, and Saved() compares against them
 * afterwards. Failures come back as an empty URI, false or -1.
 */
#include "bench_database.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "child_process.h"
#include "support/throwaway_postgres.h"

namespace parlowen::bench {
namespace {

constexpr int kImportTimeoutMs = 600000;

// Runs `start` with this thread's CPU affinity set to `cores` (when there are any), so that the
// processes it forks inherit them, and restores the affinity after.
template <typename Start>
void OnCores(const std::vector<int>& cores, Start start) {
  cpu_set_t before;
  // Without cores, or when the current affinity cannot be read, `start` runs unpinned, because
  // there would be nothing to restore.
  const bool pin = !cores.empty() && sched_getaffinity(0, sizeof before, &before) == 0;
  if (pin) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core : cores) CPU_SET(core, &set);
    // A failed pin is only printed; `start` still runs, on the cores the thread had before.
    if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
  }
  start();
  if (pin) sched_setaffinity(0, sizeof before, &before);
}

}  // namespace

BenchDatabase::BenchDatabase(const BenchOptions& o) : given_(o.database) {
  if (!given_.empty()) return;
  OnCores(o.database_cores, [&] { server_ = std::make_unique<testing::ThrowawayPostgres>(); });
  if (!server_->ok()) error_ = "the throwaway PostgreSQL server: " + server_->error();
}

BenchDatabase::~BenchDatabase() = default;

std::string BenchDatabase::Database() {
  // A given database is the same on every call, so rows of an earlier measurement are still in it.
  if (!given_.empty()) return given_;
  if (!server_ || !server_->ok()) return {};
  std::string uri = server_->FreshDatabase();
  if (uri.empty()) error_ = server_->error();
  return uri;
}

bool ImportAccounts(const BenchOptions& o, const BenchFolder& folder, const std::string& uri,
                    std::string& error) {
  // The server reads Data.ini even to copy the accounts; the port is never opened.
  folder.WriteSettings(64, FreePort());
  folder.WriteAuthCodes();
  const std::string log = folder.File("import.log");
  auto child = ChildProcess::Start(
      {o.server_path, "--data-dir", folder.path(), "--database", uri, "--import-accounts"}, log,
      error);
  if (!child) return false;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kImportTimeoutMs);
  // Running() also collects the exit status, so ExitStatus() below is meaningful only once this
  // loop has ended.
  while (child->Running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      error = "the import of the accounts did not end (see " + log + ")";
      // Returning destroys `child`, and its destructor stops the importer.
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (child->ExitStatus() != 0) {
    error = "the import of the accounts failed (see " + log + ")";
    return false;
  }
  return true;
}

bool SaveCounter::Read(std::unordered_map<std::string, std::int64_t>& versions) {
  PgResult rows;
  // Exactly prefix followed by digits: LIKE's wildcards in a prefix are not wanted.
  if (!conn_.Exec("SELECT name, version FROM accounts WHERE left(name, length($1)) = $1"
                  " AND substr(name, length($1) + 1) ~ '^[0-9]+$'",
                  {prefix_}, &rows)) {
    return false;
  }
  // Cleared only after the query succeeded, so a failed read leaves the caller's map as it was.
  versions.clear();
  for (int r = 0; r < rows.rows(); ++r) {
    versions[std::string(rows.Text(r, 0))] = rows.Number(r, 1).value_or(0);
  }
  return true;
}

bool SaveCounter::Start(std::string& error) {
  if (Status s = conn_.Connect(uri_); !s) {
    error = "cannot connect to the database: " + s.message();
    return false;
  }
  if (!Read(before_) || static_cast<int>(before_.size()) < count_) {
    error = "the accounts " + prefix_ + "1.. are not all in the database";
    return false;
  }
  return true;
}

int SaveCounter::Saved() {
  std::unordered_map<std::string, std::int64_t> now;
  if (!Read(now)) return -1;
  int saved = 0;
  for (const auto& [name, version] : now) {
    const auto was = before_.find(name);
    // An account counts once however often it was saved: a version going from 3 to 7 adds one.
    // Rows that were absent at Start() are left out.
    if (was != before_.end() && version > was->second) ++saved;
  }
  return saved;
}

}  // namespace parlowen::bench
