#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/status.h"
#include "db/pg_connection.h"

// The database's schema, as versioned scripts kept in src/db/migrations (NNNN_name.sql, numbered
// from 1 without gaps) and built into the program.
namespace parlowen {

struct Migration {
  int version;
  std::string_view name;
  std::string_view sql;
};

// Every migration, in version order.
std::span<const Migration> Migrations();
int LatestSchemaVersion();

// The advisory lock that Migrate holds for its transaction, so that lobbies starting at once
// migrate one after the other.
inline constexpr std::int64_t kSchemaLockKey = 0x706172'6c6f77;

// Brings the database to LatestSchemaVersion() in one transaction: takes kSchemaLockKey, makes
// the table schema_version when it is missing, and applies each migration above the version it
// records (one row per migration applied). Nothing is applied when any step fails. A database
// whose version is newer than this program's is refused (kInvalid), as is one whose encoding
// would not keep the 8-bit texts byte for byte (only UTF8, LATIN1 and SQL_ASCII do). `applied`,
// when given, gets the number of migrations applied now.
Status Migrate(PgConnection& conn, int* applied = nullptr);

}  // namespace parlowen
