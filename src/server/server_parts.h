#pragma once

#include <filesystem>
#include <functional>
#include <memory>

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
class EventLog;
class FileAccountStore;
class HashPool;
class Lobby;
class PasswordChecks;
class StoreWriter;

struct PartsOptions {
  std::filesystem::path data_dir;
  int hash_threads = 0;  // 0: one per core this process may run on, less one, at least one
  // Iterations for newly hashed passwords. Verification always uses the stored count.
  int pbkdf2_iterations = 600000;
  // Overrides the Port setting when set (tests use 0 for a free port).
  int port_override = -1;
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
  // generated with a line on the Main pane), the store writer, the hash workers, the account store,
  // the ban list, the event log, the transport (`make_transport`), the lobby, and the account
  // storage opened (accounts/accountlist.txt). Once; on failure the Status says why in one line,
  // and what was made stays until the parts are destroyed (in the reverse order).
  [[nodiscard]] Status Start(const TransportMaker& make_transport);

  // Before Start() only folder() may be used; after a successful one, all of them.
  const DataFolder& folder() const { return folder_; }
  const Settings& settings() const { return settings_; }
  AuthCodes& auth() { return *auth_; }
  StoreWriter& writer() { return *writer_; }
  HashPool& hashes() { return *hashes_; }
  AccountStorage& accounts();
  // The account storage is the data folder's file store (store/file_account_store.h).
  FileAccountStore& file_accounts() { return *accounts_; }
  BanList& bans() { return *bans_; }
  EventLog& log() { return *log_; }
  Transport& transport() { return *transport_; }
  Lobby& lobby() { return *lobby_; }
  bool started() const { return lobby_ != nullptr; }

 private:
  Status PrepareFolders();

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
  std::unique_ptr<PasswordChecks> checks_;
  std::unique_ptr<FileAccountStore> accounts_;
  std::unique_ptr<BanList> bans_;
  std::unique_ptr<EventLog> log_;
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<Lobby> lobby_;
};

}  // namespace parlowen
