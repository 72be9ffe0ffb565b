/*
 * Runs one account transfer from connection to exit status, with the direction picked from the
 * options. A connection or migration that fails returns before the transfer begins, while a
 * transfer that fails still prints its totals first.
 */
#include "server/account_transfer_command.h"

#include <string>

#include "core/text.h"
#include "db/account_transfer.h"
#include "db/migrations.h"
#include "db/pg_connection.h"

namespace parlowen {

bool WantsAccountTransfer(const ProgramOptions& options) {
  // An empty export_accounts means that no export was asked for.
  return options.import_accounts || !options.export_accounts.empty();
}

int RunAccountTransfer(const ProgramOptions& options, const char* program, std::FILE* out,
                       std::FILE* err) {
  auto fail = [&](const Status& why) {
    std::fprintf(err, "%s: %s\n", program, OneLine(why.message()).c_str());
    return 1;
  };
  PgConnection conn;
  if (Status s = conn.Connect(options.database); !s) return fail(s);
  if (Status s = Migrate(conn); !s) return fail(s);
  TransferCounts counts;
  const TransferReport report = [err](std::string_view line) {
    std::fprintf(err, "%s\n", OneLine(line).c_str());
  };
  const bool import = options.import_accounts;
  // When both options are set the import wins, as export_accounts is looked at only without
  // import_accounts.
  Status done = import ? ImportAccounts(conn, options.data_dir, report, counts)
                       : ExportAccounts(conn, options.export_accounts, report, counts);
  const std::string totals = std::string(import ? "Imported " : "Exported ") +
                             std::to_string(counts.moved) + " accounts; " +
                             std::to_string(counts.existing) + " left alone as they exist " +
                             (import ? "in the database" : "as files") + ", " +
                             std::to_string(counts.refused) + " not accounts.";
  std::fprintf(out, "%s\n", totals.c_str());
  std::fflush(out);
  // Checked only after the totals are flushed, so a failed transfer puts its counts on out before
  // its reason on err.
  return done ? 0 : fail(done);
}

}  // namespace parlowen
