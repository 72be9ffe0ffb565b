#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/status.h"
#include "db/pg_connection.h"

// Moving accounts between the account files of a data folder and the database: every account
// file into the database (--import-accounts), and every account of the database into files
// (--export-accounts DIR). Neither replaces what is there already: an account the other side
// holds is reported and left alone, so either may run again without harm. Run on the calling
// thread, before (never beside) a server on the same data.
namespace parlowen {

struct TransferCounts {
  std::size_t moved = 0;     // accounts written
  std::size_t existing = 0;  // left alone: the other side has an account of that name
  std::size_t refused = 0;   // not moved: unreadable, not an account, a name no login finds
};

// One line per account not moved, for the operator ("Bob: exists in the database, left alone").
using TransferReport = std::function<void(std::string_view line)>;

// Every file accounts/*.ini of the data folder `data_dir` into the database, which must be
// migrated. Each account is one transaction, so a failure part way leaves the accounts before it
// stored and the rest untouched. An error when the folder cannot be listed or the database fails.
Status ImportAccounts(PgConnection& conn, const std::filesystem::path& data_dir,
                      const TransferReport& report, TransferCounts& counts);

// Every account of the database into `dir`/accounts/NAME.ini (made when missing, readable by the
// owner only: the files hold password hashes). A file of the name in any letter case is left
// alone. An error when the folder cannot be made or the database fails.
Status ExportAccounts(PgConnection& conn, const std::filesystem::path& dir,
                      const TransferReport& report, TransferCounts& counts);

}  // namespace parlowen
