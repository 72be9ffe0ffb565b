#pragma once

#include <cstdio>

#include "server/program_options.h"

// --import-accounts and --export-accounts: the programs' one-shot runs that move accounts between
// the data folder's files and the database (db/account_transfer.h), instead of serving.
namespace parlowen {

// Whether the command line asks for a transfer rather than a server.
bool WantsAccountTransfer(const ProgramOptions& options);

// Connects to options.database, migrates it, and moves the accounts; each account not moved is
// one line on `err`, and the totals one line on `out`. Returns the exit status: 0 when every
// account was looked at (also when some were reported and left alone), 1 when the database could
// not be reached or failed, or a folder could not be read or written (one line on `err`, naming
// `program`; never the URI).
int RunAccountTransfer(const ProgramOptions& options, const char* program, std::FILE* out,
                       std::FILE* err);

}  // namespace parlowen
