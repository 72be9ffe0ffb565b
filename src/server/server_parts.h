#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/data_folder.h"
#include "core/server_metrics.h"
#include "core/settings.h"
#include "core/status.h"
#include "net/transport.h"
#include "session/server_observer.h"

namespace asio {
class io_context;
}

namespace parlowen {

class AccountStorage;
class AuthCodes;
class BanList;
class BanStore;
class DbPool;
class EventLog;
class FileAccountStore;
class HashPool;
class Lobby;
class PasswordChecks;
class PgAccountStore;
struct StoredBan;
class StoreWriter;

struct PartsOptions {
  std::filesystem::path data_dir;
  int hash_threads = 0;  // 0: one per core this process may run on, less one, at least one
  // Iterations for newly hashed passwords. Verification always uses the stored count.
  int pbkdf2_iterations = 600000;
  // Overrides the Port setting when set (tests use 0 for a free port).
  int port_override = -1;
  // A libpq URI: the accounts, bans and leases in that PostgreSQL database; empty: the data
  // folder's files. This lobby's name there; other lobbies take over its leases `lease_seconds`
  // after it last renewed them.
  std::string database;
  std::string lobby_name;
  int lease_seconds = 30;
};

// Makes the transport once the settings are known (it carries slots 1..MAX_PLAYERS). Called once,
// from Start(); the parts own what it makes.
using TransportMaker = std::function<std::unique_ptr<Transport>(const Settings& settings)>;

// The one wiring of the server's parts, for the program and for the tests alike: the data folder
// and its files, the settings, the authenticity codes, the store writer, the hash workers, the
// stores, the transport it is given, and the lobby over them with the protocol's dispatcher as its
// message handler and as the transport's events. Server (server.h) adds the sockets' listening,
// the metrics endpoint and the stops; the handler tests (tests/support/memory_lobby.h) add an
// in-memory transport and a fake clock.
//
// Threads: Start() makes the calling thread the lobby's server thread; everything here is then
// used on it, except what the parts' own comments allow (the writer's and the hash pool's counts).
// The io_context, the clock, the observer and the metrics outlive the parts.
class ServerParts {
 public:
  ServerParts(asio::io_context& io, Clock& clock, ServerObserver& observer, ServerMetrics& metrics,
              PartsOptions options);
  ~ServerParts();
  ServerParts(const ServerParts&) = delete;
  ServerParts& operator=(const ServerParts&) = delete;

  // Start-up in its fixed order: the data folder, its logs and accounts folders and the temporary
  // files killed writes left, Data.ini and News.ini defaults, the settings, auth.ini (loaded, or
  // generated with a line on the Main pane), with a database its connection, schema and
  // threads, the store writer, the hash workers, the account store (the database's or the
  // folder's), the ban list (the same), the event log, the transport (`make_transport`), the lobby,
  // and the account storage opened (accounts/accountlist.txt). Once; on failure the Status says why
  // in one line, and what was made stays until the parts are destroyed (in the reverse order).
  [[nodiscard]] Status Start(const TransportMaker& make_transport);

  // Before Start() only folder() may be used; after a successful one, all of them.
  const DataFolder& folder() const { return folder_; }
  const Settings& settings() const { return settings_; }
  AuthCodes& auth() { return *auth_; }
  StoreWriter& writer() { return *writer_; }
  HashPool& hashes() { return *hashes_; }
  AccountStorage& accounts();
  // The data folder's file store (store/file_account_store.h), the account storage without a
  // database; the database's (nullptr without one).
  FileAccountStore& file_accounts() { return *file_accounts_; }
  PgAccountStore* shared_accounts() { return shared_accounts_; }
  BanStore& bans() { return *bans_; }
  // The data folder's ban list, the ban store without a database.
  BanList& file_bans() { return *file_bans_; }
  // Waits, bounded, for the jobs queued on the database threads (Close); the operator is told of
  // what is left. Nothing without a database.
  void DrainDatabase();
  EventLog& log() { return *log_; }
  Transport& transport() { return *transport_; }
  Lobby& lobby() { return *lobby_; }
  bool started() const { return lobby_ != nullptr; }

 private:
  Status PrepareFolders();
  // With PartsOptions::database: connects once, migrates the schema, reads the bans and names.
  Status OpenDatabase();

  asio::io_context& io_;
  Clock& clock_;
  ServerObserver& observer_;
  ServerMetrics& metrics_;
  PartsOptions options_;
  DataFolder folder_;
  Settings settings_;
  std::unique_ptr<AuthCodes> auth_;
  // Before the hash pool and the stores: it outlives the workers that wait for it, and drains
  // when it is destroyed, after them.
  std::unique_ptr<StoreWriter> writer_;
  std::unique_ptr<HashPool> hashes_;
  // With a database: its threads, before the stores that queue on them, and the ban list and
  // account names as read at start.
  std::unique_ptr<DbPool> db_;
  std::unique_ptr<DbPool> db_saves_;  // the saves, which wait the database out
  std::vector<StoredBan> initial_bans_;
  std::vector<std::string> initial_names_;
  std::unique_ptr<PasswordChecks> checks_;
  std::unique_ptr<AccountStorage> accounts_;
  FileAccountStore* file_accounts_ = nullptr;
  PgAccountStore* shared_accounts_ = nullptr;
  std::unique_ptr<BanStore> bans_;
  BanList* file_bans_ = nullptr;
  std::unique_ptr<EventLog> log_;
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<Lobby> lobby_;
};

}  // namespace parlowen
