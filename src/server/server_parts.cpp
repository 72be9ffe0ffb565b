#include "server/server_parts.h"

#include <sched.h>

#include <initializer_list>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/posix_file.h"
#include "db/db_pool.h"
#include "db/leases.h"
#include "db/migrations.h"
#include "db/pg_account_store.h"
#include "db/pg_ban_store.h"
#include "db/pg_connection.h"
#include "protocol/dispatch.h"
#include "session/lobby.h"
#include "store/auth_codes.h"
#include "store/ban_list.h"
#include "store/event_log.h"
#include "store/file_account_store.h"
#include "store/hash_pool.h"
#include "store/password_checks.h"
#include "store/store_writer.h"

namespace parlowen {
namespace {

Status EnsureFolder(const DataFolder& folder, std::string_view name) {
  std::error_code error;
  const auto path = folder.Path(name);
  if (std::filesystem::is_directory(path, error)) return Status::Ok();
  error = MakeFolders(path);
  if (!error && std::filesystem::is_directory(path, error)) return Status::Ok();
  return Status::Error("cannot create the folder " + path.string() + ": " +
                       (error ? error.message() : std::string("a file of that name exists")));
}

// One worker per core this process may run on, but the one the server thread needs; at least one
// (also when the number of cores is unknown).
int DefaultHashThreads() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  int cores = ::sched_getaffinity(0, sizeof(allowed), &allowed) == 0
                  ? CPU_COUNT(&allowed)
                  : static_cast<int>(std::thread::hardware_concurrency());
  return cores <= 1 ? 1 : cores - 1;
}

// Removes the temporary files that writes killed halfway left in the folders the server writes:
// the data folder, the accounts and the log folders with their snapshot folders.
void RemoveLeftTemporaryFiles(const DataFolder& folder) {
  // ".new-account." is the account store's: a new account file is made under it, then linked in.
  const std::initializer_list<std::string_view> prefixes = {kTemporaryPrefix, ".new-account."};
  RemoveTemporaryFiles(folder.root(), prefixes);
  RemoveTemporaryFiles(folder.Path(kAccountsFolder), prefixes);
  RemoveTemporaryFiles(folder.Path(kLogsFolder), prefixes);
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder.Path(kLogsFolder), error), end;
       !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it->is_directory(ignored)) RemoveTemporaryFiles(it->path(), prefixes);
  }
}

}  // namespace

ServerParts::ServerParts(asio::io_context& io, Clock& clock, ServerObserver& observer,
                         ServerMetrics& metrics, PartsOptions options)
    : io_(io),
      clock_(clock),
      observer_(observer),
      metrics_(metrics),
      options_(std::move(options)),
      folder_(options_.data_dir) {}

ServerParts::~ServerParts() = default;

AccountStorage& ServerParts::accounts() {
  return *accounts_;
}

Status ServerParts::PrepareFolders() {
  std::error_code error;
  if (!std::filesystem::is_directory(folder_.root(), error)) {
    error = MakeFolders(folder_.root());
    if (error) {
      return Status::Error("cannot create the data folder " + folder_.root().string() + ": " +
                           error.message());
    }
  }
  // Looked for again now that the root exists: a kept folder's "Logs" or "Accounts" is used as it
  // is spelled, and no second folder is made beside it.
  folder_ = DataFolder(folder_.root());
  if (Status s = EnsureFolder(folder_, kLogsFolder); !s) return s;
  if (Status s = EnsureFolder(folder_, kAccountsFolder); !s) return s;
  RemoveLeftTemporaryFiles(folder_);
  return Status::Ok();
}

Status ServerParts::Start(const TransportMaker& make_transport) {
  if (auth_) return Status::Error("the server has already been started");
  if (Status s = PrepareFolders(); !s) return s;
  if (Status s = WriteDefaultSettingsIfMissing(folder_); !s) return s;
  if (Status s = WriteNewsIfMissing(folder_); !s) return s;
  if (Status s = ReadSettings(folder_, settings_); !s) return s;
  if (options_.port_override >= 0) settings_.Port = options_.port_override;

  if (Status s = OpenDatabase(); !s) return s;

  auth_ = std::make_unique<AuthCodes>();
  bool generated = false;
  if (Status s = auth_->LoadOrGenerate(folder_, generated); !s) return s;

  const int threads = options_.hash_threads > 0 ? options_.hash_threads : DefaultHashThreads();
  writer_ = std::make_unique<StoreWriter>(io_);
  // A connection before login waits for one check at a time: its address's cap bounds what it
  // may queue.
  hashes_ = std::make_unique<HashPool>(
      io_, threads, static_cast<std::size_t>(settings_.MAX_PRELOGIN_PER_ADDRESS));
  checks_ = std::make_unique<PasswordChecks>(*hashes_, options_.pbkdf2_iterations);
  if (db_) {
    auto shared = std::make_unique<PgAccountStore>(
        io_, *db_, *db_saves_, *checks_,
        PgAccountStore::Options{options_.database, options_.lobby_name, options_.lease_seconds},
        std::move(initial_names_));
    shared_accounts_ = shared.get();
    accounts_ = std::move(shared);
  } else {
    auto files = std::make_unique<FileAccountStore>(folder_, *checks_, *writer_);
    file_accounts_ = files.get();
    accounts_ = std::move(files);
  }
  // A ban is stored before the first send that depends on it: the file's line at once, the
  // database's row once its answer is back.
  if (db_) {
    bans_ = std::make_unique<PgBanStore>(io_, *db_, options_.database, std::move(initial_bans_));
  } else {
    auto list = std::make_unique<BanList>(folder_);
    file_bans_ = list.get();
    bans_ = std::move(list);
  }
  log_ = std::make_unique<EventLog>(folder_, *writer_);
  transport_ = make_transport(settings_);
  if (!transport_) return Status::Error("cannot start the server: no transport");
  lobby_ = std::make_unique<Lobby>(LobbyParts{io_, *transport_, clock_, observer_, folder_, *auth_,
                                              *accounts_, *hashes_, *bans_, *log_, metrics_},
                                   settings_);
  lobby_->BindToCurrentThread();
  lobby_->SetMessageHandler(&HandleMessage);
  transport_->SetEvents(*lobby_);

  if (Status s = accounts_->Open(); !s) return s;
  if (generated) {
    lobby_->panes().AppendChatLine(Pane::Main, "Authenticity codes generated in auth.ini.");
  }
  return Status::Ok();
}

Status ServerParts::OpenDatabase() {
  if (options_.database.empty()) return Status::Ok();
  // The one wait for the database on the server thread, before anything is served: a database
  // that cannot be reached, or whose schema cannot be brought up to date, stops the start.
  PgConnection conn;
  if (Status s = conn.Connect(options_.database); !s) return s;
  if (Status s = Migrate(conn); !s) return Status::Error("the database: " + s.message());
  if (Status s = SelectBans(conn, initial_bans_); !s) {
    return Status::Error("the database: " + s.message());
  }
  PgResult names;
  if (Status s = conn.Exec("SELECT name FROM accounts", {}, &names); !s) {
    return Status::Error("the database: " + s.message());
  }
  for (int r = 0; r < names.rows(); ++r) initial_names_.emplace_back(names.Text(r, 0));
  // This lobby starting holds no player: what its name still holds is an earlier run's.
  if (Status s = ReleaseAllLeases(conn, options_.lobby_name); !s) {
    return Status::Error("the database: " + s.message());
  }
  db_ = std::make_unique<DbPool>(io_, options_.database);
  db_saves_ = std::make_unique<DbPool>(io_, options_.database);
  return Status::Ok();
}

void ServerParts::DrainDatabase() {
  if (!db_) return;
  // The saves handed to the database threads are waited for, as the writer's are; a database
  // that stays away longer than this loses them, and the operator is told how many.
  constexpr std::chrono::seconds kDatabaseDrain{30};
  if (!db_saves_->Drain(kDatabaseDrain) || !db_->Drain(std::chrono::seconds(1))) {
    observer_.OnServerError(std::to_string(db_saves_->Backlog() + db_->Backlog()) +
                            " database jobs (saves among them) were not finished within " +
                            std::to_string(kDatabaseDrain.count()) +
                            " s of the stop: the database is away.");
  }
}

}  // namespace parlowen
