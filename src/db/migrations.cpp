/*
 * Brings a database's schema up to the embedded scripts. Migrate checks the encoding first, then
 * runs ApplyPending in one transaction, so the scripts and their schema_version rows are committed
 * or rolled back together.
 */
#include "db/migrations.h"

#include <string>

#include "db/migrations_embedded.h"  // generated from migrations/*.sql

namespace parlowen {

std::span<const Migration> Migrations() {
  return kEmbeddedMigrations;
}

int LatestSchemaVersion() {
  // Takes the last entry, so the embedded list must stay in ascending version order; an empty list
  // gives 0, the same as a database with no migration recorded.
  return Migrations().empty() ? 0 : Migrations().back().version;
}

namespace {

Status CheckEncoding(PgConnection& conn) {
  PgResult result;
  if (Status s = conn.Exec("SELECT pg_encoding_to_char(encoding) FROM pg_database "
                           "WHERE datname = current_database()",
                           {}, &result);
      !s) {
    return s;
  }
  const std::string encoding(result.Text(0, 0));
  if (encoding == "UTF8" || encoding == "LATIN1" || encoding == "SQL_ASCII") return Status::Ok();
  return Status::Invalid("the database's encoding " + encoding +
                         " does not keep every byte of a text: make it UTF8");
}

Status ApplyPending(PgConnection& conn, int& applied) {
  // Taken before the table is made or read, so a second caller waits here until the first one's
  // transaction ends, which frees the lock.
  if (Status s = conn.Exec("SELECT pg_advisory_xact_lock($1)", {kSchemaLockKey}); !s) return s;
  if (Status s = conn.Exec("CREATE TABLE IF NOT EXISTS schema_version ("
                           " version integer PRIMARY KEY,"
                           " name text NOT NULL,"
                           " applied_at timestamptz NOT NULL DEFAULT now())");
      !s) {
    return s;
  }
  PgResult current;
  if (Status s = conn.Exec("SELECT coalesce(max(version), 0) FROM schema_version", {}, &current);
      !s) {
    return s;
  }
  const std::int64_t version = current.Number(0, 0).value_or(0);
  if (version > LatestSchemaVersion()) {
    return Status::Invalid("the database's schema is version " + std::to_string(version) +
                           ", newer than this server's " + std::to_string(LatestSchemaVersion()));
  }
  for (const Migration& m : Migrations()) {
    // With 3 recorded and 5 the latest, versions 4 and 5 run and applied ends at 2.
    if (m.version <= version) continue;
    if (Status s = conn.ExecScript(m.sql); !s) {
      return Status::Error("migration " + std::string(m.name) + ": " + s.message(), s.code());
    }
    if (Status s = conn.Exec("INSERT INTO schema_version (version, name) VALUES ($1, $2)",
                             {m.version, m.name});
        !s) {
      return s;
    }
    ++applied;
  }
  return Status::Ok();
}

}  // namespace

Status Migrate(PgConnection& conn, int* applied) {
  if (Status s = CheckEncoding(conn); !s) return s;
  int count = 0;
  Status outcome = conn.InTransaction([&] { return ApplyPending(conn, count); });
  // A failed outcome reports 0, since the count may include migrations that were rolled back.
  if (applied != nullptr) *applied = outcome ? count : 0;
  return outcome;
}

}  // namespace parlowen
